#include "repair/mp3/mp3_restorer.h"

#include "repair/mp3/mp3_texts.h"

namespace quelvara {

bool Mp3Restorer::Recognises(std::span<const std::uint8_t>, std::int64_t size) const {
  return size > 0;
}

std::vector<std::uint8_t> Mp3Restorer::Restore(const std::vector<std::uint8_t>& damaged,
                                               RestorationSummary* summary) const {
  Mp3RepairSummary local;
  Mp3RepairSummary& mp3 = detail_ ? *detail_ : local;
  std::vector<std::uint8_t> restored = RepairMp3Bytes(damaged, hooks_, summary, &mp3);
  return restored;
}

std::string Mp3Restorer::DescribeCheck(const RestorationSummary& summary) const {
  return DescribeMp3Check(summary);
}

std::string Mp3Restorer::DescribeRestoration(const RestorationSummary& summary) const {
  return DescribeMp3Restoration(summary);
}

std::string Mp3Restorer::OptionHelp() const { return Mp3OptionHelp(); }

}  // namespace quelvara
