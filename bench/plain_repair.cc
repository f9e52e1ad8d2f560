// The benchmark's stand-in for the plain repair on the direct file layer:
// repairs each FILE beside itself exactly as quelvara-repair does, but
// through the real file layer itself, one system call per read of 32760
// bytes and per chunk write, with no buffering under them.
//
//   quelvara-plain-repair FILE...
#include <cstdio>

#include "repair/files/messages.h"
#include "repair/files/output_path.h"
#include "repair/plain/repair_job.h"

int main(int argc, char** argv) {
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    const quelvara::RepairResult result = quelvara::RepairFile(argv[i], quelvara::MakeOutputPath(argv[i]), nullptr);
    if (!result.ok) {
      std::fprintf(stderr, "quelvara-plain-repair: %s\n",
                   quelvara::DescribeFailure(result.failure).c_str());
      status = 1;
      continue;
    }
    std::printf("%s\n", result.outputPath.c_str());
  }
  return status;
}
