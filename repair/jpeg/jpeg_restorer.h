// JPEG pictures as a Restorer: a file of its own restored by RestoreJpeg
// (jpeg_restore.h) and reported as one picture.
#ifndef QUELVARA_REPAIR_JPEG_JPEG_RESTORER_H_
#define QUELVARA_REPAIR_JPEG_JPEG_RESTORER_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "repair/restoration_summary.h"
#include "repair/restorer.h"

namespace quelvara {

class JpegRestorer : public Restorer {
 public:
  std::string_view name() const override { return "jpeg"; }
  bool Recognises(std::span<const std::uint8_t> head, std::int64_t size) const override;
  std::vector<std::uint8_t> Restore(const std::vector<std::uint8_t>& damaged,
                                    RestorationSummary* summary) const override;
  std::string DescribeCheck(const RestorationSummary& summary) const override;
  std::string DescribeRestoration(const RestorationSummary& summary) const override;
  std::string OptionHelp() const override;
};

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_JPEG_JPEG_RESTORER_H_
