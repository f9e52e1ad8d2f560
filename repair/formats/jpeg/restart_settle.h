// The CR LF pairs of a scan with restart markers, settled one restart
// interval at a time.
//
// At each RSTn marker the decoder starts afresh (byte aligned, DC
// predictions at zero, no EOB run), and the markers themselves are never
// touched by the damage, so each interval stands alone: its pairs' choices
// reach only its own MCUs, and the interval must decode exactly its MCUs
// and end on 1-bit padding right at its marker. For each interval:
//
// - The placements of its pairs that decode it exactly are enumerated,
//   fewest kept CRs first, level by level (every placement with no CR kept,
//   then every one with one, ...), as a tree that shares the decode of
//   common prefixes and drops a branch where the decoder refuses it; a
//   branch that stands again where the plain way stands (the same bit at
//   the same MCU) goes on as the plain way does, its DC levels moved. The
//   enumeration goes one level past the fewest kept CRs that decode
//   exactly, within an allowance of work per interval (and where the best
//   placement keeps as many CRs as were looked for, placements that keep
//   its CRs and one more are looked for too); it is complete when no
//   branch was left out for its count.
// - The placements found are ranked by the picture: the cost of the
//   interval's blocks (their AC values, and how far the samples step across
//   each block edge, both against what the plain decode shows of this
//   picture: block_model.h), with its edges against the blocks before it (as chosen) and
//   after it (as the next intervals decode their likeliest placement): a
//   wrong placement that decodes exactly shifts the DC level of the blocks
//   after it up to the interval's end, which shows along those edges. Each
//   kept CR costs kKeepPrice more (CR LF in compressed data is rare: about
//   one in 65536 byte pairs, against one LF in 256).
// - A pair's choice is decided by the checks when every placement of the
//   interval that decodes exactly agrees on it and the enumeration was
//   complete; by the ranking when the best placement beats every one that
//   differs on it by kMargin or more; else it is guessed.
//
// With a count of kept CRs given, the placements are combined across the
// intervals to meet it at the least cost; only placements that take part
// in some combination meeting the count are weighed, and the enumeration
// counts as complete for an interval when it covered every count the
// others leave room for.
//
// Where some interval has no placement that decodes it exactly within the
// allowance, or the count cannot be met, the caller searches the scan
// otherwise.
#ifndef QUELVARA_REPAIR_FORMATS_JPEG_RESTART_SETTLE_H_
#define QUELVARA_REPAIR_FORMATS_JPEG_RESTART_SETTLE_H_

#include <cstdint>

#include "repair/formats/jpeg/jpeg_tables.h"
#include "repair/formats/jpeg/scan_decoder.h"
#include "repair/formats/jpeg/scan_search.h"

namespace quelvara::jpeg {

// As SearchScan (scan_search.h), for a scan whose frame has a restart
// interval; false, with `out` unspecified, where the intervals were not
// all settled. `blocks` is left as some decode left it.
bool SettleRestartIntervals(const JpegTables& tables, PictureBlocks& blocks, const ScanBytes& bytes,
                            std::int64_t wanted, std::int64_t& work, ScanChoices& out);

}  // namespace quelvara::jpeg

#endif  // QUELVARA_REPAIR_FORMATS_JPEG_RESTART_SETTLE_H_
