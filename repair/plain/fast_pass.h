// The pass of a repair job: copies the input to the output without the CR of
// each CR LF pair, in chunks of at most WriteChunkLimit output bytes with one
// write call each, reports progress after every chunk (the input taken, and
// its percentage of the input, rounded down) and ends with a
// one-byte write of the last byte.
#ifndef QUELVARA_REPAIR_PLAIN_FAST_PASS_H_
#define QUELVARA_REPAIR_PLAIN_FAST_PASS_H_

#include <cstdint>

#include "repair/files/file_failure.h"
#include "repair/files/safe_output.h"
#include "repair/plain/damage_counts.h"
#include "repair/plain/progress.h"
#include "repair/plain/repair_state.h"

namespace quelvara {

// How a pass ended: kNone and 0 when it ran to its end, otherwise the
// operation that failed (kReadInput or kWriteOutput) and its error code.
// The pass knows no file names: the path is left empty for the job to fill.
using PassFailure = FileFailure;

// How the pass scans its blocks; every way has the same effects.
//   kAuto      the fastest way the processor offers (FastestScanMethod);
//   kPortable  the one every processor runs;
//   kAvx2      32 bytes at a time, no branch on whether a group holds pairs
//              where it holds two or fewer;
//   kAvx512    64 bytes at a time with AVX-512BW, no branch on whether a
//              group holds pairs where it holds two or fewer;
//   kCompress  64 bytes at a time with AVX-512's compress (VBMI2), no branch
//              at all.
// A way the processor lacks is taken as kPortable.
enum class ScanMethod { kAuto, kPortable, kAvx2, kAvx512, kCompress };

// Whether this processor (and this build) runs `method`.
bool ScanMethodSupported(ScanMethod method);
// The way kAuto takes: kCompress, else kAvx512, else kAvx2, else kPortable.
ScanMethod FastestScanMethod();

// Runs the pass on a job whose input is open in `state` (InputHandle,
// InputSize, a reset reader) and whose output is `output`. Stores in
// `*written` the bytes written so far, and in `*counts` the LFs of the bytes
// taken so far and what stood before them (counted as the pass finds the
// pairs, not by a scan of its own), also when it fails.
//
// The pass holds one byte back at all times: a CR is left out once the byte
// after it turns out to be an LF. It works on what is left of a block at a
// time, finding the CR LF pairs with vector compares (or memchr) and copying
// the bytes between them whole, but its effects are those of taking the
// input one byte at a time: the same reads (one per block, each made only
// once a byte of that block is needed), the same chunks and the same
// reports, and the read errors are checked before every write, so bytes the
// file did not deliver never reach the output.
PassFailure RunFastPass(RepairState& state, SafeOutput& output,
                        const ProgressReport& report, std::int64_t* written,
                        DamageCounts* counts, ScanMethod method = ScanMethod::kAuto);

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_PLAIN_FAST_PASS_H_
