#include "repair/formats/mp3/side_by_side.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace quelvara::mp3 {
namespace {

// Every part runs exactly once, for batches of every size around the
// number of threads, batch after batch on the same kept threads.
TEST(RunSideBySideTest, RunsEveryPartExactlyOnce) {
  for (std::size_t count : {0u, 1u, 2u, 3u, 7u, 8u, 9u, 64u}) {
    for (int batch = 0; batch < 20; ++batch) {
      std::vector<std::atomic<int>> calls(count);
      RunSideBySide(count, [&](std::size_t k) { calls[k].fetch_add(1); });
      for (std::size_t k = 0; k < count; ++k) {
        ASSERT_EQ(calls[k].load(), 1) << "part " << k << " of " << count;
      }
    }
  }
}

// Returns only once every part has returned: a slow part's result is
// there when the batch returns.
TEST(RunSideBySideTest, ReturnsAfterTheSlowestPart) {
  std::vector<int> results(8, 0);
  RunSideBySide(results.size(), [&](std::size_t k) {
    if (k == 5) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    results[k] = static_cast<int>(k) + 1;
  });
  for (std::size_t k = 0; k < results.size(); ++k) EXPECT_EQ(results[k], static_cast<int>(k) + 1);
}

// Batches from several threads at once (jobs of the command line, the
// window's workers) all complete, the kept threads taking one of them and
// the others running on their callers.
TEST(RunSideBySideTest, BatchesFromSeveralThreadsAllComplete) {
  constexpr std::size_t kCallers = 6, kParts = 16;
  std::vector<std::vector<int>> sums(kCallers, std::vector<int>(kParts, 0));
  std::vector<std::thread> callers;
  for (std::size_t c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      for (int batch = 0; batch < 50; ++batch) {
        RunSideBySide(kParts, [&](std::size_t k) { ++sums[c][k]; });
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  for (std::size_t c = 0; c < kCallers; ++c) {
    for (std::size_t k = 0; k < kParts; ++k) EXPECT_EQ(sums[c][k], 50) << c << " " << k;
  }
}

// A child made by fork() after the threads were kept has none of them: its
// batches run on it alone instead of waiting for them for ever.
TEST(RunSideBySideTest, AForkedChildRunsItsBatchesAlone) {
  RunSideBySide(4, [](std::size_t) {});  // the threads are kept by now
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::alarm(10);  // a batch that waits for threads it lacks ends here
    std::vector<int> calls(8, 0);
    RunSideBySide(calls.size(), [&](std::size_t k) { ++calls[k]; });
    for (int c : calls) {
      if (c != 1) ::_exit(2);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child's batch did not end";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace quelvara::mp3
