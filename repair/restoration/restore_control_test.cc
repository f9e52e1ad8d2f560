/*
 * Checks what a restorer meets without a scope, within nested scopes and after a request to stop.
 * The scopes get lambdas that write to the test's locals, which are compared afterwards.
 */
#include "repair/restoration/restore_control.h"

#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace quelvara {
namespace {

TEST(RestoreControlTest, WithoutAScopeNothingHappens) {
  EXPECT_NO_THROW(RestoreCheckpoint());
  EXPECT_NO_THROW(RestoreProgress(5, 10));
}

TEST(RestoreControlTest, TheInnermostScopeHearsAndTheOuterComesBack) {
  std::vector<std::pair<std::int64_t, std::int64_t>> outer;
  std::vector<std::pair<std::int64_t, std::int64_t>> inner;
  // A null cancelled function means that nobody asks to stop.
  RestoreControlScope outerScope({[&](std::int64_t d, std::int64_t t) { outer.push_back({d, t}); },
                                  nullptr});
  RestoreProgress(1, 4);
  {
    RestoreControlScope innerScope(
        {[&](std::int64_t d, std::int64_t t) { inner.push_back({d, t}); }, nullptr});
    RestoreProgress(2, 4);
  }
  RestoreProgress(3, 4);
  EXPECT_EQ(outer, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 4}, {3, 4}}));
  EXPECT_EQ(inner, (std::vector<std::pair<std::int64_t, std::int64_t>>{{2, 4}}));
}

TEST(RestoreControlTest, ACancelThrowsAtTheNextCheckpointAndReportsNothing) {
  bool stop = false;
  int reports = 0;
  // Both lambdas capture by reference, so setting stop later takes effect at the next checkpoint.
  RestoreControlScope scope({[&](std::int64_t, std::int64_t) { ++reports; }, [&] { return stop; }});
  RestoreProgress(1, 2);
  stop = true;
  EXPECT_THROW(RestoreCheckpoint(), RestoreCancelled);
  EXPECT_THROW(RestoreProgress(2, 2), RestoreCancelled);
  // Only the call made before the stop counts; the later one threw before it reached progress.
  EXPECT_EQ(reports, 1);
}

}  // namespace
}  // namespace quelvara
