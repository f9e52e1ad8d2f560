// The summary and the Catalan texts of a restoration whose units (Ogg
// pages, FLAC metadata blocks and frames) each carry their own length or
// CRC: shared by the restorers of those formats.
#ifndef QUELVARA_REPAIR_FORMATS_OGG_UNIT_SUMMARY_H_
#define QUELVARA_REPAIR_FORMATS_OGG_UNIT_SUMMARY_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "repair/restoration/restoration_summary.h"

namespace quelvara::media {

// A kind of part and its words in the texts.
struct PartWords {
  std::string_view kind;      // "pages"
  std::string_view singular;  // "pàgina"
  std::string_view plural;    // "pàgines"
};

// Fills in the sizes and counts of `summary` from the input and the copy,
// and the damage kind the walk proves: left alone when a unit settled by a
// check kept a genuine CR (`provedLeftAlone`), doubled when every unit is
// certain, no CR came back and the input has CR CR LF runs.
void FinishUnitSummary(std::span<const std::uint8_t> damaged, std::int64_t outputSize,
                       bool provedLeftAlone, RestorationSummary& summary);

// Bytes from `at` on, after the last unit that fits (one cut short, or no
// stream at all): appended to `out` with the plain repair, and counted as
// one lost stretch, a guess whatever they hold. Nothing when at is the end.
void AppendLostTail(std::span<const std::uint8_t> damaged, std::size_t at,
                    std::vector<std::uint8_t>& out, RestorationSummary& summary);

// Replaces `summary` by the plain repair's (one lost stretch) and returns
// that repair, for a walk that gave up.
std::vector<std::uint8_t> FallBackToPlain(std::span<const std::uint8_t> damaged,
                                          std::string_view format, std::string_view reason,
                                          FallbackCause cause, RestorationSummary& summary);

// "com a Ogg, s'hi tornarien 3 CR genuïns (120 pàgines: ...)".
std::string DescribeUnitsCheck(std::string_view kindName, std::span<const PartWords> words,
                               const RestorationSummary& summary);
// "s'hi han tornat 3 CR genuïns (120 pàgines: ...)".
std::string DescribeUnitsRestoration(std::string_view kindName, std::span<const PartWords> words,
                                     const RestorationSummary& summary);

}  // namespace quelvara::media

#endif  // QUELVARA_REPAIR_FORMATS_OGG_UNIT_SUMMARY_H_
