// One repair job: reads a file and writes, under the name the caller gives
// (MakeOutputPath's for the tool and the window), a copy without the CR of
// every CR LF pair. The copy is built under a temporary name in the output's
// folder and takes its final name only once it is complete, so a failed job
// leaves no partial copy and an earlier copy untouched. The input is only
// ever read.
#ifndef QUELVARA_REPAIR_PLAIN_REPAIR_JOB_H_
#define QUELVARA_REPAIR_PLAIN_REPAIR_JOB_H_

#include <functional>
#include <memory>
#include <string>

#include "repair/files/file_api.h"
#include "repair/files/safe_output.h"
#include "repair/plain/damage_counts.h"
#include "repair/plain/progress.h"
#include "repair/plain/repair_result.h"

namespace quelvara {

// What a plain repair runs on: its read block, the chunk it puts together
// and the reader's place. One job at a time uses a state, and the next job
// reuses it. Its fields are the engine's own (repair/plain/repair_state.h).
struct RepairState;

// A state for a front end's jobs, run one after another.
std::shared_ptr<RepairState> NewRepairState();

// Runs one whole job on `inputPath` through `files`, writing the copy to
// `outputPath` and reporting progress after each output chunk. Returns once
// the job has ended.
// `outputOptions` says what the copy's name may hold and whether the copy
// keeps the input's times.
RepairResult RepairFile(RepairState& state, FileApi& files,
                        const std::string& inputPath, const std::string& outputPath,
                        const ProgressReport& report,
                        const SafeOutputOptions& outputOptions = {});

// The same, except that the copy takes its name only where `keep` (when
// set), shown the counts of the whole input once the pass has ended, says
// so: otherwise the copy is abandoned, the job ends neither ok nor failed,
// and `*discarded` (when given) is set. Until then, and when the copy is
// kept, the job's calls and writes are RepairFile's.
RepairResult RepairFileIf(RepairState& state, FileApi& files,
                          const std::string& inputPath, const std::string& outputPath,
                          const ProgressReport& report,
                          const std::function<bool(const DamageCounts&)>& keep,
                          bool* discarded, const SafeOutputOptions& outputOptions = {});

// The same on the process's own state and the real file system.
RepairResult RepairFile(const std::string& inputPath, const std::string& outputPath,
                        const ProgressReport& report);

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_PLAIN_REPAIR_JOB_H_
