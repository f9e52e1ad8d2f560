/*
 * Plugs the Ogg page walk into the restorer interface: recognition and restoration go straight to
 * the functions of ogg_restore.h, and the Catalan reports are built by the shared unit summary
 * code from the tallies the restoration left in the summary.
 */
#include "repair/formats/ogg/ogg_restorer.h"

#include "repair/formats/ogg/ogg_restore.h"
#include "repair/formats/ogg/unit_summary.h"

namespace quelvara {
namespace {

constexpr media::PartWords kWords[] = {{kOggPages, "pàgina", "pàgines"}};

}  // namespace

bool OggRestorer::Recognises(std::span<const std::uint8_t> head, std::int64_t size) const {
  // Only the capture pattern is tested, so a recognised input can still end in the plain repair.
  return size > 0 && LooksLikeOgg(head);
}

std::vector<std::uint8_t> OggRestorer::Restore(const std::vector<std::uint8_t>& damaged,
                                               RestorationSummary* summary) const {
  return RestoreOgg(damaged, summary);
}

std::string OggRestorer::DescribeCheck(const RestorationSummary& summary) const {
  return media::DescribeUnitsCheck("Ogg", kWords, summary);
}

std::string OggRestorer::DescribeRestoration(const RestorationSummary& summary) const {
  return media::DescribeUnitsRestoration("Ogg", kWords, summary);
}

std::string OggRestorer::OptionHelp() const {
  return "      --ogg         repara un flux Ogg (Vorbis, Opus) seguint-ne les pàgines\n"
         "                     (llargada i CRC de cadascuna) i hi torna els CR genuïns\n";
}

}  // namespace quelvara
