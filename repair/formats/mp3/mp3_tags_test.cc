// Tag frames and items settled one by one from their declared sizes.
#include "repair/formats/mp3/mp3_tags.h"
#include "repair/formats/mp3/mp3_parts.h"
#include "repair/formats/mp3/mp3_restoration.h"
#include "repair/formats/png/png_restore.h"
#include "repair/testing/conversions.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace quelvara::mp3 {
namespace {

// The damaging conversions and the plain repair (repair/testing/conversions.h).
constexpr auto& UnixToDos = testing::ConvertLeavingCrLf;

using Bytes = std::vector<std::uint8_t>;

void Append(Bytes& to, const std::string& s) { to.insert(to.end(), s.begin(), s.end()); }

Bytes Syncsafe(std::uint32_t v) {
  return {static_cast<std::uint8_t>((v >> 21) & 0x7F), static_cast<std::uint8_t>((v >> 14) & 0x7F),
          static_cast<std::uint8_t>((v >> 7) & 0x7F), static_cast<std::uint8_t>(v & 0x7F)};
}

// An ID3v2.4 frame: its size syncsafe, so 200 is stored 01 48, not 00 C8.
Bytes V24Frame(const std::string& id, const std::string& text) {
  Bytes f(id.begin(), id.end());
  const Bytes size = Syncsafe(static_cast<std::uint32_t>(text.size() + 1));
  f.insert(f.end(), size.begin(), size.end());
  f.insert(f.end(), {0, 0, 3});
  Append(f, text);
  return f;
}

struct Settled {
  Bytes out;
  TagTally tally;
};

template <typename Settle>
Settled SettleDamaged(const Bytes& original, Settle settle) {
  const Bytes damaged = UnixToDos(original);
  PairSet pairs(damaged);
  const std::size_t genuine = original.size() - pairs.size();
  TagTally tally;
  settle(pairs, genuine, tally);
  return {pairs.Output(damaged), tally};
}

TEST(Mp3TagsTest, Id3v24FramesAreSettledOneByOneWithSyncsafeSizes) {
  Bytes frames = V24Frame("TIT2", "a\r\nb" + std::string(195, 'x'));
  const Bytes second = V24Frame("TPE1", "c\nd\r\ne");
  frames.insert(frames.end(), second.begin(), second.end());
  Bytes tag = {'I', 'D', '3', 4, 0, 0};
  const Bytes size = Syncsafe(static_cast<std::uint32_t>(frames.size() + 8));
  tag.insert(tag.end(), size.begin(), size.end());
  tag.insert(tag.end(), frames.begin(), frames.end());
  tag.insert(tag.end(), 8, 0);  // padding
  SearchBudget budget(1 << 20);
  const Settled s = SettleDamaged(tag, [&](PairSet& pairs, std::size_t genuine, TagTally& tally) {
    const auto header = Id3v2At(pairs, 0);
    ASSERT_TRUE(header);
    SettleId3v2(pairs, *header, 0, pairs.size(), genuine, Mp3RestoreHooks{}, budget, tally);
  });
  // TIT2 (read with its syncsafe size, 200 and not 328) comes back exact;
  // the copy has the tag's size.
  ASSERT_EQ(s.out.size(), tag.size());
  EXPECT_TRUE(std::equal(tag.begin(), tag.begin() + 10 + 210, s.out.begin()));
  EXPECT_EQ(s.tally.units.count, 2);
  // TPE1 holds two pairs and lost one CR: which one is open.
  EXPECT_EQ(s.tally.units.certain, 1);
  EXPECT_EQ(s.tally.units.guessed, 1);
}

TEST(Mp3TagsTest, ApeItemsDeclareTheirSizes) {
  auto le = [](std::uint32_t v) {
    return Bytes{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                 static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
  };
  Bytes items;
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"Title", "one\r\ntwo"},
                                   {"Artist", "a\nb"}}) {
    const Bytes size = le(static_cast<std::uint32_t>(value.size()));
    items.insert(items.end(), size.begin(), size.end());
    items.insert(items.end(), 4, 0);
    Append(items, key);
    items.push_back(0);
    Append(items, value);
  }
  auto block = [&](bool header) {
    Bytes b;
    Append(b, "APETAGEX");
    for (std::uint32_t v : {2000u, static_cast<std::uint32_t>(items.size() + 32), 2u,
                            0x80000000u | (header ? 0x20000000u : 0u)}) {
      const Bytes f = le(v);
      b.insert(b.end(), f.begin(), f.end());
    }
    b.insert(b.end(), 8, 0);
    return b;
  };
  Bytes tag = block(true);
  tag.insert(tag.end(), items.begin(), items.end());
  const Bytes footer = block(false);
  tag.insert(tag.end(), footer.begin(), footer.end());
  SearchBudget budget(1 << 20);
  const Settled s = SettleDamaged(tag, [&](PairSet& pairs, std::size_t genuine, TagTally& tally) {
    SettleApe(pairs, 0, pairs.size(), genuine, Mp3RestoreHooks{}, budget, tally);
  });
  EXPECT_EQ(s.out, tag);
  EXPECT_EQ(s.tally.units.count, 2);
  EXPECT_EQ(s.tally.units.guessed, 0);
}

