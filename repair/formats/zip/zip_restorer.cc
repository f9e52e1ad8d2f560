/*
 * Fits ZIP archives into the restorer interface by forwarding: RestoreZip rebuilds the bytes and
 * fills the summary, and the shared archive report turns that summary into text with ZipFormat()
 * as its description.
 */
#include "repair/formats/zip/zip_restorer.h"

#include "repair/formats/deflate/archive_report.h"
#include "repair/formats/zip/zip_directory.h"
#include "repair/formats/zip/zip_restore.h"

namespace quelvara {

bool ZipRestorer::Recognises(std::span<const std::uint8_t> head, std::int64_t size) const {
  // A ZIP with no entries is still a 22-byte end record, so 21 bytes are refused before the head
  // is looked at.
  return size >= 22 && zip::LooksLikeZip(head);
}

std::vector<std::uint8_t> ZipRestorer::Restore(const std::vector<std::uint8_t>& damaged,
                                               RestorationSummary* summary) const {
  return RestoreZip(damaged, summary);
}

std::string ZipRestorer::DescribeCheck(const RestorationSummary& summary) const {
  return archive::DescribeArchiveCheck(ZipFormat(), summary);
}

std::string ZipRestorer::DescribeRestoration(const RestorationSummary& summary) const {
  return archive::DescribeArchiveRestoration(ZipFormat(), summary);
}

std::string ZipRestorer::OptionHelp() const {
  return "      --zip         repara un arxiu ZIP (.zip, .jar, .docx, .odt, .epub)\n"
         "                     seguint-ne les entrades (CRC-32) i hi torna els CR genuïns\n";
}

}  // namespace quelvara
