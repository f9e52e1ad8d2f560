/*
 * Walks the marker segments in order after the opening FF D8, feeding each payload to one
 * JpegTables, so a scan is decoded with the tables and frame in force when it is reached. A frame
 * header makes the PictureBlocks that later scans decode into. Each scan's end is found first,
 * then its MCUs are decoded with no CR LF pairs to choose, and it is committed before the walk
 * goes on.
 */
#include "repair/formats/jpeg/picture_check.h"

#include <memory>

#include "repair/formats/jpeg/jpeg_tables.h"
#include "repair/formats/jpeg/scan_decoder.h"
#include "repair/restoration/restore_control.h"

namespace quelvara::jpeg {

PictureCheck CheckPicture(std::span<const std::uint8_t> d, std::int64_t maxBlocks, bool keepCoefficients) {
  if (d.size() < 4 || d[0] != 0xFF || d[1] != 0xD8) return PictureCheck::kBroken;
  JpegTables tables;
  std::unique_ptr<PictureBlocks> blocks;
  std::size_t at = 2;
  while (at + 1 < d.size()) {
    if (d[at] != 0xFF) return PictureCheck::kBroken;
    const std::uint8_t marker = d[at + 1];
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    if (marker == 0xD9) return PictureCheck::kSound;
    if (marker == 0x00 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) return PictureCheck::kBroken;
    if (marker == 0x01) {
      at += 2;
      continue;
    }
    if (at + 3 >= d.size()) return PictureCheck::kBroken;
    // The length counts its own two bytes, so below 2 would wrap the payload size: 00 04 means two
    // bytes of payload.
    const std::size_t len = (std::size_t{d[at + 2]} << 8) | d[at + 3];
    if (len < 2 || at + 2 + len > d.size()) return PictureCheck::kBroken;
    if (!tables.Apply(marker, d.subspan(at + 4, len - 2))) return PictureCheck::kBroken;
    at += 2 + len;
    // C4, C8 and CC lie among the frame markers but start no frame.
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      if (!tables.frame().decodable) return PictureCheck::kNotDecodable;
      if (PictureBlocks::CountBlocks(tables.frame()) > maxBlocks) return PictureCheck::kNotDecodable;
      blocks = std::make_unique<PictureBlocks>(tables.frame(), keepCoefficients);
    }
    if (marker != 0xDA) continue;
    if (!blocks || !tables.ScanDecodable()) return PictureCheck::kNotDecodable;
    std::size_t end = at;
    while (end + 1 < d.size() &&
           !(d[end] == 0xFF && d[end + 1] != 0x00 && d[end + 1] != 0xFF && !(d[end + 1] >= 0xD0 && d[end + 1] <= 0xD7))) {
      ++end;
    }
    if (end + 1 >= d.size()) return PictureCheck::kBroken;
    ScanBytes bytes{d, at, end, {}};
    ScanDecoder dec(tables, *blocks, bytes);
    DecoderState s = dec.Start();
    std::int64_t n = 0;
    while (s.mcu < dec.mcus()) {
      if (++n % 4096 == 0) RestoreCheckpoint();
      if (dec.Mcu(s, {}, nullptr, nullptr) != Outcome::kOk) return PictureCheck::kBroken;
    }
    // Reaching the MCU count is not enough: the decoder must also accept where it stopped.
    if (!dec.Finish(s)) return PictureCheck::kBroken;
    blocks->CommitScan(tables.scan());
    at = end;
  }
  return PictureCheck::kBroken;
}

}  // namespace quelvara::jpeg
