// The command line of quelvara-repair: what its arguments ask for, and its
// help text. Parsing reads nothing and runs nothing, so it is tested on its
// own.
#ifndef QUELVARA_CLI_OPTIONS_H_
#define QUELVARA_CLI_OPTIONS_H_

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quelvara {

struct Options {
  bool check = false;
  bool json = false;
  bool quiet = false;
  // The copy keeps the input's modification (and access) time.
  bool keepDate = false;
  // Repaired bytes go to standard output even when it is a terminal.
  bool force = false;
  // The format a restoration follows, by its restorer's name ("mp3" for
  // --mp3); empty for the plain repair.
  std::string format;
  // --plain: the plain repair (each CR before an LF taken out), never a
  // restoration. Without it or a format, each file gets the repair its
  // content calls for.
  bool plain = false;
  // -o's name; "-" stands for standard output.
  std::optional<std::string> output;
  // -r: each folder named is walked, its files repaired or checked.
  bool recursive = false;
  // -j: how many files are repaired or checked at once; 0 picks it from
  // the cores and the memory.
  int jobs = 0;
  // --into: each copy goes under this folder, at the input's place in the
  // tree given, with the input's own name.
  std::optional<std::string> into;
  // --report: one JSON object per file, on a line of its own, goes here.
  std::optional<std::string> report;
  std::vector<std::string> files;

  // The repaired bytes go to standard output: the filter ("-" with no -o,
  // or "-o -"), or a file's copy with "-o -".
  bool toStandardOutput() const {
    const bool filter = files.size() == 1 && files[0] == "-";
    return output ? *output == "-" : filter;
  }
};

// The most files -j repairs at once.
constexpr int kMaxJobs = 256;

struct ParsedCommandLine {
  enum class Action {
    kRun,        // run with `options`
    kHelp,       // print the help and stop
    kVersion,    // print the version and stop
    kUsageError  // the command line is wrong, as `error` says
  };
  Action action = Action::kRun;
  Options options;
  // For kUsageError: what is wrong, in Catalan, without the program's name.
  std::string error;
};

// A format the command line can ask for by name: "--NAME" selects it, and
// `help` is its whole entry in the option list of --help, option included.
struct FormatOption {
  std::string name;
  std::string help;
};

// Parses argv[1] .. argv[argc - 1] as getopt_long would: short options can
// share one argument ("-qk", "-qoSORTIDA", "-qo SORTIDA"), a long option's
// value follows "=" or comes as the next argument, and "--" ends the
// options. Each of `formats` is an option of its own ("--mp3"); two
// different ones of them and --plain are a usage error.
ParsedCommandLine ParseCommandLine(int argc, const char* const* argv,
                                   const std::vector<FormatOption>& formats);

// The text of --help, with a usage line and an option entry per format.
void PrintHelp(std::ostream& out, const std::vector<FormatOption>& formats);

}  // namespace quelvara

#endif  // QUELVARA_CLI_OPTIONS_H_
