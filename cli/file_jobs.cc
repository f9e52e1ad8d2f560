/*
 * Runs one file's job, a repair or a check, and gathers what came of it in a FileOutcome: lines to
 * show, a report entry and a result. A repair takes one of three routes: automatic, a restorer
 * named by the format option, or plain. Damage is judged first from the counts of line ends; a
 * structural finding, taken afterwards, may overwrite that judgement, so the order of the two
 * steps matters. A check counts first too, and walks the file's structure when the counts leave a
 * question open. Both split one progress bar among their stages.
 */
#include "cli/file_jobs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "cli/check_report.h"
#include "cli/message_style.h"
#include "repair/files/buffered_file_api.h"
#include "repair/files/pipelined_file_api.h"
#include "repair/files/messages.h"
#include "repair/files/posix_file_api.h"
#include "repair/plain/damage_check.h"
#include "repair/plain/repair_job.h"
#include "repair/restoration/auto_repair.h"
#include "repair/restoration/restoration_job.h"
#include "repair/restoration/restore_control.h"
#include "repair/restoration/restorer_registry.h"

namespace quelvara {
namespace {

// Puts the failure both among the lines and in the report. It does not end the job: RepairOneFile
// returns right after it, while CheckOneFile goes on, so that a JSON line can still carry the
// failure.
void Failed(FileOutcome& out, const std::string& input, const FileFailure& failure) {
  JobLine line;
  line.kind = JobLine::Kind::kError;
  line.text = FailureLine(input, failure);
  // Keeps what follows the quoted name. The mark `»` takes two bytes in UTF-8 and the colon and
  // space two more, hence 4; the line must hold that mark.
  line.bare = line.text.substr(line.text.find("»: ") + 4);
  out.lines.push_back(line);
  out.result = FileResult::kFailed;
  out.report.error = line.bare;
}

// The damage and its evidence by the counts alone.
void DamageByCounts(const DamageCounts& counts, const ByteSpread* spread, ReportEntry& entry) {
  // A verdict that shows no damage leaves the entry as it was. Without a spread, damage that is
  // not exact is told as undecided.
  const DamageVerdict verdict = JudgeDamage(counts);
  if (!LooksDamaged(verdict)) return;
  if (verdict == DamageVerdict::kDamagedExact) {
    entry.damage = "doubled";
    entry.evidence = "statistics";
  } else if (spread && ReadStatistics(counts, *spread) == StatisticsShow::kLeftAlone) {
    entry.damage = "left_alone";
    entry.evidence = "statistics";
  } else {
    entry.damage = "undecided";
  }
}

// Call it after DamageByCounts: what the structure proved replaces the damage and evidence set
// from the counts.
void TakeSummary(const RestorationSummary& summary, ReportEntry& entry) {
  entry.crsRestored = summary.crsRestored;
  for (const SummaryPart& part : summary.parts) {
    entry.parts.push_back({part.kind, part.tally.certain, part.tally.guessed});
  }
  // A walk that fell back, or whose evidence is not structural, proves nothing here, and the
  // judgement by counts stands.
  if (summary.recognised && !summary.fellBack && summary.evidence == DamageEvidence::kStructure &&
      (summary.damage == DamageKind::kLeftAlone || summary.damage == DamageKind::kDoubled)) {
    entry.damage = summary.damage == DamageKind::kLeftAlone ? "left_alone" : "doubled";
    entry.evidence = "structure";
  }
}

// An empty text means there is nothing to tell, and no line is added.
void Add(FileOutcome& out, JobLine::Kind kind, const std::string& input, const std::string& text) {
  if (!text.empty()) out.lines.push_back(MakeLine(kind, input, text));
}

}  // namespace

// A restorer's walk, reported as the analysis in [start, end] of the bar.
RestoreControl AnalysisOnBar(const ProgressReport& report, int start, int end) {
  RestoreControl control;
  if (report) {
    control.progress = [report, start, end](std::int64_t done, std::int64_t total) {
      const int percent = std::max(0, PercentOf(done, total));
      // Maps the walk's own percentage into its stretch of the bar: for 20 to 40, a walk half done
      // gives 20 + 20 * 50 / 100 = 30. The clamp to 0 keeps a negative percentage from drawing the
      // bar back before `start`.
      report(Progress{ProgressPhase::kAnalysing, done, total, start + (end - start) * percent / 100});
    };
  }
  return control;
}

// Adds the warning first, then the notes. The warning is about pairs whose CR the copy may lack,
// so it works on a copy of the counts from which the CRs given back are taken off.
void TellAutomatic(const AutoRepairResult& automatic, const std::string& name, FileOutcome& out) {
  DamageCounts lacking = automatic.counts;
  if (automatic.choice == AutoChoice::kRestoration) {
    // With 10 pairs in the input and 7 CRs restored, 3 are still lacking.
    lacking.crLf = std::max<std::int64_t>(0, lacking.crLf - automatic.summary.crsRestored);
  }
  // An input no format recognises that came back as it is keeps its pairs.
  if (automatic.copyEqualsInput) lacking.crLf = 0;
  // No warning when the restoration gave back the input unchanged, or when CRs were put back
  // instead of taken out.
  if ((automatic.choice != AutoChoice::kRestoration || !automatic.copyEqualsInput) &&
      !PutCrsBack(automatic)) {
    const std::string warning = HealthyInputWarning(name, lacking);
    if (!warning.empty()) {
      out.lines.push_back({JobLine::Kind::kWarning, StyledLine(warning),
                           warning.substr(warning.find("»: ") + 4)});
    }
  }
  Add(out, JobLine::Kind::kNote, name, DescribePlainReason(automatic));
  if (automatic.choice == AutoChoice::kRestoration && automatic.copyEqualsInput &&
      !LooksDamaged(JudgeDamage(automatic.counts))) {
    Add(out, JobLine::Kind::kNote, name, "no semblava malmès, i la còpia és igual que l'original");
  } else if (automatic.choice == AutoChoice::kRestoration) {
    Add(out, JobLine::Kind::kNote, name, DescribeAutomaticRestoration(automatic));
  }
}

JobLine MakeLine(JobLine::Kind kind, const std::string& subject, const std::string& sentence) {
  JobLine line;
  line.kind = kind;
  line.text = StyledLine(subject, sentence);
  line.bare = line.text.substr(line.text.find("»: ") + 4);
  return line;
}

// A restorer found for the format wins over the plain option; with neither, the automatic repair
// chooses. A failure returns at once, with its line and error already recorded.
FileOutcome RepairOneFile(const Options& options, const std::string& name,
                          const std::string& outputPath, const ProgressReport& report) {
  FileOutcome out;
  out.report.file = name;
  const std::shared_ptr<RepairState> state = NewRepairState();
  const Restorer* restorer =
      options.format.empty() ? nullptr : Restorers().FindByName(options.format);
  SafeOutputOptions outputOptions;
  outputOptions.regularFileOnly = options.output.has_value();
  outputOptions.keepTimes = options.keepDate;
  BufferedFileApi buffered(SystemFiles());
  if (!restorer && !options.plain) {
    const AutoRepairOptions autoOptions;
    const int share = autoOptions.analysisShare;
    // The walk gets the second half of the analysis share: a share of 40 would move the bar from
    // 20 to 40.
    RestoreControlScope scope(AnalysisOnBar(report, share / 2, share));
    // Large system calls made on threads of their own beside the job's
    // pass (--plain keeps one system call per chunk).
    PipelinedFileApi pipelined(SystemFiles());
    const AutoRepairResult automatic = AutoRepairFile(*state, pipelined, Restorers(), name,
                                                      outputPath, report, outputOptions, autoOptions);
    if (!automatic.result.ok) {
      Failed(out, name, automatic.result.failure);
      return out;
    }
    TellAutomatic(automatic, name, out);
    out.copy = automatic.result.outputPath;
    const std::int64_t lost = CrsMaybeLost(automatic);
    out.report.crsMaybeLost = lost;
    DamageByCounts(automatic.counts, &automatic.spread, out.report);
    if (automatic.restored) TakeSummary(automatic.summary, out.report);
    // The summary may describe a restoration that was worked out but not chosen. Its restored CRs
    // are not in the copy, so the report must not count them.
    if (automatic.choice != AutoChoice::kRestoration) out.report.crsRestored = 0;
    // The first case that fits decides: CRs that may be lost outweigh guessed parts, and exact is
    // what remains.
    if (!LooksDamaged(JudgeDamage(automatic.counts))) {
      out.result = FileResult::kNotDamaged;
    } else if (lost > 0) {
      out.result = FileResult::kMayLackCrs;
    } else if (automatic.choice == AutoChoice::kRestoration && automatic.summary.Guessed() > 0) {
      out.result = FileResult::kGuessed;
    } else {
      out.result = FileResult::kExact;
    }
  } else {
    // Counts the line ends as the restorer reads the input, which spares a pass of its own. The
    // plain route takes its counts from the repair's result.
    CountingFileApi files(restorer ? static_cast<FileApi&>(buffered) : SystemFiles());
    RestorationSummary summary;
    RepairResult result;
    if (restorer) {
      RestoreControlScope scope(AnalysisOnBar(report, 0, 40));
      result = RestoreFile(files, *restorer, name, outputPath, ShareOfBar(report, 40, 100),
                           &summary, outputOptions);
    } else {
      result = RepairFile(*state, SystemFiles(), name, outputPath, report, outputOptions);
    }
    if (!result.ok) {
      Failed(out, name, result.failure);
      return out;
    }
    const DamageCounts counts = restorer ? files.counts() : result.damage;
    // A restoration that gave every CR back left the copy as the input was.
    if (!restorer || summary.outputSize != summary.inputSize) {
      const std::string warning = HealthyInputWarning(name, counts);
      if (!warning.empty()) {
        out.lines.push_back({JobLine::Kind::kWarning, StyledLine(warning),
                             warning.substr(warning.find("»: ") + 4)});
      }
    }
    if (restorer) {
      Add(out, JobLine::Kind::kNote, name, restorer->DescribeRestoration(summary));
      Add(out, JobLine::Kind::kNote, name, DescribeRestorationFallback(summary));
    }
    out.copy = result.outputPath;
    // No spread was gathered on this route, so damage that is not exact stays undecided unless the
    // summary settles it below.
    DamageByCounts(counts, nullptr, out.report);
    if (restorer) TakeSummary(summary, out.report);
    const bool restored = restorer && summary.recognised && !summary.fellBack;
    if (!LooksDamaged(JudgeDamage(counts))) {
      out.result = FileResult::kNotDamaged;
    } else if (restored && summary.Guessed() > 0) {
      out.result = FileResult::kGuessed;
    } else if (restored || JudgeDamage(counts) == DamageVerdict::kDamagedExact) {
      out.result = FileResult::kExact;
    } else {
      out.result = FileResult::kMayLackCrs;
      // Nothing was restored in this case, so each CR LF counted in the input may have lost a
      // genuine CR.
      out.report.crsMaybeLost = counts.crLf;
    }
  }
  out.report.copy = out.copy;
  out.report.result = out.result;
  return out;
}

namespace {

// Whether a restorer would walk `name`: its head recognised, or a format
// asked for, and small enough to hold.
const Restorer* WouldAnalyze(const Options& options, const std::string& name) {
  if (name == "-") return nullptr;
  // A format asked for skips the look at the head and the size limit; CheckOneFile applies the
  // limit itself before it walks the file.
  if (!options.format.empty()) return Restorers().FindByName(options.format);
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer, and O_NOCTTY keeps a
  // terminal from becoming the controlling one.
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat info {};
  std::vector<std::uint8_t> head(kRecognitionHead);
  ssize_t got = -1;
  // Anything but a regular file within the limit leaves `got` at -1, and so yields no restorer.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= kAnalysisLimit) {
    got = ::pread(fd, head.data(), head.size(), 0);
  }
  ::close(fd);
  if (got < 0) return nullptr;
  // A file shorter than the head is cut to the bytes read, so that the zeros filling the buffer
  // are not taken for content.
  head.resize(static_cast<std::size_t>(got));
  return Restorers().FindByContent(head, info.st_size);
}

}  // namespace

