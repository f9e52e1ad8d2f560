#include "cli/cli.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/bar_eraser.h"
#include "cli/check_report.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/standard_streams.h"
#include "cli/tool_messages.h"
#include "repair/files/buffered_file_api.h"
#include "repair/files/messages.h"
#include "repair/files/output_claims.h"
#include "repair/files/output_path.h"
#include "repair/files/posix_file_api.h"
#include "repair/plain/damage_check.h"
#include "repair/plain/repair_job.h"
#include "repair/plain/stream_repair.h"
#include "repair/restoration/auto_repair.h"
#include "repair/restoration/copy_to_stream.h"
#include "repair/restoration/restoration_job.h"
#include "repair/restoration/restorer_registry.h"

#ifndef QUELVARA_VERSION
#define QUELVARA_VERSION "0"
#endif

namespace quelvara {
namespace {

constexpr std::string_view kProgram = "quelvara-repair";

// The formats as options of the command line.
std::vector<FormatOption> FormatOptions() {
  std::vector<FormatOption> formats;
  for (const Restorer* restorer : Restorers().restorers()) {
    formats.push_back({std::string(restorer->name()), restorer->OptionHelp()});
  }
  return formats;
}

int UsageError(std::ostream& err, const std::string& message) {
  err << kProgram << ": " << message << "\n"
      << "Prova «quelvara-repair --help» per a més informació.\n";
  return kExitUsage;
}

int TerminalWidth() {
  struct winsize size {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 20) {
    return size.ws_col;
  }
  return 80;
}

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
    bar_.WatchScreen(SetBarOnScreen);
  }

  int Check();
  int Repair();
  int Filter();
  int RepairToStandardOutput();