TEST(Mp3TagsTest, Id3v1FieldsThatStayPaddedSettleTheChoice) {
  Bytes tag = {'T', 'A', 'G'};
  Bytes field(30, 0);
  const std::string title = "a\r\nb", artist = "c\nd";
  std::copy(title.begin(), title.end(), field.begin());
  tag.insert(tag.end(), field.begin(), field.end());
  std::fill(field.begin(), field.end(), 0);
  std::copy(artist.begin(), artist.end(), field.begin());
  tag.insert(tag.end(), field.begin(), field.end());
  tag.resize(128, 0);
  const Settled s = SettleDamaged(tag, [&](PairSet& pairs, std::size_t genuine, TagTally& tally) {
    SettleId3v1(pairs, 0, pairs.size(), genuine, tally);
  });
  EXPECT_EQ(s.out, tag);
  EXPECT_EQ(s.tally.units.certain, 1);
}


// Tag shapes no Debian tagger writes, built byte by byte: unsynchronisation
// of the whole tag (v2.2, v2.3: frame sizes count the bytes before it) and
// of single frames (v2.4), extended headers, group bytes, data lengths,
// compressed frames. Each frame holds CR LF or lone LFs; the cover is a
// PNG whose signature and pixels hold both, and 0xFF bytes that make
// unsynchronisation stuff zeros.
Bytes Be(std::uint32_t v, int count) {
  Bytes b;
  for (int i = count - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return b;
}
void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }
Bytes Of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A zero after every 0xFF that stands before 0xE0 or more, a zero, or the end.
Bytes Unsynchronise(const Bytes& in) {
  Bytes out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    out.push_back(in[i]);
    if (in[i] == 0xFF && (i + 1 == in.size() || in[i + 1] >= 0xE0 || in[i + 1] == 0)) out.push_back(0);
  }
  return out;
}

Bytes PngChunk(const std::string& type, const Bytes& data) {
  Bytes c = Be(static_cast<std::uint32_t>(data.size()), 4);
  Bytes body = Of(type);
  Append(body, data);
  Append(c, body);
  Append(c, Be(static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))), 4));
  return c;
}

// A zlib stream holding `data` stored, not deflated.
Bytes Stored(const Bytes& data) {
  Bytes packed(compressBound(static_cast<uLong>(data.size())));
  uLongf packedSize = static_cast<uLongf>(packed.size());
  EXPECT_EQ(compress2(packed.data(), &packedSize, data.data(), static_cast<uLong>(data.size()), 0), Z_OK);
  packed.resize(packedSize);
  return packed;
}

