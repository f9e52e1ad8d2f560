#include "cli/cli.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <cerrno>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/bar_eraser.h"
#include "cli/check_report.h"
#include "cli/file_jobs.h"
#include "cli/job_pool.h"
#include "cli/library_walk.h"
#include "cli/message_style.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/report_json.h"
#include "cli/run_summary.h"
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
#include "repair/restoration/restore_control.h"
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
    bar_.WatchScreen(SetBarOnScreen);
  }

  // Repairs or checks every input of the command line, several at once.
  int RunFiles();
  int Filter();
  int RepairToStandardOutput();

 private:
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
  // A whole line on stderr, the bar cleared first.
  void Say(const std::string& line) {
    bar_.Clear();
    err_ << line << "\n" << std::flush;
  }
  void Say(const JobLine& line) {
    if (line.kind == JobLine::Kind::kNote && options_.quiet) return;
    Say(line.text);
  }
  void Warn(const DamageCounts& counts, const std::string& name) {
    const std::string warning = HealthyInputWarning(name, counts);
    if (!warning.empty()) Say(StyledLine(warning));
  }

  // Every report of a job, drawn on the bar.
  ProgressReport BarReport() {
    return [this](const Progress& progress) { bar_.Update(progress); };
  }

  const Options& options_;
  std::ostream& out_;
  std::ostream& err_;
  ProgressBar bar_;
  bool stdoutTerminal_;
};

// Where a job has got, as its thread last reported it.
struct JobProgress {
  std::atomic<int> percent{-1};
  std::atomic<std::int64_t> done{0};
  std::atomic<std::int64_t> total{-1};
};

// The memory a job holds while it runs, in bytes of its input: a file the
// automatic repair, a format or the check may hold whole.
std::int64_t JobWeight(const Options& options, std::int64_t size, std::int64_t limit) {
  if (options.plain || size <= 0) return 0;
  return size <= limit ? size : 0;
}

// A message, or "" when --into may be used with the folders walked: it must
// not be one of them or lie inside one.
std::string IntoInsideAFolder(const std::string& into, const std::vector<std::string>& folders) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path target = fs::weakly_canonical(fs::absolute(into, error), error);
  for (const std::string& folder : folders) {
    const fs::path walked = fs::weakly_canonical(fs::absolute(folder, error), error);
    auto [end, at] = std::mismatch(walked.begin(), walked.end(), target.begin(), target.end());
    if (end == walked.end()) {
      return "la carpeta de --into, «" + into + "», és dins de «" + folder +
             "», que es recorre: les còpies es barrejarien amb els originals";
    }
  }
  return "";
}

