// The other direction of the damage: a file whose genuine CRs were taken out
// (each genuine CR LF became a bare LF, as an ASCII-mode transfer or
// `dos2unix -f` leaves it). Every restorer already decides, from its format's
// structure, which CR LF pairs of its input keep their CR. So the input is
// "lifted": a CR goes before every LF that has none, the input's own CR LF
// pairs are kept, and the restorer walks that. Where it keeps a CR at an LF
// that was bare in the input, the structure needed a CR there that the
// input lacks.
//
// Memory: the lifting is done in place; the lifted copy is the input plus
// one byte for each bare LF, and the input's own pairs are remembered by
// offset (a file with few or no CR LF, as these are, keeps few).
#ifndef QUELVARA_REPAIR_RESTORATION_LIFTED_COPY_H_
#define QUELVARA_REPAIR_RESTORATION_LIFTED_COPY_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quelvara {

struct LiftedCopy {
  // The input with a CR before every LF that had none.
  std::vector<std::uint8_t> bytes;
  // Offsets in `bytes` of the CRs of the input's own CR LF pairs, ascending.
  std::vector<std::size_t> ownPairs;
  // The CRs put in: one for each bare LF of the input.
  std::int64_t added = 0;
};

// Lifts `input` (moved from) in place. May throw std::bad_alloc, and then
// leaves `input` as it was.
LiftedCopy Lift(std::vector<std::uint8_t>&& input);

// Undoes Lift in place: the input as it was.
std::vector<std::uint8_t> Unlift(LiftedCopy&& lifted);

// The CRs that `restored`, a restorer's copy of lifted.bytes, keeps at LFs
// the input had bare; -1 when `restored` is not the input with CRs put only
// before such LFs (a byte changed or out of order, or a CR of the input
// dropped).
std::int64_t CrsPutBack(const LiftedCopy& lifted, const std::vector<std::uint8_t>& restored);

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_RESTORATION_LIFTED_COPY_H_
