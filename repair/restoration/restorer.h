// A format-aware restoration, as the whole-file job and its callers see it:
// the bytes of one file of the format in, the restored bytes and a
// RestorationSummary out. Each format lives in a folder of its own beside
// repair/formats/mp3/ and is listed once in restorer_registry.cc; nothing above the
// registry names a format.
#ifndef QUELVARA_REPAIR_RESTORATION_RESTORER_H_
#define QUELVARA_REPAIR_RESTORATION_RESTORER_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "repair/restoration/restoration_summary.h"

namespace quelvara {

// Bytes from the start of a file that Recognises() gets to see (fewer when
// the file is shorter).
constexpr std::size_t kRecognitionHead = 64 * 1024;

class Restorer {
 public:
  virtual ~Restorer() = default;

  // Short lower-case name: the summary's format, the key of the check's JSON
  // and the command line's option ("mp3" for --mp3).
  virtual std::string_view name() const = 0;

  // Whether a file of `size` bytes that begins with `head` may be of this
  // format and worth restoring as such. Reads nothing else.
  virtual bool Recognises(std::span<const std::uint8_t> head, std::int64_t size) const = 0;

  // The whole restoration in memory. Fills in every field of `*summary`
  // (never null), format included. Never fails: where the format's
  // structure is not found, the output is the plain repair's.
  virtual std::vector<std::uint8_t> Restore(const std::vector<std::uint8_t>& damaged,
                                            RestorationSummary* summary) const = 0;

  // Catalan texts for the tool and the window. What a restoration would do,
  // as a clause that follows a check's verdict ("com a MP3, ..."):
  virtual std::string DescribeCheck(const RestorationSummary& summary) const = 0;
  // What a restoration did, after it wrote its copy:
  virtual std::string DescribeRestoration(const RestorationSummary& summary) const = 0;
  // The command line's --help entry for the option "--" + name(), option
  // included, one or more whole lines.
  virtual std::string OptionHelp() const = 0;
};

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_RESTORATION_RESTORER_H_
