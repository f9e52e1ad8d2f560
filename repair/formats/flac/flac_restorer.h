// FLAC files as a Restorer: recognised by the stream marker at the start
// (or after an ID3v2 tag), restored by RestoreFlac (flac_restore.h) with the
// picture restorers it is given.
#ifndef QUELVARA_REPAIR_FORMATS_FLAC_FLAC_RESTORER_H_
#define QUELVARA_REPAIR_FORMATS_FLAC_FLAC_RESTORER_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "repair/formats/flac/flac_restore.h"
#include "repair/restoration/restorer.h"

namespace quelvara {

class FlacRestorer : public Restorer {
 public:
  explicit FlacRestorer(FlacRestoreHooks hooks = {}) : hooks_(hooks) {}

  std::string_view name() const override { return "flac"; }
  bool Recognises(std::span<const std::uint8_t> head, std::int64_t size) const override;
  std::vector<std::uint8_t> Restore(const std::vector<std::uint8_t>& damaged,
                                    RestorationSummary* summary) const override;
  std::string DescribeCheck(const RestorationSummary& summary) const override;
  std::string DescribeRestoration(const RestorationSummary& summary) const override;
  std::string OptionHelp() const override;

 private:
  FlacRestoreHooks hooks_;
};

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_FORMATS_FLAC_FLAC_RESTORER_H_
