// The --report line of one repaired file: a JSON object on one line.
//   {"file":"a/tema.mp3","copy":"a/tema-fix.mp3","result":"guessed",
//    "damage":"left_alone","evidence":"structure","crs_restored":3,
//    "crs_maybe_lost":0,"parts":{"audio_frames":{"certain":120,"guessed":1}},
//    "notes":["s'hi han tornat 3 CR genuïns (...)"]}
// A failed file has "copy":null, "result":"failed" and "error".
#ifndef QUELVARA_CLI_REPORT_JSON_H_
#define QUELVARA_CLI_REPORT_JSON_H_

#include <cstdint>
#include <string>
#include <vector>

#include "cli/run_summary.h"

namespace quelvara {

struct ReportPart {
  std::string kind;  // the restorer's key ("audio_frames")
  std::int64_t certain = 0;
  std::int64_t guessed = 0;
};

struct ReportEntry {
  std::string file;
  std::string copy;  // "" when there is none
  FileResult result = FileResult::kFailed;
  std::string damage = "none";    // "doubled", "left_alone", "undecided", "none"
  std::string evidence = "none";  // "structure", "statistics", "none"
  std::int64_t crsRestored = 0;
  std::int64_t crsMaybeLost = 0;
  std::vector<ReportPart> parts;
  std::vector<std::string> notes;  // the lines said about the file, without its name
  std::string error;
};

std::string ReportJson(const ReportEntry& entry);

}  // namespace quelvara

#endif  // QUELVARA_CLI_REPORT_JSON_H_