// An 8x2 grey PNG, its pixels stored (not deflated) so that they stand in
// the file as written.
Bytes Png() {
  const Bytes rows = {0, 'a', 0x0D, 0x0A, 'b', 0x0A, 0xFF, 0x00, 0xFF,
                      0, 0xFF, 0xE0, 0x0A, 0x0A, 0x0D, 0x0A, 'z', 0xFF};
  const Bytes packed = Stored(rows);
  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr = Be(8, 4);
  Append(ihdr, Be(2, 4));
  Append(ihdr, Bytes{8, 0, 0, 0, 0});
  Append(png, PngChunk("IHDR", ihdr));
  Append(png, PngChunk("IDAT", packed));
  Append(png, PngChunk("IEND", {}));
  return png;
}

Bytes TextBody(const std::string& s) { Bytes b = {0}; Append(b, Of(s)); return b; }
Bytes LyricsBody(const std::string& s) { Bytes b = {0, 'e', 'n', 'g', 0}; Append(b, Of(s)); return b; }
Bytes PictureBody(int major) {
  Bytes b = {0};
  Append(b, major == 2 ? Of("PNG") : Of(std::string("image/png") + '\0'));
  Append(b, Bytes{3, 0});
  Append(b, Png());
  return b;
}

// A frame: v2.2 (three-letter id, 24-bit size), v2.3 (32-bit size), v2.4
// (syncsafe size); `flags` are the two flag bytes after the size.
Bytes Frame(int major, const std::string& id, const Bytes& body, std::uint16_t flags = 0) {
  Bytes f = Of(id);
  const auto size = static_cast<std::uint32_t>(body.size());
  if (major == 2) Append(f, Be(size, 3));
  else if (major == 3) Append(f, Be(size, 4));
  else Append(f, Syncsafe(size));
  if (major > 2) Append(f, Be(flags, 2));
  Append(f, body);
  return f;
}

Bytes Tag(int major, std::uint8_t flags, const Bytes& afterHeader) {
  Bytes t = {'I', 'D', '3', static_cast<std::uint8_t>(major), 0, flags};
  Append(t, Syncsafe(static_cast<std::uint32_t>(afterHeader.size())));
  Append(t, afterHeader);
  return t;
}

Bytes Frames(const std::vector<Bytes>& frames, std::size_t padding) {
  Bytes all;
  for (const Bytes& f : frames) Append(all, f);
  all.insert(all.end(), padding, 0);
  return all;
}

struct TagShape {
  const char* name;
  Bytes tag;
  int units;
  int guessed;   // tag frames whose placement is open
  int pictures;
  // Where the copy may differ from the original (an open frame), if anywhere.
  std::size_t openFrom = 0, openTo = 0;
};