 private:
  // "[2/5]" when there are several files.
  std::string Counter(std::size_t index) const {
    if (options_.files.size() < 2) return "";
    return "[" + std::to_string(index + 1) + "/" + std::to_string(options_.files.size()) + "]";
  }
  // A line on standard output. The bar only has to make way for it when
  // both share the terminal. Returns 0, or the errno of a failed write.
  int Print(const std::string& line) {
    if (stdoutTerminal_) bar_.Clear();
    errno = 0;
    out_ << line << "\n" << std::flush;
    if (out_) return 0;
    out_.clear();
    return errno != 0 ? errno : EIO;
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

  // Every report of a job, drawn on the bar.
  ProgressReport BarReport() {
    return [this](const Progress& progress) { bar_.Update(progress); };
  }

  // What the default repair's copy lacks or may lack, on stderr: the
  // warning for an input that did not look damaged, the plain repair's
  // reason and what a restoration did.
  void TellAutomatic(const AutoRepairResult& automatic, const std::string& name);

  const Options& options_;
  std::ostream& out_;
  std::ostream& err_;
  ProgressBar bar_;
  bool stdoutTerminal_;
};

void Tool::TellAutomatic(const AutoRepairResult& automatic, const std::string& name) {
  // What the copy lacks of an input that did not look damaged: a
  // restoration gave some of its CRs back, and one that gave the input
  // back as it was lacks none.
  DamageCounts lacking = automatic.counts;
  if (automatic.choice == AutoChoice::kRestoration) {
    lacking.crLf = std::max<std::int64_t>(0, lacking.crLf - automatic.summary.crsRestored);
  }
  // An input no format recognises that came back as it is keeps its pairs.
  if (automatic.copyEqualsInput) lacking.crLf = 0;
  if ((automatic.choice != AutoChoice::kRestoration || !automatic.copyEqualsInput) &&
      !PutCrsBack(automatic)) {
    Warn(lacking, name);
  }
  if (!options_.quiet) {
    const std::string reason = DescribePlainReason(automatic);
    if (!reason.empty()) Note(name + ": " + reason);
    if (automatic.choice == AutoChoice::kRestoration && automatic.copyEqualsInput &&
        !LooksDamaged(JudgeDamage(automatic.counts))) {
      // Its structure shows every CR genuine: nothing was damaged.
      Note(name + ": no semblava malmès, i la còpia és igual que l'original");
    } else if (automatic.choice == AutoChoice::kRestoration) {
      Note(name + ": " + DescribeAutomaticRestoration(automatic));
    }
  }
}

int Tool::Check() {
  bool damaged = false;
  bool trouble = false;
  for (std::size_t i = 0; i < options_.files.size(); ++i) {
    const std::string& name = options_.files[i];
    bar_.Start(name, Counter(i));
    const ProgressReport progress = BarReport();
    CheckResult result;
    if (name == "-") {
      result = CheckOpenFile(SystemFiles(), STDIN_FILENO, name, progress);
    } else {
      result = CheckFile(SystemFiles(), name, progress);
    }
    std::string failure;
    if (!result.ok) {
      trouble = true;
      failure = DescribeFailure(result.failure);
      Error(failure);
    } else if (LooksDamaged(JudgeDamage(result.counts))) {
      damaged = true;
    }
    // For a file with pairs to take out, what a format-aware restoration
    // would give back. It holds the file in memory, so very large files go
    // without.
    const Restorer* restorer = nullptr;
    RestorationSummary summary;
    bool restorable = false;
    if (result.ok && name != "-" && !LooksDamaged(JudgeDamage(result.counts)) &&
        result.counts.lfWithoutCr > 0 && options_.format.empty()) {
      // Bare LFs: the structure may show that genuine CRs were taken out,
      // as the default repair would find.
      const AutoRepairResult automatic = AnalyzeAutomatically(SystemFiles(), Restorers(), name);
      if (automatic.result.ok && PutCrsBack(automatic)) {
        restorer = automatic.restorer;
        summary = automatic.summary;
        restorable = true;
        damaged = true;
        // The check tells the CRs the copy would get back.
        summary.crsRestored = summary.crsPutBack;
      }
    }
    if (options_.quiet) continue;
    if (!restorable && result.ok && name != "-" && result.counts.crLf > 0 &&
        result.size <= kAnalysisLimit) {
      if (options_.format.empty()) {
        restorable = AnalyzeFile(SystemFiles(), Restorers(), name, &restorer, &summary).ok;
      } else {
        restorer = Restorers().FindByName(options_.format);
        restorable = AnalyzeFile(SystemFiles(), *restorer, name, &summary).ok;
      }
      restorable = restorable && restorer && summary.recognised;
    }
    int unprinted = 0;
    if (options_.json) {
      std::string json = CheckJson(name, result, failure, restorable ? &summary : nullptr);
      if (restorable) {
        json.insert(json.size() - 1,
                    ",\"" + std::string(restorer->name()) + "\":" +
                        RestorationJson(summary, restorer->DescribeCheck(summary)));
      }
      unprinted = Print(json);
    } else if (result.ok) {
      unprinted = Print(name + ": " +
                        DescribeVerdict(result.counts, restorable ? &summary : nullptr,
                                        &result.spread) +
                        (restorable ? "; " + restorer->DescribeCheck(summary) : ""));
    }
    if (unprinted != 0) {
      Error(DescribeUnprintedLine(unprinted));
      trouble = true;
    }
  }
  if (trouble) return kCheckTrouble;
  return damaged ? kCheckDamaged : kCheckHealthy;
}

int Tool::Repair() {
  int status = kExitOk;
  static const std::shared_ptr<RepairState> state = NewRepairState();
  const Restorer* restorer =
      options_.format.empty() ? nullptr : Restorers().FindByName(options_.format);
  // No copy of this run lands on one of its inputs or on an earlier copy.
  OutputClaims claims(SystemFiles());
  for (const std::string& name : options_.files) claims.AddInput(name);
  for (std::size_t i = 0; i < options_.files.size(); ++i) {
    const std::string& name = options_.files[i];
    if (options_.output) {
      const std::string refusal = OutputNamesInput(name.c_str(), *options_.output);
      if (!refusal.empty()) {
        Error(refusal);
        return kExitUsage;
      }
    }
    const std::string outputPath = options_.output ? *options_.output : MakeOutputPath(name);
    if (const OutputClaims::Clash clash = claims.Claim(name, outputPath);
        clash != OutputClaims::Clash::kNone) {
      Error(DescribeClash(clash, name, outputPath, claims.clashingWith()));
      status = kExitFailed;
      continue;
    }
    bar_.Start(name, Counter(i));
    // A name the user chose may only hold a file, or nothing yet.
    SafeOutputOptions outputOptions;
    outputOptions.regularFileOnly = options_.output.has_value();
    outputOptions.keepTimes = options_.keepDate;
    // Large system calls under the job's own reads and writes, except for
    // --plain, which keeps one system call per chunk.
    BufferedFileApi buffered(SystemFiles());
    if (!restorer && !options_.plain) {
      // The repair the input's content calls for.
      const ProgressReport report = BarReport();
      const AutoRepairResult automatic = AutoRepairFile(*state, buffered, Restorers(), name,
                                                        outputPath, report, outputOptions);
      if (!automatic.result.ok) {
        Error(DescribeFailure(automatic.result.failure));
        status = kExitFailed;
        continue;
      }
      TellAutomatic(automatic, name);
      if (const int error = Print(automatic.result.outputPath)) {
        Error(DescribeUnprintedCopy(automatic.result.outputPath, error));
        status = kExitFailed;
      }
      continue;
    }
    CountingFileApi files(restorer ? static_cast<FileApi&>(buffered) : SystemFiles());
    const ProgressReport report = BarReport();
    RestorationSummary summary;
    const RepairResult result =
        restorer ? RestoreFile(files, *restorer, name, outputPath, report, &summary, outputOptions)
                 : RepairFile(*state, SystemFiles(), name, outputPath, report, outputOptions);
    if (!result.ok) {
      Error(DescribeFailure(result.failure));
      status = kExitFailed;
      continue;
    }
    // The plain repair counts the damage in its pass; a restoration is
    // counted as it reads, and one that gave every CR back left the copy as
    // the input was.
    if (!restorer) {
      Warn(result.damage, name);
    } else if (summary.outputSize != summary.inputSize) {
      Warn(files.counts(), name);
    }
    if (restorer && !options_.quiet) Note(name + ": " + restorer->DescribeRestoration(summary));
    if (restorer && !options_.quiet && !DescribeRestorationFallback(summary).empty()) {
      Note(name + ": " + DescribeRestorationFallback(summary));
    }
    if (const int error = Print(result.outputPath)) {
      Error(DescribeUnprintedCopy(result.outputPath, error));
      status = kExitFailed;
    }
  }
  return status;
}

int Tool::Filter() {
  // A reader that goes away shows up as EPIPE on a write, reported below,
  // instead of ending the process without a word.
  std::signal(SIGPIPE, SIG_IGN);
  FileApi& files = SystemFiles();
  // "-o -" is standard output, as without -o.
  const std::optional<std::string> output =
      options_.output && *options_.output != "-" ? options_.output : std::nullopt;
  if (output) {
    const std::string refusal = OutputNamesInput(nullptr, *output);
    if (!refusal.empty()) {
      Error(refusal);
      return kExitUsage;
    }
  }
  std::int64_t total = -1;
  struct stat info {};
  if (::fstat(STDIN_FILENO, &info) == 0 && S_ISREG(info.st_mode)) total = info.st_size;
  bar_.Start("entrada estàndard");
  DamageCounter counter;
  const ProgressReport progress = BarReport();
  const StreamResult result =
      output ? RepairStreamToFile(files, STDIN_FILENO, *output, &counter, progress,
                                  SafeOutputOptions{.regularFileOnly = true,
                                                    .keepTimes = options_.keepDate},
                                  total)
             : RepairStream(files, STDIN_FILENO, STDOUT_FILENO, kStandardStream, &counter,
                            progress, total);
  bar_.Clear();
  if (!result.ok) {
    Error(DescribeFailure(result.failure));
    return kExitFailed;
  }
  Warn(counter.counts(), "-");
  if (!options_.quiet) {
    AutoRepairResult streamed;
    streamed.result.ok = true;
    streamed.reason = PlainReason::kStreamed;
    streamed.counts = counter.counts();
    streamed.spread = counter.spread();
    const std::string reason = DescribePlainReason(streamed);
    if (!reason.empty()) Note("-: " + reason);
  }
  if (output) {
    if (const int error = Print(*output)) {
      Error(DescribeUnprintedCopy(*output, error));
      return kExitFailed;
    }
  }
  return kExitOk;
}

int Tool::RepairToStandardOutput() {
  std::signal(SIGPIPE, SIG_IGN);
  const std::string& name = options_.files[0];
  const Restorer* restorer =
      options_.format.empty() ? nullptr : Restorers().FindByName(options_.format);
  bar_.Start(name);
  const ProgressReport progress = BarReport();
  if (!restorer && !options_.plain) {
    // The default repair, as for a copy: a recognised format restored in
    // memory, anything else streamed.
    const AutoRepairResult automatic = AutoRepairFileToStream(
        SystemFiles(), Restorers(), name, STDOUT_FILENO, kStandardStream, progress);
    bar_.Clear();
    if (!automatic.result.ok) {
      Error(DescribeFailure(automatic.result.failure));
      return kExitFailed;
    }
    TellAutomatic(automatic, name);
    return kExitOk;
  }
  CountingFileApi files(SystemFiles());
  RestorationSummary summary;
  const StreamResult result =
      restorer ? RestoreFileToStream(files, *restorer, name, STDOUT_FILENO, kStandardStream,
                                     &summary, progress)
               : RepairFileToStream(files, name, STDOUT_FILENO, kStandardStream, progress);
  bar_.Clear();
  if (!result.ok) {
    Error(DescribeFailure(result.failure));
    return kExitFailed;
  }
  Warn(files.counts(), name);
  if (restorer && !options_.quiet) Note(name + ": " + restorer->DescribeRestoration(summary));
  if (restorer && !options_.quiet && !DescribeRestorationFallback(summary).empty()) {
    Note(name + ": " + DescribeRestorationFallback(summary));
  }
  return kExitOk;
}

}  // namespace

