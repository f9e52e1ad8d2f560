// What the picture restorers (PNG, JPEG) report, in the format-neutral
// summary and in Catalan: a standalone picture is one picture whose parts
// (chunks, segments, entropy-coded stretches) are each certain or guessed.
#ifndef QUELVARA_REPAIR_RESTORATION_PICTURE_SUMMARY_H_
#define QUELVARA_REPAIR_RESTORATION_PICTURE_SUMMARY_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <cstddef>
#include <span>

#include "repair/restoration/picture_restoration.h"
#include "repair/restoration/restoration_summary.h"
#include "repair/restoration/restorer.h"

namespace quelvara {

// The summary of the standalone picture `damaged` restored as `restored`.
RestorationSummary SummarizePicture(std::string_view format, const PictureRestoration& restored,
                                    const std::vector<std::uint8_t>& damaged);

// Catalan texts; `kind` names the format ("PNG") and `option` its option
// ("png" for --png).
std::string DescribePictureCheck(std::string_view kind, std::string_view option,
                                 const RestorationSummary& summary);
std::string DescribePictureRestoration(std::string_view kind, const RestorationSummary& summary);

// A standalone picture format as a Restorer: recognised by `looksLike` on
// the head, restored by `restore` with no count of genuine CRs given, and
// reported as above. Each picture format makes one.
class PictureRestorer : public Restorer {
 public:
  struct Format {
    std::string_view name;  // "png": the summary's format and the option
    std::string_view kind;  // "PNG": the format in the texts
    bool (*looksLike)(std::span<const std::uint8_t> head);
    PictureRestoration (*restore)(std::span<const std::uint8_t> damaged, std::int64_t genuineCrs);
    std::string_view optionHelp;  // the --help entry, whole lines
  };
  explicit PictureRestorer(const Format& format) : format_(format) {}

  std::string_view name() const override { return format_.name; }
  bool Recognises(std::span<const std::uint8_t> head, std::int64_t size) const override;
  std::vector<std::uint8_t> Restore(const std::vector<std::uint8_t>& damaged,
                                    RestorationSummary* summary) const override;
  std::string DescribeCheck(const RestorationSummary& summary) const override;
  std::string DescribeRestoration(const RestorationSummary& summary) const override;
  std::string OptionHelp() const override { return std::string(format_.optionHelp); }

 private:
  Format format_;
};

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_RESTORATION_PICTURE_SUMMARY_H_
