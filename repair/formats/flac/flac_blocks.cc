/*
 * Judges restored bytes against the layout of FLAC metadata blocks, so that a wrong choice of CRs
 * shows up as a bad range, length or order. The two functions that return a wanted length take a
 * growing prefix: an answer above its size asks for more bytes, one equal to it says the prefix is
 * whole, and 0 refuses it. The decoding functions check no sizes themselves, so they need a prefix
 * already found whole.
 */
#include "repair/formats/flac/flac_blocks.h"

namespace quelvara::flac {
namespace {

std::uint32_t Be32(const std::uint8_t* b) {
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

std::uint32_t Le32(const std::uint8_t* b) {
  return std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) |
         (std::uint32_t{b[3]} << 24);
}

std::uint64_t Be64(const std::uint8_t* b) { return (std::uint64_t{Be32(b)} << 32) | Be32(b + 4); }

bool StreamInfoFits(const std::vector<std::uint8_t>& b) {
  if (b.size() != 34) return false;
  const std::uint32_t minBlock = (std::uint32_t{b[0]} << 8) | b[1];
  const std::uint32_t maxBlock = (std::uint32_t{b[2]} << 8) | b[3];
  const std::uint32_t minFrame = (std::uint32_t{b[4]} << 16) | (std::uint32_t{b[5]} << 8) | b[6];
  const std::uint32_t maxFrame = (std::uint32_t{b[7]} << 16) | (std::uint32_t{b[8]} << 8) | b[9];
  // The rate is 20 bits wide and ends in the upper half of b[12]; the sample width, stored less
  // one, straddles b[12] and b[13]. Bytes 0A C4 42 F0 give 44100 and 16.
  const std::uint32_t rate = (std::uint32_t{b[10]} << 12) | (std::uint32_t{b[11]} << 4) | (b[12] >> 4);
  const int bits = (((b[12] & 1) << 4) | (b[13] >> 4)) + 1;
  if (minBlock < 16 || maxBlock < minBlock) return false;
  // A frame size of 0 means unknown in FLAC, so it is not compared.
  if (minFrame != 0 && maxFrame != 0 && maxFrame < minFrame) return false;
  return rate > 0 && rate <= 655350 && bits >= 4;
}

bool SeekTableFits(const std::vector<std::uint8_t>& b) {
  if (b.size() % 18 != 0) return false;
  bool placeholders = false;
  std::uint64_t sample = 0, offset = 0;
  for (std::size_t at = 0; at < b.size(); at += 18) {
    const std::uint64_t s = Be64(b.data() + at), o = Be64(b.data() + at + 8);
    if (s == ~std::uint64_t{0}) {
      placeholders = true;
      continue;
    }
    if (placeholders) return false;  // placeholders come last
    // Sample numbers must rise strictly, while offsets may repeat. The first point has nothing
    // before it to compare with.
    if (at > 0 && (s <= sample || o < offset)) return false;
    sample = s;
    offset = o;
  }
  return true;
}

// Walks the vendor string, the count and that many comments, whose lengths are little-endian,
// unlike the rest of FLAC. `at` never passes the end, so `b.size() - at` cannot wrap, and a
// garbled count stops at the first comment that does not fit.
bool VorbisCommentFits(const std::vector<std::uint8_t>& b) {
  std::size_t at = 0;
  auto field = [&](bool needsEquals) {
    if (b.size() - at < 4) return false;
    const std::uint32_t n = Le32(b.data() + at);
    at += 4;
    if (n > b.size() - at) return false;
    if (needsEquals) {
      bool equals = false;
      for (std::size_t i = at; i < at + n && !equals; ++i) equals = b[i] == '=';
      if (!equals) return false;
    }
    at += n;
    return true;
  };
  if (!field(false)) return false;
  if (b.size() - at < 4) return false;
  const std::uint32_t count = Le32(b.data() + at);
  at += 4;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!field(true)) return false;
  }
  return at == b.size();
}

}  // namespace

std::size_t BlockHeaderWant(const std::vector<std::uint8_t>& b) {
  if (!b.empty() && (b[0] & 0x7F) == 127) return 0;
  return kBlockHeaderSize;
}

BlockHeader DecodeBlockHeader(const std::vector<std::uint8_t>& b) {
  BlockHeader h;
  h.last = (b[0] & 0x80) != 0;
  h.type = b[0] & 0x7F;
  h.length = (std::size_t{b[1]} << 16) | (std::size_t{b[2]} << 8) | b[3];
  return h;
}

bool BlockFits(int type, const std::vector<std::uint8_t>& body) {
  switch (type) {
    case kStreamInfo:
      return StreamInfoFits(body);
    case kPadding:
      for (std::uint8_t x : body) {
        if (x != 0) return false;
      }
      return true;
    case kApplication:
      return body.size() >= 4;
    case kSeekTable:
      return SeekTableFits(body);
    case kVorbisComment:
      return VorbisCommentFits(body);
    default:
      // Cue sheets, pictures and unknown types pass unjudged here.
      return true;
  }
}

std::size_t PictureFieldsWant(const std::vector<std::uint8_t>& f, std::size_t blockLength) {
  // type, MIME length, MIME, description length, description, width,
  // height, depth, colours, picture length.
  std::size_t need = 8;
  if (f.size() >= 4 && Be32(f.data()) > 20) return 0;
  if (f.size() < need) return need;
  const std::size_t mime = Be32(f.data() + 4);
  // Bounding each length before adding it keeps a garbled one from asking for a huge prefix.
  if (mime > blockLength) return 0;
  need += mime + 4;
  if (f.size() < need) return need;
  const std::size_t description = Be32(f.data() + need - 4);
  if (description > blockLength) return 0;
  // The 20 bytes are the five numbers after the description. With a 9-byte MIME type and no
  // description, need goes 8, 21, 41, and a block of 1041 bytes must then declare a picture of
  // 1000.
  need += description + 20;
  if (need > blockLength) return 0;
  if (f.size() < need) return need;
  if (Be32(f.data() + need - 4) != blockLength - need) return 0;
  return need;
}

std::string PictureMime(const std::vector<std::uint8_t>& f) {
  const std::size_t mime = Be32(f.data() + 4);
  return std::string(f.begin() + 8, f.begin() + 8 + static_cast<long>(mime));
}

std::size_t PictureLength(const std::vector<std::uint8_t>& f) { return Be32(f.data() + f.size() - 4); }

}  // namespace quelvara::flac
