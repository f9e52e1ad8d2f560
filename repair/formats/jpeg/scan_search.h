// The choice, for each CR LF pair in one scan's entropy-coded data, of
// keeping its CR (genuine) or dropping it (added by the damage), settled by
// decoding (scan_decoder.h). Every pair of the damaged bytes stands at one
// place, so the placements tried all reach it together: a beam of them is
// carried through the scan, and at each pair each placement branches in
// two and is decoded on to the next pair.
//
// - A branch the decoder refuses is out (a check decided).
// - Of the branches that pass, only the kBeam smoothest go on: a wrong
//   placement shifts the decoder, and the DC prediction carries the error
//   into every later block, so the picture jumps in level from there; the
//   cost of a branch is how far the samples along each block's edges step
//   from its neighbours' (left and above, per component, as a distance
//   between the two rows of samples), plus the size of its AC values,
//   summed over the scan so far, plus a small price for each CR kept (near
//   a tie-break: the picture decides first). The plain repair's branch (no
//   CR kept) is never dropped for its cost.
// - At the end of the scan only branches that end exactly at its marker
//   (and hold the given count of genuine CRs, when one is given) pass; the
//   cheapest of those is the placement.
//
// SearchScan settles the pairs one at a time first (pair_settle.h) and
// uses the beam where that does not settle the scan whole (and not at all
// in scans of more than a thousand pairs, which it does not get through),
// or where only a few choices were left to the ranking and the beam may
// show that one placement alone passes.
//
// With a count given, the pair-by-pair placement is held to it. Where it
// keeps as many CRs as wanted, the count decides the choices it leaves one
// way once every choice before them was decided by the checks (all CRs
// wanted already kept, or every pair left needed). Where it keeps a few
// too few or too many, the choices the ranking made most narrowly are
// turned, a few sets of them, and the scan decoded again; the first set
// that decodes whole is taken, its choices counted as guesses and those
// after it as the ranking's at most. The beam (which places exactly the
// count) searches where that fails and, in scans of up to a thousand
// pairs, where the placement is not certain, and is taken whenever it
// decodes whole (in a progressive picture, only where it is certain or
// nothing else met the count).
//
// A choice is decided by the checks when every branch that took the other
// way was refused; by the ranking when one was dropped for its cost (or
// passed but lost at the end). Past the work allowance each pair's CR is
// dropped without decoding, as a guess.
#ifndef QUELVARA_REPAIR_FORMATS_JPEG_SCAN_SEARCH_H_
#define QUELVARA_REPAIR_FORMATS_JPEG_SCAN_SEARCH_H_

#include <cstdint>
#include <vector>

#include "repair/formats/jpeg/jpeg_tables.h"
#include "repair/formats/jpeg/scan_decoder.h"

namespace quelvara::jpeg {

struct ScanChoices {
  std::vector<std::uint8_t> keep;  // per pair: 1 when its CR is genuine
  std::int64_t byChecks = 0;       // choices the checks (or the given count) decided
  std::int64_t byRanking = 0;      // choices the ranking made
  std::int64_t guessed = 0;        // choices nothing decided
  bool decoded = false;            // the scan decodes whole with them, exactly
  // Every choice decided by the checks, and the scan decoded.
  bool certain() const { return decoded && byRanking == 0 && guessed == 0; }
};

// `wanted` is how many of the scan's pairs keep their CR, or -1 when not
// known. `work` is the allowance left, in blocks decoded, shared by the
// scans of a picture. Leaves `blocks` as the chosen placement decodes.
ScanChoices SearchScan(const JpegTables& tables, PictureBlocks& blocks, const ScanBytes& bytes,
                       std::int64_t wanted, std::int64_t& work);

}  // namespace quelvara::jpeg

#endif  // QUELVARA_REPAIR_FORMATS_JPEG_SCAN_SEARCH_H_
