#include "cli/job_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace quelvara {
namespace {

// Jobs that end in the reverse of their order are still handed back in
// order, each once, on the calling thread; and no more run at once than
// the threads or the weights allow.
TEST(RunJobsTest, EndsComeBackInOrderWithinTheThreadsAndTheBudget) {
  const struct {
    int threads;
    std::vector<std::int64_t> weights;
    std::int64_t budget;
    int mostAtOnce;  // what the threads and the budget allow
  } cases[] = {
      {1, {}, -1, 1},
      {4, {}, -1, 4},
      {8, {5, 5, 5, 5, 5, 5, 5, 5}, 10, 2},
      {8, {50, 1, 1, 1, 1, 1, 1, 1}, 10, 7},  // the heavy one runs alone
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.threads);
    constexpr std::size_t kJobs = 8;
    std::atomic<int> running{0}, most{0};
    std::vector<std::size_t> delivered;
    const std::thread::id caller = std::this_thread::get_id();
    JobPoolOptions options;
    options.threads = c.threads;
    options.weights = c.weights;
    options.budget = c.budget;
    RunJobs(
        kJobs, options,
        [&](std::size_t i) {
          const int now = ++running;
          for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(2 * (kJobs - i)));
          --running;
        },
        [&](std::size_t i) {
          EXPECT_EQ(std::this_thread::get_id(), caller);
          delivered.push_back(i);
        },
        nullptr);
    EXPECT_EQ(delivered, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_LE(most.load(), c.mostAtOnce);
    if (c.weights.empty() || c.weights[0] < 50) {
      EXPECT_GE(most.load(), std::min(c.mostAtOnce, 2));
    }
  }
  // No jobs: nothing runs, and the call returns.
  int calls = 0;
  RunJobs(0, {}, [&](std::size_t) { ++calls; }, [&](std::size_t) { ++calls; }, nullptr);
  EXPECT_EQ(calls, 0);
  EXPECT_GE(DefaultJobs(), 1);
}

}  // namespace
}  // namespace quelvara
