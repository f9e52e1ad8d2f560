/*
 * Puts the gzip restoration behind the Restorer interface: a look at the head decides recognition,
 * RestoreGzip does the work, and the shared archive code words both reports from GzipFormat and
 * the summary.
 */
#include "repair/formats/gzip/gzip_restorer.h"

#include "repair/formats/deflate/archive_report.h"
#include "repair/formats/gzip/gzip_header.h"
#include "repair/formats/gzip/gzip_restore.h"

namespace quelvara {

bool GzipRestorer::Recognises(std::span<const std::uint8_t> head, std::int64_t size) const {
  // A gzip header takes at least 10 bytes and the CRC-32 and ISIZE trailer 8, so no whole member
  // is shorter than 18.
  return size >= 18 && gzip::LooksLikeGzip(head);
}

std::vector<std::uint8_t> GzipRestorer::Restore(const std::vector<std::uint8_t>& damaged,
                                                RestorationSummary* summary) const {
  return RestoreGzip(damaged, summary);
}

std::string GzipRestorer::DescribeCheck(const RestorationSummary& summary) const {
  return archive::DescribeArchiveCheck(GzipFormat(), summary);
}

std::string GzipRestorer::DescribeRestoration(const RestorationSummary& summary) const {
  return archive::DescribeArchiveRestoration(GzipFormat(), summary);
}

std::string GzipRestorer::OptionHelp() const {
  return "      --gzip        repara un arxiu gzip (.gz, .tgz) seguint-ne els membres\n"
         "                     (deflate, CRC-32 i mida) i hi torna els CR genuïns\n";
}

}  // namespace quelvara
