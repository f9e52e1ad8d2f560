/*
 * Appends each member to one string in a fixed order, passing paths, notes and errors through
 * JsonString for quoting.
 */
#include "cli/report_json.h"

#include "cli/check_report.h"

namespace quelvara {

std::string ReportJson(const ReportEntry& e) {
  const auto n = [](std::int64_t value) { return std::to_string(value); };
  std::string json = "{\"file\":" + JsonString(e.file) +
                     ",\"copy\":" + (e.copy.empty() ? std::string("null") : JsonString(e.copy)) +
                     ",\"result\":\"" + FileResultKey(e.result) + "\"";
  // A failed entry closes here, so its object carries no damage, counts, parts or notes.
  if (e.result == FileResult::kFailed) {
    return json + ",\"error\":" + JsonString(e.error) + "}";
  }
  // Damage and evidence go in unescaped, so they must stay plain keys without quotes or
  // backslashes.
  json += ",\"damage\":\"" + e.damage + "\",\"evidence\":\"" + e.evidence +
          "\",\"crs_restored\":" + n(e.crsRestored) + ",\"crs_maybe_lost\":" + n(e.crsMaybeLost) +
          ",\"parts\":{";
  for (std::size_t i = 0; i < e.parts.size(); ++i) {
    json += (i ? "," : "") + JsonString(e.parts[i].kind) + ":{\"certain\":" +
            n(e.parts[i].certain) + ",\"guessed\":" + n(e.parts[i].guessed) + "}";
  }
  json += "},\"notes\":[";
  for (std::size_t i = 0; i < e.notes.size(); ++i) {
    json += (i ? "," : "") + JsonString(e.notes[i]);
  }
  return json + "]}";
}

}  // namespace quelvara
