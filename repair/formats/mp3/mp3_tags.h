// The tags around and inside an MP3 stream: ID3v2 (v2.2, v2.3 with plain
// frame sizes, v2.4 with syncsafe ones), APEv2 and ID3v1. Each tag frame or
// item declares its size, so the genuine CRs of a tag are settled frame by
// frame: the frame sizes fix how many CRs each frame lost, and the choice
// of which of its pairs they were is certain only where no choice is left
// or the frame's content decides it (a picture's own structure, in an
// APIC frame, a chapter's or an APEv2 binary item; a compressed frame's
// zlib stream; the frames inside a chapter).
// Unsynchronisation never touches a CR or an LF: a tag or frame
// unsynchronised is walked over its resynchronised bytes, where v2.2 and
// v2.3 count their frame sizes.
//
// One file per kind of tag (id3v2_tag.cc, ape_tag.cc, id3v1_tag.cc), over
// the units of tag_units.h; what settles a frame's own content is in
// tag_pictures.h, compressed_tag_frames.h and id3v2_chapters.h.
#ifndef QUELVARA_REPAIR_FORMATS_MP3_MP3_TAGS_H_
#define QUELVARA_REPAIR_FORMATS_MP3_MP3_TAGS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "repair/formats/mp3/mp3_options.h"
#include "repair/formats/mp3/pair_set.h"
#include "repair/formats/mp3/search_budget.h"
#include "repair/restoration/restoration_summary.h"

namespace quelvara::mp3 {

struct Id3v2Header {
  int major = 0;
  std::size_t whole = 0;       // original bytes, header and footer included
  std::size_t framesFrom = 0;  // offset of the first frame from the tag start
  bool unsynchronised = false;
  bool footer = false;
};
std::optional<Id3v2Header> Id3v2At(const PairSet& pairs, std::size_t pos);

// An APEv2 header or footer at `pos`: `whole` is the tag's original size,
// header included when the tag has one.
struct ApeAt {
  bool isHeader = false;
  bool hasHeader = false;
  std::uint64_t whole = 0;
};
std::optional<ApeAt> ApeAtPos(const PairSet& pairs, std::size_t pos);
bool Id3v1At(const PairSet& pairs, std::size_t pos);

// Where an APEv2 tag that has only a footer may begin: each plain offset
// from which its items and footer (`whole` original bytes) end at the
// footer's end with no more CRs lost than pairs lie between, and where an
// item begins (or the footer itself, for a tag without items). Appends at
// most `limit` starts to `out`, nearest to the footer's original size
// first, and looks at no more than `*steps` offsets (less what it looked
// at).
struct ApeStart {
  std::size_t start = 0;
  std::uint64_t whole = 0;
};
void ApeFooterOnlyStarts(const PairSet& pairs, std::size_t footer, bool doubled, std::size_t limit,
                         std::size_t* steps, SearchBudget& budget, std::vector<ApeStart>& out);

struct TagTally {
  PartTally units;     // tag frames, items, ID3v1 tags
  PartTally pictures;
  // The sizes of the tag's frames or items tile it in one way only, with
  // exactly the CRs the tag lost: how many each one lost is settled by its
  // own size, even where which of its pairs lost them is a guess.
  bool sizesSettled = false;
  bool AnyGuessed() const { return units.guessed > 0 || pictures.guessed > 0; }
};

// Puts back `genuine` CRs in plain span [start, end) where no structure decides:
// certain when none or all of its pairs lost one, else a guess (the first
// ones). Returns whether it was certain.
bool SettleSpan(PairSet& pairs, std::size_t start, std::size_t end, std::size_t genuine);

// Each settles a tag whose plain span is [start, end) and which lost
// `genuine` CRs (the caller knows it from the tag's size), and counts its
// units in `tally`.
void SettleId3v2(PairSet& pairs, const Id3v2Header& tag, std::size_t start, std::size_t end,
                 std::size_t genuine, const Mp3RestoreHooks& hooks, SearchBudget& budget,
                 TagTally& tally);
void SettleApe(PairSet& pairs, std::size_t start, std::size_t end, std::size_t genuine,
               const Mp3RestoreHooks& hooks, SearchBudget& budget, TagTally& tally);
void SettleId3v1(PairSet& pairs, std::size_t start, std::size_t end, std::size_t genuine,
                 TagTally& tally);

}  // namespace quelvara::mp3

#endif  // QUELVARA_REPAIR_FORMATS_MP3_MP3_TAGS_H_
