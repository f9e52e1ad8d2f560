// One step of the music CRC's joint choice (music_crc.h) over the 65536
// CRC values: for one alternative of one frame, which changes the CRC by
// `d` at cost `step`,
//   to[w] = from[w ^ d] + step, and pick[w] = alternative,
// wherever from[w ^ d] is reached (not kUnreachedValue) and that is below
// to[w]. A portable form, and one in AVX2 where the processor has it;
// both give the same arrays.
#ifndef QUELVARA_REPAIR_FORMATS_MP3_CRC_VALUE_RELAX_H_
#define QUELVARA_REPAIR_FORMATS_MP3_CRC_VALUE_RELAX_H_

#include <cstddef>
#include <cstdint>
#include <limits>

namespace quelvara::mp3 {

constexpr std::uint32_t kUnreachedValue = std::numeric_limits<std::uint32_t>::max();

// Over every w in [begin, end), multiples of 16. Costs must stay below
// 2^31 so that a sum never wraps.
using RelaxValuesFn = void (*)(const std::uint32_t* from, std::uint32_t* to, std::uint8_t* pick,
                               std::uint16_t d, std::uint32_t step, std::uint8_t alternative,
                               std::size_t begin, std::size_t end);

void RelaxValuesPortable(const std::uint32_t* from, std::uint32_t* to, std::uint8_t* pick,
                         std::uint16_t d, std::uint32_t step, std::uint8_t alternative,
                         std::size_t begin, std::size_t end);

// The AVX2 form; null where the processor or the compiler lacks it.
RelaxValuesFn RelaxValuesAvx2();

// The fastest form this processor runs.
RelaxValuesFn RelaxValuesBest();

}  // namespace quelvara::mp3

#endif  // QUELVARA_REPAIR_FORMATS_MP3_CRC_VALUE_RELAX_H_
