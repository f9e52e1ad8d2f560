#include "cli/cli.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/check_report.h"
#include "cli/progress.h"
#include "repair/buffered_file_api.h"
#include "repair/damage_check.h"
#include "repair/messages.h"
#include "repair/mp3/mp3_repair.h"
#include "repair/posix_file_api.h"
#include "repair/redirected_output.h"
#include "repair/repair_job.h"
#include "repair/safe_output.h"
#include "repair/stream_repair.h"

#ifndef QUELVARA_VERSION
#define QUELVARA_VERSION "0"
#endif

namespace quelvara {
namespace {

constexpr std::string_view kProgram = "quelvara-repair";

// Largest file --check also analyses as MPEG audio (the analysis holds the
// file in memory).
constexpr std::int64_t kMp3AnalysisLimit = std::int64_t{1} << 30;

void PrintHelp(std::ostream& out) {
  out << "Ús:    quelvara-repair [OPCIÓ]... ARXIU...\n"
         "  o bé: quelvara-repair --mp3 [OPCIÓ]... ARXIU...\n"
         "  o bé: quelvara-repair --check [--json] ARXIU...\n"
         "  o bé: quelvara-repair [-o SORTIDA] -\n"
         "Repara arxius (sobretot MP3) malmesos per una conversió de salts de línia\n"
         "que va posar un retorn de carro (CR) davant de cada salt de línia (LF).\n"
         "\n"
         "Per a cada ARXIU escriu al seu costat una còpia reparada, amb el nom de\n"
         "l'arxiu sense els quatre últims caràcters seguit de «-fix.mp3», i n'escriu el\n"
         "camí. La còpia té tots els bytes de l'arxiu menys cada CR que va just davant\n"
         "d'un LF. L'arxiu original no es modifica mai, i una còpia anterior només es\n"
         "substitueix quan la nova és completa. Si l'arxiu no semblava malmès, la còpia\n"
         "s'escriu igualment però se n'avisa.\n"
         "\n"
         "Amb «-» com a ARXIU llegeix l'entrada estàndard i escriu els bytes reparats\n"
         "a la sortida estàndard.\n"
         "\n"
         "Opcions:\n"
         "  -c, --check        només comprova si cada ARXIU està malmès; no escriu res\n"
         "      --mp3         repara seguint el flux d'àudio MPEG i hi torna els CR\n"
         "                     genuïns que la reparació normal trauria\n"
         "      --json         amb --check, escriu un objecte JSON per arxiu\n"
         "  -o, --output=SORTIDA\n"
         "                     escriu la còpia reparada a SORTIDA (amb un sol ARXIU)\n"
         "  -q, --quiet        no mostra la barra de progrés; amb --check, no escriu\n"
         "                     res i només en torna l'estat de sortida\n"
         "  -h, --help         mostra aquesta ajuda i surt\n"
         "  -V, --version      mostra la versió i surt\n"
         "  --                 tot el que segueix són noms d'arxiu\n"
         "\n"
         "La barra de progrés surt a la sortida d'errors quan és un terminal.\n"
         "\n"
         "Estat de sortida en reparar:\n"
         "  0  s'han reparat tots els arxius\n"
         "  1  algun arxiu no s'ha pogut reparar\n"
         "  2  la línia d'ordres no és correcta\n"
         "Estat de sortida amb --check:\n"
         "  0  cap arxiu no sembla malmès\n"
         "  1  algun arxiu sembla malmès\n"
         "  2  algun arxiu no s'ha pogut llegir, o la línia d'ordres no és correcta\n";
}

int UsageError(std::ostream& err, const std::string& message) {
  err << kProgram << ": " << message << "\n"
      << "Prova «quelvara-repair --help» per a més informació.\n";
  return kExitUsage;
}

// The reason behind an error code, with the one the engine's texts lack.
std::string DescribeReason(int error) {
  if (error == EPIPE) return "l'altre extrem de la canonada s'ha tancat";
  if (error == EBADF) return "el descriptor no està obert";
  return DescribeError(error);
}

std::string DescribeCheckFailure(const CheckResult& result) {
  RepairResult failed;
  failed.operation = result.operation;
  failed.path = result.path;
  failed.error = result.error;
  return DescribeFailure(failed);
}

int TerminalWidth() {
  struct winsize size {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 20) {
    return size.ws_col;
  }
  return 80;
}

struct Options {
  bool check = false;
  bool json = false;
  bool quiet = false;
  bool mp3 = false;
  std::optional<std::string> output;
  std::vector<std::string> files;
};

// The same file as far as the file system is concerned (links included).
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Refuses an output that names the input itself; `input` is a path, or
// standard input when null. Returns a message, or "" when all is well.
std::string OutputNamesInput(const char* input, const std::string& output) {
  struct stat in {}, out {};
  const int found = input ? ::stat(input, &in) : ::fstat(STDIN_FILENO, &in);
  if (found != 0 || ::stat(output.c_str(), &out) != 0) return "";
  if (!SameFile(in, out)) return "";
  if (input) {
    return "«" + output + "» és el mateix arxiu que «" + input +
           "»: la còpia reparada no pot substituir l'original";
  }
  return "«" + output + "» és el mateix arxiu que l'entrada estàndard: la còpia "
         "reparada no pot substituir l'original";
}

class Tool {
 public:
  Tool(const Options& options, std::ostream& out, std::ostream& err)
      : options_(options),
        out_(out),
        err_(err),
        bar_(err, !options.quiet && ::isatty(STDERR_FILENO) == 1, TerminalWidth),
        stdoutTerminal_(::isatty(STDOUT_FILENO) == 1) {
    // With several files the bar follows the run, small files included.
    bar_.ShowEveryInput(options.files.size() > 1);
  }