std::vector<TagShape> TagShapes() {
  std::vector<TagShape> shapes;
  {
    const Bytes frames = Frames({Frame(3, "TIT2", TextBody("one\r\ntwo\xFF")),
                                    Frame(3, "USLT", LyricsBody("l1\r\nl2\r\n\xFF\xE1")),
                                    Frame(3, "TXXX", TextBody("k\0v\xFF\nw\n")),
                                    Frame(3, "APIC", PictureBody(3))}, 24);
    shapes.push_back({"v23_unsynchronised_as_a_whole", Tag(3, 0x80, Unsynchronise(frames)), 4, 0, 1});
  }
  {
    Bytes frames = Frames({Frame(3, "APIC", PictureBody(3)), Frame(3, "TIT2", TextBody("a\r\nb\xFF"))}, 0);
    shapes.push_back({"v23_unsynchronised_ending_in_0xFF", Tag(3, 0x80, Unsynchronise(frames)), 2, 0, 1});
  }
  {
    // Extended header: size 10, CRC present, 16 bytes of padding, a CRC.
    Bytes body = Be(10, 4);
    Append(body, Bytes{0x80, 0});
    Append(body, Be(16, 4));
    Append(body, Bytes{0xFF, 0xEE, 0x0A, 0x11});
    Append(body, Frames({Frame(3, "COMM", LyricsBody("\0c\r\nd\xFF")),
                            Frame(3, "APIC", PictureBody(3))}, 16));
    shapes.push_back({"v23_unsynchronised_with_extended_header", Tag(3, 0xC0, Unsynchronise(body)), 2, 0, 1});
  }
  {
    const Bytes frames = Frames({Frame(2, "TT2", TextBody("x\r\ny\xFF\xFF")),
                                    Frame(2, "ULT", LyricsBody("\nl\n\xFF")),
                                    Frame(2, "PIC", PictureBody(2))}, 8);
    shapes.push_back({"v22_unsynchronised_as_a_whole", Tag(2, 0x80, Unsynchronise(frames)), 3, 0, 1});
  }
  {
    Bytes grouped = {0x41};
    Append(grouped, PictureBody(3));
    const Bytes frames = Frames({Frame(3, "APIC", grouped, 0x0020),
                                    Frame(3, "TIT2", TextBody("a\r\nb"))}, 10);
    shapes.push_back({"v23_grouped_picture", Tag(3, 0, frames), 2, 0, 1});
  }
  {
    // Per-frame unsynchronisation with a data length (the content's size
    // before unsynchronisation), and a group byte before it.
    const Bytes content = PictureBody(4);
    Bytes apic = {0x07};
    Append(apic, Syncsafe(static_cast<std::uint32_t>(content.size())));
    Append(apic, Unsynchronise(content));
    const Bytes frames = Frames({Frame(4, "TIT2", Unsynchronise(TextBody("a\xFF\r\nb")), 0x0002),
                                    Frame(4, "APIC", apic, 0x0043),
                                    Frame(4, "USLT", LyricsBody("p\nq\n"))}, 12);
    shapes.push_back({"v24_frames_unsynchronised_with_data_length", Tag(4, 0, frames), 3, 0, 1});
  }
  {
    // Compressed frames (the text stored, so that its line ends stand in
    // the zlib stream): inflating settles which pair lost its CR. In v2.4
    // the data length gives the inflated size and the stream is
    // unsynchronised too.
    const std::string text = "x\ny\r\nz\xFF\xE0\n";
    const Bytes zlib = Stored(Of(text));
    Bytes v23 = Be(static_cast<std::uint32_t>(text.size()), 4);
    Append(v23, zlib);
    Bytes v24 = Syncsafe(static_cast<std::uint32_t>(text.size()));
    Append(v24, Unsynchronise(zlib));
    shapes.push_back({"v23_compressed_frame", Tag(3, 0, Frames({Frame(3, "TXXX", v23, 0x0080),
                                                                   Frame(3, "APIC", PictureBody(3))}, 6)),
                      2, 0, 1});
    shapes.push_back({"v24_compressed_unsynchronised_frame",
                      Tag(4, 0, Frames({Frame(4, "USLT", v24, 0x000B), Frame(4, "TIT2", TextBody("a\r\nb"))}, 6)),
                      2, 0, 0});
  }
  {
    // v2.4 frame sizes written as plain integers, as some writers did: 300
    // is stored 00 00 01 2C, which reads as a syncsafe 172.
    Bytes lyrics = LyricsBody("l1\r\nl2\r\n");
    lyrics.resize(300, 'x');
    lyrics.back() = 'y';
    const Bytes frames = Frames({Frame(3, "USLT", lyrics), Frame(3, "TIT2", TextBody("a\nb\n")),
                                 Frame(3, "APIC", PictureBody(4))}, 4);
    shapes.push_back({"v24_frame_sizes_written_plain", Tag(4, 0, frames), 3, 0, 1});
  }
  {
    // Chapters hold frames of their own: a table of contents and two
    // chapters whose titles and descriptions mix CR LF and lone LFs across
    // frames, and whose times hold an LF byte (read as it stands).
    Bytes toc = Of(std::string("toc") + '\0');
    Append(toc, Bytes{0x03, 2});
    Append(toc, Of(std::string("c1") + '\0' + "c2" + '\0'));
    Append(toc, Frame(3, "TIT2", TextBody("con\r\ntents")));
    auto chapter = [](const std::string& id, std::uint32_t start, const std::string& title,
                      const std::string& description) {
      Bytes c = Of(id + '\0');
      Append(c, Be(start, 4));
      Append(c, Be(start + 1000, 4));
      Append(c, Be(0xFFFFFFFFu, 4));
      Append(c, Be(0xFFFFFFFFu, 4));
      Append(c, Frame(3, "TIT2", TextBody(title)));
      Append(c, Frame(3, "TIT3", TextBody(description)));
      return c;
    };
    const Bytes frames = Frames({Frame(3, "CTOC", toc), Frame(3, "CHAP", chapter("c1", 10, "one\r\ntwo", "a\nb")),
                                 Frame(3, "CHAP", chapter("c2", 0x0A0A, "x\ny", "p\r\nq\r\n"))}, 8);
    shapes.push_back({"v23_chapters_hold_frames", Tag(3, 0, frames), 3, 0, 0});
  }
  {
    // A compressed frame that does not inflate: its one genuine CR among
    // two pairs is a guess (the first pair), here the wrong one.
    const Bytes opaque = Frame(3, "TXXX", [] { Bytes b = Be(9, 4); Append(b, Of("x\ny\r\nz")); return b; }(), 0x0080);
    const Bytes before = Frame(3, "TIT2", TextBody("a\r\nb"));
    const Bytes frames = Frames({before, opaque, Frame(3, "APIC", PictureBody(3))}, 6);
    TagShape shape{"v23_compressed_frame_that_does_not_inflate", Tag(3, 0, frames), 3, 1, 1};
    shape.openFrom = 10 + before.size();
    shape.openTo = shape.openFrom + opaque.size();
    shapes.push_back(shape);
  }
  return shapes;
}

class TagShapeTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(TagShapeTest, EachFrameIsSettledFromItsSize) {
  const TagShape shape = TagShapes()[GetParam()];
  ASSERT_GT(UnixToDos(shape.tag).size(), shape.tag.size()) << "nothing to decide";
  Mp3RestoreHooks hooks;
  hooks.png = RestorePng;
  SearchBudget budget(1 << 20);
  const Settled s = SettleDamaged(shape.tag, [&](PairSet& pairs, std::size_t genuine, TagTally& tally) {
    const auto header = Id3v2At(pairs, 0);
    ASSERT_TRUE(header);
    SettleId3v2(pairs, *header, 0, pairs.size(), genuine, hooks, budget, tally);
  });
  EXPECT_EQ(s.tally.units.count, shape.units);
  EXPECT_EQ(s.tally.units.guessed, shape.guessed);
  EXPECT_EQ(s.tally.pictures.count, shape.pictures);
  EXPECT_EQ(s.tally.pictures.guessed, 0);
  ASSERT_EQ(s.out.size(), shape.tag.size());
  if (shape.guessed == 0) {
    EXPECT_EQ(s.out, shape.tag);
  } else {
    EXPECT_NE(s.out, shape.tag) << "the open frame was expected to come out wrong";
    EXPECT_TRUE(std::equal(shape.tag.begin(), shape.tag.begin() + shape.openFrom, s.out.begin()));
    EXPECT_TRUE(std::equal(shape.tag.begin() + shape.openTo, shape.tag.end(), s.out.begin() + shape.openTo));
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, TagShapeTest, ::testing::Range<std::size_t>(0, TagShapes().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return std::string(TagShapes()[info.param].name);
                         });

// Sizes that do not fit: the tag falls back to one unit with every CR its
// size asks for given back, within a small budget.
TEST(Mp3TagsTest, HostileUnsynchronisedTagsStayBoundedAndFallBack) {
  std::vector<std::pair<const char*, Bytes>> cases;
  const Bytes lyrics = Frame(3, "USLT", LyricsBody("a\r\nb\nc\xFF"));
  {
    Bytes past = Frame(3, "TIT2", TextBody("x\r\ny\n"));
    past[7] = 0x7F;  // a size far past the tag
    cases.push_back({"frame size past the tag", Tag(3, 0x80, Unsynchronise(Frames({lyrics, past}, 4)))});
  }
  {
    // Stuffed zeros the frame sizes do not allow for: read as the frame's.
    Bytes raw = Frames({lyrics, Frame(3, "TIT2", TextBody("\xFF\xE0\r\n"))}, 0);
    Bytes stuffed = Unsynchronise(raw);
    stuffed.insert(stuffed.end() - 2, {0xFF, 0x00});
    cases.push_back({"stray stuffing", Tag(3, 0x80, stuffed)});
  }
  {
    Bytes raw = Frames({lyrics}, 0);
    raw.push_back(0xFF);  // a 0xFF as the very last byte, never stuffed
    cases.push_back({"last byte 0xFF", Tag(3, 0x80, raw)});
  }
  {
    Bytes body = Be(0xFFFFFFF0u, 4);  // extended header past everything
    Append(body, Frames({lyrics}, 0));
    cases.push_back({"extended header past the tag", Tag(3, 0xC0, Unsynchronise(body))});
  }
  {
    Bytes junk;
    for (int i = 0; i < 4000; ++i) Append(junk, i % 3 ? Bytes{0xFF, 0x00} : Bytes{0x0D, 0x0A, 0x0A});
    cases.push_back({"stuffing and pairs only", Tag(3, 0x80, junk)});
  }
  {
    Bytes apic = {0x01, 0x02};  // a data length cut short
    cases.push_back({"data length past the frame",
                     Tag(4, 0x80, Frames({Frame(4, "APIC", apic, 0x0003), Frame(4, "TIT2", TextBody("a\r\nb\nc"))}, 0))});
  }
  {
    // A compressed frame full of pairs that claims to inflate to 16 MiB.
    Bytes body = Be(16u << 20, 4);
    for (int i = 0; i < 1500; ++i) Append(body, Bytes{0x0A, 0x0D, 0x0A});
    cases.push_back({"compressed frame full of pairs",
                     Tag(3, 0, Frames({Frame(3, "TXXX", body, 0x0080), lyrics}, 0))});
  }
  for (const auto& [name, tag] : cases) {
    SCOPED_TRACE(name);
    Mp3RestoreHooks hooks;
    hooks.png = RestorePng;
    SearchBudget budget(static_cast<std::int64_t>(tag.size()) * 16 + 10000);
    const Settled s = SettleDamaged(tag, [&](PairSet& pairs, std::size_t genuine, TagTally& tally) {
      const auto header = Id3v2At(pairs, 0);
      ASSERT_TRUE(header);
      EXPECT_NO_THROW(SettleId3v2(pairs, *header, 0, pairs.size(), genuine, hooks, budget, tally));
    });
    EXPECT_GE(s.tally.units.count, 1);
    EXPECT_EQ(s.out.size(), tag.size());
  }
}

// An APEv2 tag with only a footer, found back from the footer: the items
// before it are walked one by one, whatever stands before the tag.
TEST(Mp3TagsTest, FooterOnlyApeTagIsFoundFromItsFooterAndWalkedByItem) {
  auto le = [](std::uint32_t v) { Bytes b = Be(v, 4); std::reverse(b.begin(), b.end()); return b; };
  Bytes items;
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"Title", "one\r\ntwo"}, {"Lyrics", "a\nb\nc"}, {"Cover Art (Front)", "x\r\n\r\ny"}}) {
    Append(items, le(static_cast<std::uint32_t>(value.size())));
    Append(items, le(0));
    Append(items, Of(key));
    items.push_back(0);
    Append(items, Of(value));
  }
  Bytes file = Of("before\n\r\nthe tag ");
  const std::size_t tagAt = file.size();
  Append(file, items);
  Append(file, Of("APETAGEX"));
  for (std::uint32_t v : {2000u, static_cast<std::uint32_t>(items.size() + 32), 3u, 0u}) Append(file, le(v));
  file.insert(file.end(), 8, 0);
  const Bytes damaged = UnixToDos(file);
  PairSet pairs(damaged);
  std::size_t footer = 0;
  while (std::memcmp(pairs.plain() + footer, "APETAGEX", 8) != 0) ++footer;
  SearchBudget budget(1 << 20);
  std::vector<ApeStart> starts;
  std::size_t steps = 1000;
  ApeFooterOnlyStarts(pairs, footer, false, 64, &steps, budget, starts);
  // The text before the tag holds pairs too, but an item begins at one
  // start only.
  ASSERT_EQ(starts.size(), 1u);
  const std::size_t plainStart = starts[0].start;
  EXPECT_EQ(std::memcmp(pairs.plain() + plainStart, items.data(), 8), 0);
  TagTally tally;
  const std::size_t genuine = (file.size() - tagAt) - (pairs.size() - plainStart);
  SettleApe(pairs, plainStart, pairs.size(), genuine, Mp3RestoreHooks{}, budget, tally);
  const Bytes out = pairs.Output(damaged);
  EXPECT_TRUE(std::equal(file.begin() + static_cast<std::ptrdiff_t>(tagAt), file.end(),
                         out.end() - static_cast<std::ptrdiff_t>(file.size() - tagAt)));
  EXPECT_EQ(tally.units.count, 3);
  EXPECT_EQ(tally.units.guessed, 0);
}