int Tool::RunFiles() {
  const bool check = options_.check;
  Walk walk = WalkInputs(options_.files, options_.recursive);
  if (options_.into) {
    const std::string refusal = IntoInsideAFolder(*options_.into, walk.folders);
    if (!refusal.empty()) {
      Say(StyledLine(refusal));
      return kExitUsage;
    }
  }
  if (options_.output && walk.inputs.size() == 1) {
    const std::string refusal =
        OutputNamesInput(walk.inputs[0].path.c_str(), *options_.output);
    if (!refusal.empty()) {
      Say(StyledLine(refusal));
      return kExitUsage;
    }
  }
  std::unique_ptr<std::ofstream> report;
  if (options_.report) {
    report = std::make_unique<std::ofstream>(*options_.report, std::ios::binary | std::ios::trunc);
    if (!*report) {
      Say(StyledLine(*options_.report, "no s'ha pogut crear l'arxiu de l'informe: " +
                                           DescribeError(errno)));
      return kExitFailed;
    }
    // A report written inside the tree walked is this run's own: an earlier
    // run's is not repaired, nor this one's read while it is written.
    LeaveOutFile(walk, *options_.report);
  }
  std::vector<WalkedInput>& inputs = walk.inputs;
  const std::size_t count = inputs.size();
  const bool several = count > 1 || options_.recursive;
  // The closing summary: of a walk.
  const bool summarize = options_.recursive;

  // Every copy's place, claimed in the inputs' order before any job runs: no
  // copy of this run lands on one of its inputs or on an earlier copy.
  std::vector<std::string> copies(count);
  std::vector<std::string> clashes(count);
  if (!check) {
    OutputClaims claims(SystemFiles());
    for (const WalkedInput& input : inputs) claims.AddInput(input.path);
    for (std::size_t i = 0; i < count; ++i) {
      const WalkedInput& input = inputs[i];
      copies[i] = options_.output ? *options_.output
                  : options_.into ? *options_.into + "/" + input.relative
                                  : MakeOutputPath(input.path);
      if (const OutputClaims::Clash clash = claims.Claim(input.path, copies[i]);
          clash != OutputClaims::Clash::kNone) {
        clashes[i] = DescribeClash(clash, input.path, copies[i], claims.clashingWith());
      }
    }
  }

  const std::int64_t limit = check ? kAnalysisLimit : DefaultRestorationLimit();
  JobPoolOptions pool;
  pool.threads = options_.jobs > 0 ? options_.jobs : DefaultJobs();
  pool.budget = limit;
  pool.tickSeconds = 0.02;
  std::int64_t totalBytes = 0;
  for (const WalkedInput& input : inputs) {
    pool.weights.push_back(JobWeight(options_, input.size, limit));
    totalBytes += std::max<std::int64_t>(0, input.size);
  }
  std::vector<JobProgress> progress(count);
  std::vector<FileOutcome> outcomes(count);
  std::vector<std::atomic<bool>> ended(count);

  // With a single thread the jobs run on this one, and their reports draw
  // the run's bar themselves.
  const bool onThisThread = std::min<std::size_t>(pool.threads, count) <= 1;
  std::function<void()> drawRun;
  const auto work = [&](std::size_t i) {
    JobProgress& mine = progress[i];
    // One file's bar is drawn from its job's own reports, the main thread
    // leaving it alone until the job ends; a run's bar by the main thread.
    const ProgressReport report = [&mine, &drawRun, this, several, onThisThread](const Progress& p) {
      if (!several) {
        bar_.Update(p);
        return;
      }
      mine.done.store(p.done);
      mine.total.store(p.total);
      mine.percent.store(p.percent);
      if (onThisThread) drawRun();
    };
    const std::string& name = inputs[i].path;
    if (check) {
      outcomes[i] = CheckOneFile(options_, name, report);
    } else if (!clashes[i].empty()) {
      outcomes[i].lines.push_back({JobLine::Kind::kError, StyledLine(name, clashes[i]), clashes[i]});
      outcomes[i].report.file = name;
      outcomes[i].report.error = clashes[i];
    } else {
      if (options_.into) {
        std::error_code error;
        std::filesystem::create_directories(std::filesystem::path(copies[i]).parent_path(), error);
      }
      outcomes[i] = RepairOneFile(options_, name, copies[i], report);
    }
    ended[i].store(true);
  };

  // The bar: of the one file, or of the whole run.
  bar_.ShowEveryInput(several);
  bar_.ShowRemaining(several);
  bar_.Start(count == 1 ? inputs[0].path : "", "");
  std::size_t delivered = 0;
  std::int64_t deliveredBytes = 0;
  const auto tick = [&] {
    if (!several) return;
    std::int64_t done = deliveredBytes;
    for (std::size_t i = delivered; i < count; ++i) {
      if (ended[i].load()) {
        done += std::max<std::int64_t>(0, inputs[i].size);
      } else if (const int percent = progress[i].percent.load(); percent > 0) {
        done += std::max<std::int64_t>(0, inputs[i].size) * percent / 100;
      }
    }
    bar_.Relabel(delivered < count ? inputs[delivered].path : "",
                 "[" + std::to_string(delivered) + "/" + std::to_string(count) + "]");
    bar_.Update(PercentOf(done, totalBytes), done, totalBytes);
  };

  drawRun = tick;
  bool failed = false, damaged = false, trouble = false;
  std::size_t nextNote = 0;
  std::int64_t skipped = 0;
  const auto sayNotes = [&](std::size_t before) {
    for (; nextNote < walk.notes.size() && walk.notes[nextNote].before <= before; ++nextNote) {
      const WalkNote& note = walk.notes[nextNote];
      Say(StyledLine(note.path, note.reason));
      if (note.failure) {
        failed = trouble = true;
      } else {
        ++skipped;
      }
    }
  };
  RunSummary summary;
  const auto finished = [&](std::size_t i) {
    sayNotes(i);
    FileOutcome& outcome = outcomes[i];
    for (const JobLine& line : outcome.lines) Say(line);
    if (check) {
      summary.Add(outcome.checked);
      if (outcome.checked == CheckResultKind::kTrouble) trouble = true;
      if (outcome.checked == CheckResultKind::kDamaged) damaged = true;
      if (!outcome.checkLine.empty()) {
        if (const int error = Print(outcome.checkLine)) {
          Say(StyledLine(DescribeUnprintedLine(error)));
          trouble = true;
        }
      }
    } else {
      summary.Add(outcome.result);
      if (outcome.result == FileResult::kFailed) failed = true;
      if (!outcome.copy.empty()) {
        if (const int error = Print(outcome.copy)) {
          Say(StyledLine(DescribeUnprintedCopy(outcome.copy, error)));
          failed = true;
        }
      }
      if (report) {
        for (const JobLine& line : outcome.lines) {
          if (line.kind != JobLine::Kind::kError) outcome.report.notes.push_back(line.bare);
        }
        *report << ReportJson(outcome.report) << "\n";
      }
    }
    deliveredBytes += std::max<std::int64_t>(0, inputs[i].size);
    delivered = i + 1;
    outcome = FileOutcome();
    if (delivered < count) tick();
  };
  RunJobs(count, pool, work, finished, tick);
  sayNotes(count);
  bar_.Clear();
  if (report) {
    report->flush();
    if (!*report) {
      Say(StyledLine(*options_.report, "no s'ha pogut escriure l'arxiu de l'informe"));
      failed = true;
    }
  }
  if (summarize && !options_.quiet) {
    Say(StyledLine(check ? summary.CheckLine(skipped) : summary.RepairLine(skipped)));
  }
  if (check) return trouble ? kCheckTrouble : damaged ? kCheckDamaged : kCheckHealthy;
  return failed ? kExitFailed : kExitOk;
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
      Say(StyledLine(refusal));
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
    Say(FailureLine("-", result.failure));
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
    if (!reason.empty()) Say(StyledLine("-", reason));
  }
  if (output) {
    if (const int error = Print(*output)) {
      Say(StyledLine(DescribeUnprintedCopy(*output, error)));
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
    const int share = AutoRepairOptions().analysisShare;
    RestoreControlScope scope(AnalysisOnBar(progress, share / 2, share));
    const AutoRepairResult automatic = AutoRepairFileToStream(
        SystemFiles(), Restorers(), name, STDOUT_FILENO, kStandardStream, progress);
    bar_.Clear();
    if (!automatic.result.ok) {
      Say(FailureLine(name, automatic.result.failure));
      return kExitFailed;
    }
    FileOutcome told;
    TellAutomatic(automatic, name, told);
    for (const JobLine& line : told.lines) Say(line);
    return kExitOk;
  }
  CountingFileApi files(SystemFiles());
  RestorationSummary summary;
  std::optional<RestoreControlScope> scope;
  if (restorer) scope.emplace(AnalysisOnBar(progress, 0, 100));
  const StreamResult result =
      restorer ? RestoreFileToStream(files, *restorer, name, STDOUT_FILENO, kStandardStream,
                                     &summary, progress)
               : RepairFileToStream(files, name, STDOUT_FILENO, kStandardStream, progress);
  bar_.Clear();
  if (!result.ok) {
    Say(FailureLine(name, result.failure));
    return kExitFailed;
  }
  Warn(files.counts(), name);
  if (restorer && !options_.quiet) {
    Say(StyledLine(name, restorer->DescribeRestoration(summary)));
    if (!DescribeRestorationFallback(summary).empty()) {
      Say(StyledLine(name, DescribeRestorationFallback(summary)));
    }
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
    err << StyledLine(TerminalOutputRefusal()) << "\n";
    return kExitUsage;
  }
  InstallBarEraser();
  // A reader that goes away shows up as EPIPE on a write, reported as any
  // other failure, instead of ending the process without a word.
  std::signal(SIGPIPE, SIG_IGN);
  Tool tool(options, out, err);
  const bool filter = options.files.size() == 1 && options.files[0] == "-";
  if (filter && !options.check) return tool.Filter();
  if (options.check || !options.toStandardOutput()) return tool.RunFiles();
  return tool.RepairToStandardOutput();
}

}  // namespace quelvara