  int Check();
  int Repair();
  int Filter();

 private:
  // "[2/5]" when there are several files.
  std::string Counter(std::size_t index) const {
    if (options_.files.size() < 2) return "";
    return "[" + std::to_string(index + 1) + "/" + std::to_string(options_.files.size()) + "]";
  }
  // A line on standard output. The bar only has to make way for it when
  // both share the terminal.
  void Print(const std::string& line) {
    if (stdoutTerminal_) bar_.Clear();
    out_ << line << "\n" << std::flush;
  }
  void Error(const std::string& message) {
    bar_.Clear();
    err_ << kProgram << ": " << message << "\n" << std::flush;
  }
  // A remark on stderr that is neither an error nor a warning.
  void Note(const std::string& message) {
    bar_.Clear();
    err_ << message << "\n" << std::flush;
  }
  void Warn(const DamageCounts& counts, const std::string& name) {
    const std::string warning = HealthyInputWarning(name, counts);
    if (!warning.empty()) Error(warning);
  }

  const Options& options_;
  std::ostream& out_;
  std::ostream& err_;
  ProgressBar bar_;
  bool stdoutTerminal_;
};

int Tool::Check() {
  bool damaged = false;
  bool trouble = false;
  for (std::size_t i = 0; i < options_.files.size(); ++i) {
    const std::string& name = options_.files[i];
    bar_.Start(name, Counter(i));
    auto progress = [&](std::int64_t done, std::int64_t total) {
      bar_.Update(total > 0 ? static_cast<int>(std::min(done, total) * 100 / total) : -1, done,
                  total);
    };
    CheckResult result;
    if (name == "-") {
      result = CheckOpenFile(SystemFiles(), STDIN_FILENO, name, progress);
    } else {
      result = CheckFile(SystemFiles(), name, progress);
    }
    std::string failure;
    if (!result.ok) {
      trouble = true;
      failure = name == "-" ? "No s'ha pogut llegir l'entrada estàndard: " +
                                  DescribeReason(result.error)
                            : DescribeCheckFailure(result);
      Error(failure);
    } else if (LooksDamaged(JudgeDamage(result.counts))) {
      damaged = true;
    }
    if (options_.quiet) continue;
    // For a file with pairs to take out, what the MP3-aware repair would give
    // back. It holds the file in memory, so very large files go without.
    std::optional<Mp3RepairSummary> mp3;
    if (result.ok && name != "-" && result.counts.crLf > 0 &&
        result.size <= kMp3AnalysisLimit) {
      Mp3RepairSummary summary;
      if (AnalyzeMp3File(SystemFiles(), name, &summary).ok && summary.mpegStream) mp3 = summary;
    }
    if (options_.json) {
      std::string json = CheckJson(name, result, failure);
      if (mp3) json.insert(json.size() - 1, ",\"mp3\":" + Mp3Json(*mp3));
      Print(json);
    } else if (result.ok) {
      Print(name + ": " + DescribeVerdict(result.counts) + (mp3 ? "; " + DescribeMp3(*mp3) : ""));
    }
  }
  if (trouble) return kCheckTrouble;
  return damaged ? kCheckDamaged : kCheckHealthy;
}

int Tool::Repair() {
  int status = kExitOk;
  static RepairState state;
  for (std::size_t i = 0; i < options_.files.size(); ++i) {
    const std::string& name = options_.files[i];
    if (options_.output) {
      const std::string refusal = OutputNamesInput(name.c_str(), *options_.output);
      if (!refusal.empty()) {
        Error(refusal);
        return kExitUsage;
      }
    }
    std::optional<RedirectedOutputFileApi> redirected;
    if (options_.output) redirected.emplace(SystemFiles(), *options_.output);
    FileApi& direct = redirected ? static_cast<FileApi&>(*redirected) : SystemFiles();
    // The plain repair counts the damage in its pass and goes through large
    // buffered system calls; the MP3-aware one is counted as it reads.
    CountingFileApi files(direct);
    BufferedFileApi buffered(direct);
    bar_.Start(name, Counter(i));
    const ProgressReport report = [&](int percent) {
      if (options_.mp3) {
        bar_.Update(percent, files.bytesRead(), files.inputSize());
      } else {
        bar_.Update(percent, state.InputPosition, state.InputSize);
      }
    };
    Mp3RepairSummary summary;
    RepairResult result = options_.mp3 ? RepairMp3File(files, name, report, &summary)
                                       : RepairFile(state, buffered, name, report);
    if (options_.output) {
      // The job names its copy by the default rule; the copy went elsewhere.
      if (result.path == result.outputPath) result.path = *options_.output;
      result.outputPath = *options_.output;
    }
    if (!result.ok) {
      Error(DescribeFailure(result));
      status = kExitFailed;
      continue;
    }
    Warn(options_.mp3 ? files.counts() : result.damage, name);
    if (options_.mp3 && !options_.quiet) Note(name + ": " + DescribeMp3Repair(summary));
    Print(result.outputPath);
  }
  return status;
}

int Tool::Filter() {
  // A reader that goes away shows up as EPIPE on a write, reported below,
  // instead of ending the process without a word.
  std::signal(SIGPIPE, SIG_IGN);
  FileApi& files = SystemFiles();
  std::optional<SafeOutput> safe;
  FileHandle output = STDOUT_FILENO;
  std::string outputName = "la sortida estàndard";
  if (options_.output) {
    const std::string refusal = OutputNamesInput(nullptr, *options_.output);
    if (!refusal.empty()) {
      Error(refusal);
      return kExitUsage;
    }
    outputName = "«" + *options_.output + "»";
    safe.emplace(files, *options_.output);
    if (const int error = safe->Create()) {
      Error("No s'ha pogut crear la còpia reparada " + outputName + ": " + DescribeReason(error));
      return kExitFailed;
    }
    output = safe->handle();
  }
  std::int64_t total = -1;
  struct stat info {};
  if (::fstat(STDIN_FILENO, &info) == 0 && S_ISREG(info.st_mode)) total = info.st_size;
  bar_.Start("entrada estàndard");
  DamageCounter counter;
  const StreamResult result =
      RepairStream(files, STDIN_FILENO, output, &counter, [&](std::int64_t done) {
        const int percent =
            total > 0 ? static_cast<int>(std::min<std::int64_t>(done, total) * 100 / total)
                      : -1;
        bar_.Update(percent, done, total);
      });
  bar_.Clear();
  if (!result.ok) {
    if (result.operation == FileOperation::kReadInput) {
      Error("No s'ha pogut llegir l'entrada estàndard: " + DescribeReason(result.error));
    } else {
      Error("No s'ha pogut escriure a " + outputName + ": " + DescribeReason(result.error));
    }
    return kExitFailed;
  }
  if (safe) {
    if (const int error = safe->Close()) {
      Error("No s'ha pogut tancar " + outputName + ": " + DescribeReason(error));
      return kExitFailed;
    }
    if (const int error = safe->Commit()) {
      Error("No s'ha pogut desar " + outputName + ": " + DescribeReason(error));
      return kExitFailed;
    }
  }
  Warn(counter.counts(), "-");
  if (options_.output) Print(*options_.output);
  return kExitOk;
}

}  // namespace

int RunCommandLine(int argc, char** argv, std::ostream& out, std::ostream& err) {
  Options options;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
      options.files.push_back(arg);
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "-h" || arg == "--help") {
      PrintHelp(out);
      return kExitOk;
    } else if (arg == "-V" || arg == "--version") {
      out << "quelvara-repair " << QUELVARA_VERSION << "\n";
      return kExitOk;
    } else if (arg == "-c" || arg == "--check") {
      options.check = true;
    } else if (arg == "--mp3") {
      options.mp3 = true;
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "-q" || arg == "--quiet") {
      options.quiet = true;
    } else if (arg == "-o" || arg == "--output") {
      if (i + 1 >= argc) return UsageError(err, "l'opció " + arg + " necessita un nom d'arxiu");
      options.output = argv[++i];
    } else if (arg.rfind("--output=", 0) == 0) {
      options.output = arg.substr(9);
    } else if (arg.rfind("-o", 0) == 0) {
      options.output = arg.substr(2);
    } else {
      return UsageError(err, "opció desconeguda: " + arg);
    }
  }
  if (options.files.empty()) return UsageError(err, "cal indicar almenys un arxiu");
  if (options.output && options.output->empty()) {
    return UsageError(err, "el nom de la sortida no pot ser buit");
  }
  if (options.json && !options.check) return UsageError(err, "--json només va amb --check");
  if (options.check && options.output) {
    return UsageError(err, "--check no escriu res: no admet -o");
  }
  if (options.output && options.files.size() > 1) {
    return UsageError(err, "-o només admet un arxiu d'entrada");
  }
  const bool filter = std::find(options.files.begin(), options.files.end(), "-") !=
                      options.files.end();
  if (filter && options.files.size() > 1 && !options.check) {
    return UsageError(err, "«-» (l'entrada estàndard) ha de ser l'únic arxiu");
  }

  if (filter && options.mp3) {
    return UsageError(err, "--mp3 necessita un arxiu, no l'entrada estàndard");
  }

  Tool tool(options, out, err);
  if (options.check) return tool.Check();
  return filter ? tool.Filter() : tool.Repair();
}

}  // namespace quelvara
