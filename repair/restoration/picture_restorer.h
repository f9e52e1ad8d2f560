// Each standalone picture format (PNG, JPEG) as a Restorer.
#ifndef QUELVARA_REPAIR_RESTORATION_PICTURE_RESTORER_H_
#define QUELVARA_REPAIR_RESTORATION_PICTURE_RESTORER_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "repair/restoration/picture_restoration.h"
#include "repair/restoration/restoration_summary.h"
#include "repair/restoration/restorer.h"

namespace quelvara {

// A standalone picture format as a Restorer: recognised by `looksLike` on
// the head, restored by `restore` with no count of genuine CRs given, and
// reported as picture_summary.h says. Each picture format makes one.
class PictureRestorer : public Restorer {
 public:
  struct Format {
    std::string_view name;  // "png": the summary's format and the option
    std::string_view kind;  // "PNG": the format in the texts
    std::string_view partKind;  // "chunks": the summary's kind of part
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

#endif  // QUELVARA_REPAIR_RESTORATION_PICTURE_RESTORER_H_
