/*
 * Hands the arguments and standard streams to RunCommandLine, whose result is the exit status.
 */
#include <iostream>

#include "cli/cli.h"

int main(int argc, char** argv) {
  return quelvara::RunCommandLine(argc, argv, std::cout, std::cerr);
}