// MPEG 1 layer III frames of 417 bytes, main data neither CR, LF nor 0xFF.
Bytes AudioFrames(int count) {
  Bytes out;
  for (int i = 0; i < count; ++i) {
    Append(out, Bytes{0xFF, 0xFB, 0x90, 0x40});
    for (int j = 0; j < 413; ++j) out.push_back(j < 32 ? 0 : static_cast<std::uint8_t>(0x20 + (i * 7 + j) % 90));
  }
  return out;
}

// Footer-only APEv2 tags where files were joined: between two streams, and
// before the ID3v1 tag at the end. Each is walked item by item and comes
// back exact; the file's frames stay certain.
TEST(Mp3TagsTest, FooterOnlyApeTagsBetweenStreamsAreWalkedByItem) {
  auto le = [](std::uint32_t v) { Bytes b = Be(v, 4); std::reverse(b.begin(), b.end()); return b; };
  auto footerOnly = [&](const std::vector<std::pair<std::string, std::string>>& entries) {
    Bytes items;
    for (const auto& [key, value] : entries) {
      Append(items, le(static_cast<std::uint32_t>(value.size())));
      Append(items, le(0));
      Append(items, Of(key));
      items.push_back(0);
      Append(items, Of(value));
    }
    Bytes tag = items;
    Append(tag, Of("APETAGEX"));
    for (std::uint32_t v : {2000u, static_cast<std::uint32_t>(items.size() + 32),
                            static_cast<std::uint32_t>(entries.size()), 0u}) {
      Append(tag, le(v));
    }
    tag.insert(tag.end(), 8, 0);
    return tag;
  };
  Bytes file = AudioFrames(8);
  Append(file, footerOnly({{"Title", "one\r\ntwo"}, {"Lyrics", "a\nb\nc"}}));
  Append(file, AudioFrames(8));
  Append(file, footerOnly({{"Artist", "x\r\n\r\ny"}, {"Comment", "p\nq"}, {"Year", "\r\n"}}));
  Bytes id3v1 = Of("TAG");
  id3v1.resize(128, 0);
  Append(file, id3v1);
  RestorationSummary summary;
  Mp3Details details;
  const Bytes out = RestoreMp3(UnixToDos(file), Mp3RestoreHooks{}, &summary, &details);
  EXPECT_FALSE(summary.fellBack) << summary.fallbackReason;
  EXPECT_EQ(out, file);
  EXPECT_TRUE(details.apeTag);
  // Five items and the ID3v1 tag.
  EXPECT_EQ(summary.Part(kTags).count, 6);
  EXPECT_EQ(summary.Part(kTags).guessed, 0);
  EXPECT_EQ(summary.Part(kAudioFrames).count, 16);
  EXPECT_EQ(summary.Part(kLostStretches).count, 0);
}

