// What the walk knows of FLAC metadata blocks: the header of each (type,
// last flag, length), whether a block's restored bytes are well formed for
// its type (the checks that tell one placement of genuine CRs from another:
// STREAMINFO's ranges, the lengths of VORBIS_COMMENT's text fields, the
// order of SEEKTABLE's points, PADDING's zeros), and the fields of a PICTURE
// block before its picture.
#ifndef QUELVARA_REPAIR_FORMATS_FLAC_FLAC_BLOCKS_H_
#define QUELVARA_REPAIR_FORMATS_FLAC_FLAC_BLOCKS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quelvara::flac {

enum BlockType : int {
  kStreamInfo = 0,
  kPadding = 1,
  kApplication = 2,
  kSeekTable = 3,
  kVorbisComment = 4,
  kCueSheet = 5,
  kPicture = 6,
};

constexpr std::size_t kBlockHeaderSize = 4;

// The restored length a block header needs (4), or 0 for a type no block
// has (127).
std::size_t BlockHeaderWant(const std::vector<std::uint8_t>& bytes);

struct BlockHeader {
  bool last = false;
  int type = 0;
  std::size_t length = 0;
};
BlockHeader DecodeBlockHeader(const std::vector<std::uint8_t>& bytes);

// Whether `body` is a well-formed block of `type`.
bool BlockFits(int type, const std::vector<std::uint8_t>& body);

// The restored length of a PICTURE block's fields up to its picture, judged
// on their first bytes, for a block of `blockLength` bytes; 0 when they
// cannot begin such a block.
std::size_t PictureFieldsWant(const std::vector<std::uint8_t>& fields, std::size_t blockLength);

// The MIME type and picture length the whole fields declare.
std::string PictureMime(const std::vector<std::uint8_t>& fields);
std::size_t PictureLength(const std::vector<std::uint8_t>& fields);

}  // namespace quelvara::flac

#endif  // QUELVARA_REPAIR_FORMATS_FLAC_FLAC_BLOCKS_H_