int RunCommandLine(int argc, char** argv, std::ostream& out, std::ostream& err) {
  const std::vector<FormatOption> formats = FormatOptions();
  const ParsedCommandLine parsed = ParseCommandLine(argc, argv, formats);
  switch (parsed.action) {
    case ParsedCommandLine::Action::kHelp:
      PrintHelp(out, formats);
      return kExitOk;
    case ParsedCommandLine::Action::kVersion:
      out << "quelvara-repair " << QUELVARA_VERSION << "\n";
      return kExitOk;
    case ParsedCommandLine::Action::kUsageError:
      return UsageError(err, parsed.error);
    case ParsedCommandLine::Action::kRun:
      break;
  }
  const Options& options = parsed.options;
  ReserveClosedStandardStreams();
  if (!options.check && options.toStandardOutput() && !options.force &&
      ::isatty(STDOUT_FILENO) == 1) {
    err << kProgram << ": " << TerminalOutputRefusal() << "\n";
    return kExitUsage;
  }
  InstallBarEraser();
  // A reader that goes away shows up as EPIPE on a write, reported as any
  // other failure, instead of ending the process without a word.
  std::signal(SIGPIPE, SIG_IGN);
  Tool tool(options, out, err);
  if (options.check) return tool.Check();
  const bool filter = options.files.size() == 1 && options.files[0] == "-";
  if (filter) return tool.Filter();
  return options.toStandardOutput() ? tool.RepairToStandardOutput() : tool.Repair();
}

}  // namespace quelvara
