// PNG pictures as a Restorer: a file of its own, damaged like any other,
// restored by RestorePng (png_restore.h) and reported as one picture.
#ifndef QUELVARA_REPAIR_PNG_PNG_RESTORER_H_
#define QUELVARA_REPAIR_PNG_PNG_RESTORER_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "repair/restoration_summary.h"
#include "repair/restorer.h"

namespace quelvara {

class PngRestorer : public Restorer {
 public:
  std::string_view name() const override { return "png"; }
  bool Recognises(std::span<const std::uint8_t> head, std::int64_t size) const override;
  std::vector<std::uint8_t> Restore(const std::vector<std::uint8_t>& damaged,
                                    RestorationSummary* summary) const override;
  std::string DescribeCheck(const RestorationSummary& summary) const override;
  std::string DescribeRestoration(const RestorationSummary& summary) const override;
  std::string OptionHelp() const override;
};

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_PNG_PNG_RESTORER_H_