FileOutcome CheckOneFile(const Options& options, const std::string& name,
                         const ProgressReport& report) {
  FileOutcome out;
  const Restorer* candidate = WouldAnalyze(options, name);
  // With a candidate, counting ends at 40 and leaves the rest of the bar to a walk; without one it
  // fills the bar.
  const int checkEnd = candidate ? 40 : 100;
  const ProgressReport checking = ShareOfBar(report, 0, checkEnd);
  const CheckResult result = name == "-" ? CheckOpenFile(SystemFiles(), STDIN_FILENO, name, checking)
                                         : CheckFile(SystemFiles(), name, checking);
  std::string failure;
  if (!result.ok) {
    out.checked = CheckResultKind::kTrouble;
    // No return here: the steps below test `result.ok`, and the JSON line still tells the failure.
    Failed(out, name, result.failure);
    failure = DescribeFailure(result.failure);
  } else {
    switch (JudgeDamage(result.counts)) {
      case DamageVerdict::kNothingToRepair: out.checked = CheckResultKind::kNothingToRepair; break;
      case DamageVerdict::kNotDamaged: out.checked = CheckResultKind::kNotDamaged; break;
      default: out.checked = CheckResultKind::kDamaged; break;
    }
  }
  bool damaged = result.ok && LooksDamaged(JudgeDamage(result.counts));
  const Restorer* restorer = nullptr;
  RestorationSummary summary;
  bool restorable = false;
  if (result.ok && name != "-" && !damaged && result.counts.lfWithoutCr > 0 &&
      options.format.empty()) {
    // Bare LFs: the structure may show that genuine CRs were taken out, as
    // the default repair would find.
    RestoreControlScope scope(AnalysisOnBar(report, checkEnd, 100));
    const AutoRepairResult automatic = AnalyzeAutomatically(SystemFiles(), Restorers(), name);
    if (automatic.result.ok && PutCrsBack(automatic)) {
      restorer = automatic.restorer;
      summary = automatic.summary;
      // Also keeps the second walk below from running, as this summary is already the one to tell.
      restorable = true;
      damaged = true;
      out.checked = CheckResultKind::kDamaged;
      // The check tells the CRs the copy would get back.
      summary.crsRestored = summary.crsPutBack;
    } else if (automatic.result.ok) {
      // A walk cut short by a bound leaves the verdict unproved: said as
      // the repair says it.
      Add(out, JobLine::Kind::kNote, name, DescribePlainReason(automatic));
    }
  }
  // Must stay after the search for taken-out CRs, which can still turn `checked` into damaged.
  if (options.quiet) return out;
  // For a file with pairs to take out, what a format-aware restoration
  // would give back; the line only says it of a damaged file.
  if (!restorable && candidate && result.ok && result.counts.crLf > 0 &&
      result.size <= kAnalysisLimit && (options.json || damaged)) {
    RestoreControlScope scope(AnalysisOnBar(report, checkEnd, 100));
    if (options.format.empty()) {
      restorable = AnalyzeFile(SystemFiles(), Restorers(), name, &restorer, &summary).ok;
    } else {
      restorer = candidate;
      restorable = AnalyzeFile(SystemFiles(), *restorer, name, &summary).ok;
    }
    // The analysis can succeed without recognising a format; `restorer` is used below just where
    // this holds.
    restorable = restorable && restorer && summary.recognised;
  }
  // Fills the bar even when a candidate was found but no walk was needed, which would leave it at
  // 40.
  if (report && result.ok) report(Progress{ProgressPhase::kAnalysing, result.size, result.size, 100});
  if (options.json) {
    std::string json = CheckJson(name, result, failure, restorable ? &summary : nullptr);
    if (restorable) {
      // Inserted before the last character, which must be the object's closing brace: `{"a":1}`
      // becomes `{"a":1,"name":...}`.
      json.insert(json.size() - 1, ",\"" + std::string(restorer->name()) + "\":" +
                                       RestorationJson(summary, restorer->DescribeCheck(summary)));
    }
    out.checkLine = json;
  } else if (result.ok) {
    const RestorationSummary* structure = restorable ? &summary : nullptr;
    std::string line = name + ": " + DescribeVerdict(result.counts, structure, &result.spread);
    // Each figure once: what the structure decided is in the verdict already.
    if (restorable && damaged && !VerdictUsesStructure(result.counts, structure)) {
      line += "; " + restorer->DescribeCheck(summary);
    }
    out.checkLine = line;
  }
  return out;
}

}  // namespace quelvara