// Whether `out` is `in` less some CRs that stood before an LF.
bool LessSomeCrs(const Bytes& in, const Bytes& out) {
  std::size_t j = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (j < out.size() && out[j] == in[i]) {
      ++j;
      continue;
    }
    if (!(in[i] == 0x0D && i + 1 < in.size() && in[i + 1] == 0x0A)) return false;
  }
  return j == out.size();
}

// Whole files whose tags ask for much work: every search stays a few
// probe steps per byte (no fallback), and the copy is the input less some
// CRs.
TEST(Mp3TagsTest, HostileTagsInAWholeFileStayWithinAFewStepsPerByte) {
  auto le = [](std::uint32_t v) { Bytes b = Be(v, 4); std::reverse(b.begin(), b.end()); return b; };
  std::vector<std::pair<const char*, Bytes>> cases;
  {
    // Footers that claim tags over CR LF-dense bytes.
    Bytes b = AudioFrames(6);
    for (int i = 0; i < 1500; ++i) {
      for (int j = 0; j < 20; ++j) Append(b, Bytes{0x0A, 0x0D, 0x0A, 'k'});
      Append(b, Of("APETAGEX"));
      for (std::uint32_t v : {2000u, 60000u, 3u, 0u}) Append(b, le(v));
      b.insert(b.end(), 8, 0);
    }
    Append(b, AudioFrames(6));
    cases.push_back({"footers over pairs", b});
  }
  {
    Bytes junk;
    for (int i = 0; i < 20000; ++i) Append(junk, i % 3 ? Bytes{0xFF, 0x00} : Bytes{0x0D, 0x0A, 0x0A});
    Bytes b = Tag(3, 0x80, junk);
    Append(b, AudioFrames(6));
    cases.push_back({"unsynchronised tag of stuffing and pairs", b});
  }
  {
    Bytes frames;
    for (int i = 0; i < 60; ++i) {
      Bytes body = Be(16u << 20, 4);
      for (int j = 0; j < 100; ++j) Append(body, Bytes{0x0A, 'x', 0x0D, 0x0A});
      Append(frames, Frame(3, "TXXX", body, 0x0080));
    }
    Bytes b = Tag(3, 0, frames);
    Append(b, AudioFrames(6));
    cases.push_back({"compressed frames full of pairs", b});
  }
  for (const auto& [name, original] : cases) {
    SCOPED_TRACE(name);
    const Bytes damaged = UnixToDos(original);
    RestorationSummary summary;
    Mp3Details details;
    const Bytes out = RestoreMp3(damaged, Mp3RestoreHooks{}, &summary, &details);
    EXPECT_TRUE(LessSomeCrs(damaged, out));
    EXPECT_FALSE(summary.fellBack) << summary.fallbackReason;
    EXPECT_LT(details.probes, 16 * static_cast<std::int64_t>(damaged.size()) + 100000);
  }
}

}  // namespace
}  // namespace quelvara::mp3
