#include "repair/formats/mp3/avcodec_library.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace quelvara::mp3 {
namespace {

// A child made by fork() just as the load begins on its own thread still
// gets the library: fork() waits for the load instead of leaving the child
// a load that never ends. Started again it loads nothing more.
TEST(AvcodecLibraryTest, AForkAsTheLoadRunsLeavesTheChildALibrary) {
  StartLoadingAv();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::alarm(20);  // a load that never ends ends here
    ::_exit(Av() != nullptr ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child's load did not end";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  StartLoadingAv();
  const AvLibrary* loaded = Av();
  ASSERT_NE(loaded, nullptr);
  EXPECT_NE(loaded->avcodec_find_decoder_by_name("mp3float"), nullptr);
}

}  // namespace
}  // namespace quelvara::mp3
