// Runs a list of jobs on a few threads and hands their ends back in the
// list's order, whatever order they end in, so that what a run prints and
// its exit status do not depend on how many jobs ran at once.
#ifndef QUELVARA_CLI_JOB_POOL_H_
#define QUELVARA_CLI_JOB_POOL_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace quelvara {

struct JobPoolOptions {
  int threads = 1;
  // Jobs start in the list's order while the weights of those running stay
  // within the budget (a job heavier than the budget runs alone).
  std::vector<std::int64_t> weights;  // one per job, or empty for none
  std::int64_t budget = -1;           // -1: no bound
  // How often `tick` runs on the calling thread while jobs run.
  double tickSeconds = 0.1;
};

// Runs work(i) for each i in [0, count) on up to options.threads threads,
// starting them in order. On the calling thread: finished(i) for each job
// in order, as soon as it and every job before it have ended, and tick()
// every options.tickSeconds meanwhile (may be null). With one thread (or one
// job) the jobs run on the calling thread, each followed by its finished(),
// and tick() is not called: the jobs' own reports can draw.
void RunJobs(std::size_t count, const JobPoolOptions& options,
             const std::function<void(std::size_t)>& work,
             const std::function<void(std::size_t)>& finished,
             const std::function<void()>& tick);

// The number of jobs to run at once by default: the processors this process
// may use.
int DefaultJobs();

}  // namespace quelvara

#endif  // QUELVARA_CLI_JOB_POOL_H_
