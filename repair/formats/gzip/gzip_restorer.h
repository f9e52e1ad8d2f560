// gzip files as a Restorer: recognised by the first member's magic and
// method bytes, restored by RestoreGzip (gzip_restore.h).
#ifndef QUELVARA_REPAIR_FORMATS_GZIP_GZIP_RESTORER_H_
#define QUELVARA_REPAIR_FORMATS_GZIP_GZIP_RESTORER_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "repair/restoration/restorer.h"

namespace quelvara {

class GzipRestorer : public Restorer {
 public:
  std::string_view name() const override { return "gzip"; }
  bool Recognises(std::span<const std::uint8_t> head, std::int64_t size) const override;
  std::vector<std::uint8_t> Restore(const std::vector<std::uint8_t>& damaged,
                                    RestorationSummary* summary) const override;
  std::string DescribeCheck(const RestorationSummary& summary) const override;
  std::string DescribeRestoration(const RestorationSummary& summary) const override;
  std::string OptionHelp() const override;
};

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_FORMATS_GZIP_GZIP_RESTORER_H_
