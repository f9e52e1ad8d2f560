// The CR LF pairs of one scan settled one at a time, in order, each by
// comparing its two ways where they differ and nowhere else.
//
// The plain decode (every pair not yet settled read without its CR) is
// carried through the scan. For the next pair, the other way (its CR kept)
// is decoded from the MCU that reads the pair until it stands where the
// plain decode stands at an MCU boundary: the same bit of the input, the
// same MCU, the same EOB run. Huffman codes find their step again after a
// short stretch, so from there the two decode the same values, except that
// the DC predictions may differ by a constant per component up to the end
// of the restart interval. The two ways then differ only in the blocks
// before they met and by that offset, which shows as a step along every
// block edge between the blocks it moved and those it did not: the rest of
// the row against the row above it, and the next row up to the pair's
// column. Both ways are costed on those blocks alone (the edge steps and
// the size of the AC values, as scan_decoder.h measures them), so the
// difference is not lost in the rest of the picture.
//
// - A way the decoder refuses before it reads the next pair is out (a
//   check decided).
// - A kept CR must be clearly smoother: CR LF in compressed data is rare,
//   so a CR is kept only when the kept way costs less than the plain one by
//   more than a threshold, which grows with the log of the scan's pairs
//   (the more added CRs, the larger the gain the likeliest of them shows by
//   chance); within kMargin of that threshold the choice is counted as
//   guessed.
// - A kept way that meets the plain one out of step (at the same bit but
//   another MCU; only in scans with DC values) is compared the same way,
//   each decoding on as the other did from there, but must win by
//   kOutOfStepPerBlock more per block compared: one of the two ends the
//   scan off by as many MCUs, and the rest of the scan costs over unlike
//   stretches. When the scan then does not end exactly, the search comes
//   back to the one of those it dropped that came nearest to winning and
//   keeps its CR (a few times at most).
// - A kept way that meets it nowhere within a row of MCUs is costed as it
//   decoded against the plain one over the same MCUs; one refused on the
//   way (after it read later pairs, so not a check) loses to a plain way
//   that reads further, and wins against one refused sooner.
// - The plain way reads the pairs after the one being settled without
//   their CRs, so where one of them is genuine and moves the DC values (or
//   the MCUs) after it, the blocks a choice before it is costed on hold the
//   step it put there. When a CR is kept, the settling goes back to the
//   first pair whose comparison reached its MCU and settles the pairs from
//   there again with it read kept (once per CR, a few dozen times a scan).
//
// In a progressive picture's scans of AC values, whose blocks have no DC
// values and so no edges of their own, the two ways are also costed by the
// picture they give with what the scans before left (progressive_rank.h),
// which is added to the cost of the values. In refinement scans that
// ranking is the only one whose choices count for more than guesses.
//
// When the scan does not come out whole this way (a way refused both ways,
// a plain decode refused where no pair could help, the given count not
// met), the caller searches it otherwise.
#ifndef QUELVARA_REPAIR_FORMATS_JPEG_PAIR_SETTLE_H_
#define QUELVARA_REPAIR_FORMATS_JPEG_PAIR_SETTLE_H_

#include <cstdint>
#include <vector>

#include "repair/formats/jpeg/jpeg_tables.h"
#include "repair/formats/jpeg/scan_decoder.h"
#include "repair/formats/jpeg/scan_search.h"

namespace quelvara::jpeg {

// How each choice of a settled scan went, for a caller that weighs them
// again (against a given count).
struct PairDoubts {
  enum How : std::uint8_t { kChecks, kRanking, kGuess };
  std::vector<std::uint8_t> how;  // per pair
  // How clearly the ranking chose (the kept way's gain over the plain one
  // less the threshold: above 0 where kept); infinite where the two ways
  // were not compared by their cost (one was refused after it read later
  // pairs, or only a longer stretch would have told), 0 where the checks
  // decided.
  std::vector<float> margin;
};

// As SearchScan (scan_search.h); false when the scan was not settled
// whole, `out.keep` then holding the CRs kept before it stopped (its counts
// unspecified). `blocks` is left as some decode left it. When `doubts` is
// given and the scan was settled, it holds how each choice went.
bool SettlePairs(const JpegTables& tables, PictureBlocks& blocks, const ScanBytes& bytes, std::int64_t wanted,
                 std::int64_t& work, ScanChoices& out, PairDoubts* doubts = nullptr);

}  // namespace quelvara::jpeg

#endif  // QUELVARA_REPAIR_FORMATS_JPEG_PAIR_SETTLE_H_
