// One file's repair or check, as a run's job: it runs on any thread, hears
// its progress through `report`, and gives back everything it has to say
// instead of printing it, so that the run prints each file's lines in the
// order of its inputs.
#ifndef QUELVARA_CLI_FILE_JOBS_H_
#define QUELVARA_CLI_FILE_JOBS_H_

#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/report_json.h"
#include "cli/run_summary.h"
#include "repair/plain/progress.h"
#include "repair/restoration/auto_repair.h"
#include "repair/restoration/restore_control.h"

namespace quelvara {

struct JobLine {
  enum class Kind {
    kError,    // the file failed
    kWarning,  // the copy lacks, or may lack, something
    kNote,     // what was done; -q hides it
  };
  Kind kind = Kind::kNote;
  std::string text;  // the whole line, program name included
  std::string bare;  // the sentence alone, for the report
};

struct FileOutcome {
  std::vector<JobLine> lines;
  // The repair's copy, printed on standard output; "" when there is none.
  std::string copy;
  // The check's line for standard output, "" when there is none.
  std::string checkLine;
  FileResult result = FileResult::kFailed;
  CheckResultKind checked = CheckResultKind::kTrouble;
  ReportEntry report;
};

// Repairs `input` into `copy` as `options` ask (the default repair, --plain
// or a format).
FileOutcome RepairOneFile(const Options& options, const std::string& input,
                          const std::string& copy, const ProgressReport& report);

// Checks `input` ("-": standard input) as --check does.
FileOutcome CheckOneFile(const Options& options, const std::string& input,
                         const ProgressReport& report);

// A restorer's walk (RestoreProgress), reported on `report` as the analysis
// phase in [start, end] of the job's bar. It never asks the walk to stop: a
// signal ends the whole process.
RestoreControl AnalysisOnBar(const ProgressReport& report, int start, int end);

// What the default repair's copy lacks or may lack, and what a restoration
// did, as lines about `name`.
void TellAutomatic(const AutoRepairResult& automatic, const std::string& name, FileOutcome& out);

// A line about `subject` of the given kind.
JobLine MakeLine(JobLine::Kind kind, const std::string& subject, const std::string& sentence);

}  // namespace quelvara

#endif  // QUELVARA_CLI_FILE_JOBS_H_
