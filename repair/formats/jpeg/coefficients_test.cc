// The coefficients the walk's own decoder gives a progressive picture
// (first scans of DC and of AC bands, refinements of both, EOB runs), as
// PictureBlocks holds them for the ranking of placements, against those
// libjpeg-turbo reads from the same picture: every coefficient of every
// block of every component. Pictures made at test time by cjpeg and
// ImageMagick; a flipped bit in one of them must show as a difference.
#include <gtest/gtest.h>

#include <cstdio>
#include <jpeglib.h>

#include <memory>
#include <string>
#include <vector>

#include "repair/formats/jpeg/jpeg_tables.h"
#include "repair/formats/jpeg/progressive_rank.h"
#include "repair/formats/jpeg/scan_decoder.h"
#include "repair/testing/picture_fixtures.h"
#include "repair/testing/scratch_folder.h"

namespace quelvara::jpeg {
namespace {

using namespace quelvara::testing::pictures;
namespace fs = std::filesystem;

constexpr std::array<std::uint8_t, 64> kNatural = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Per component, per block (row-major over the blocks the component
// covers), the 64 coefficients in natural order.
using Picture = std::vector<std::vector<std::array<int, 64>>>;

// The walk over a picture's segments with its own decoder, every scan
// committed but, when `holdLast`, the last one: `lastRecords` then holds its
// blocks as decoded. False when a scan does not decode.
bool Walk(const Bytes& d, JpegTables& tables, std::unique_ptr<PictureBlocks>& blocks, bool holdLast = false,
          std::vector<BlockRecord>* lastRecords = nullptr) {
  std::size_t lastScan = 0;
  for (std::size_t i = 0; i + 1 < d.size(); ++i) {
    if (d[i] == 0xFF && d[i + 1] == 0xDA) lastScan = i;
  }
  std::size_t at = 2;
  while (at + 3 < d.size() && d[at] == 0xFF) {
    const std::uint8_t marker = d[at + 1];
    if (marker == 0xD9) break;
    const bool last = at == lastScan;
    const std::size_t len = (std::size_t{d[at + 2]} << 8) | d[at + 3];
    if (!tables.Apply(marker, std::span(d).subspan(at + 4, len - 2))) return false;
    at += 2 + len;
    if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
      blocks = std::make_unique<PictureBlocks>(tables.frame(), true);
      if (!blocks->holdsCoefficients()) return false;
    }
    if (marker != 0xDA) continue;
    std::size_t end = at;
    while (end + 1 < d.size() && !(d[end] == 0xFF && d[end + 1] != 0x00 && !(d[end + 1] >= 0xD0 && d[end + 1] <= 0xD7))) {
      ++end;
    }
    const ScanBytes bytes{d, at, end, {}};
    ScanDecoder dec(tables, *blocks, bytes);
    if (last && holdLast) dec.SetSink(lastRecords);
    DecoderState s = dec.Start();
    while (s.mcu < dec.mcus()) {
      if (dec.Mcu(s, {}, nullptr, nullptr) != Outcome::kOk) return false;
    }
    if (!dec.Finish(s)) return false;
    if (last && holdLast) return true;
    blocks->CommitScan(tables.scan());
    at = end;
  }
  return true;
}

// The walk's decoder over every scan; empty when a scan does not decode.
Picture OwnDecode(const Bytes& d) {
  JpegTables tables;
  std::unique_ptr<PictureBlocks> blocks;
  if (!Walk(d, tables, blocks)) return {};
  Picture p;
  for (std::size_t c = 0; c < tables.frame().components.size(); ++c) {
    const FrameComponent& fc = tables.frame().components[c];
    auto& comp = p.emplace_back();
    for (int by = 0; by < fc.blocksHigh; ++by) {
      for (int bx = 0; bx < fc.blocksWide; ++bx) {
        const auto& z = blocks->Committed(static_cast<int>(c), static_cast<std::size_t>(by) * fc.gridWide + bx);
        std::array<int, 64> natural{};
        for (std::size_t k = 0; k < 64; ++k) natural[kNatural[k]] = z[k];
        comp.push_back(natural);
      }
    }
  }
  return p;
}

// libjpeg-turbo's coefficients of the same picture.
Picture LibjpegDecode(const Bytes& d) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, d.data(), static_cast<unsigned long>(d.size()));
  jpeg_read_header(&cinfo, TRUE);
  jvirt_barray_ptr* arrays = jpeg_read_coefficients(&cinfo);
  Picture p;
  for (int c = 0; c < cinfo.num_components; ++c) {
    const jpeg_component_info& ci = cinfo.comp_info[c];
    auto& comp = p.emplace_back();
    for (JDIMENSION by = 0; by < ci.height_in_blocks; ++by) {
      JBLOCKARRAY row = (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo), arrays[c], by, 1, FALSE);
      for (JDIMENSION bx = 0; bx < ci.width_in_blocks; ++bx) {
        std::array<int, 64> b{};
        for (int k = 0; k < 64; ++k) b[static_cast<std::size_t>(k)] = row[0][bx][k];
        comp.push_back(b);
      }
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return p;
}

TEST(ProgressiveCoefficients, TheWalksDecoderGivesLibjpegsCoefficients) {
  quelvara::testing::ScratchFolder folder("quelvara-jpeg-coefficients");
  const fs::path ppm = folder.path() / "in.ppm", out = folder.path() / "out.jpg";
  struct Kind {
    const char* name;
    std::vector<std::string> cjpeg;  // empty: ImageMagick writes it
  };
  const std::vector<Kind> kinds = {
      {"cjpeg 4:2:0", {"-quality", "90", "-progressive"}},
      {"cjpeg 4:4:4", {"-quality", "75", "-progressive", "-sample", "1x1"}},
      {"cjpeg grey", {"-quality", "95", "-progressive", "-grayscale"}},
      {"ImageMagick plane", {}},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.name);
    // 100x60: blocks past the picture's edge in the padded MCU grid.
    std::vector<std::string> argv = {"/usr/bin/convert", "-seed", "3", "-size", "100x60", "plasma:"};
    if (k.cjpeg.empty()) {
      argv.insert(argv.end(), {"-quality", "85", "-interlace", "Plane", out.string()});
    } else {
      argv.insert(argv.end(), {"-depth", "8", ppm.string()});
    }
    std::string log;
    ASSERT_TRUE(RunTool(argv, &log)) << log;
    if (!k.cjpeg.empty()) {
      std::vector<std::string> c = {"cjpeg"};
      c.insert(c.end(), k.cjpeg.begin(), k.cjpeg.end());
      c.insert(c.end(), {"-outfile", out.string(), ppm.string()});
      ASSERT_TRUE(RunTool(c, &log)) << log;
    }
    const Bytes jpeg = ReadBytes(out);
    const Picture own = OwnDecode(jpeg), reference = LibjpegDecode(jpeg);
    ASSERT_FALSE(own.empty());
    ASSERT_EQ(own.size(), reference.size());
    std::size_t nonZero = 0;
    for (std::size_t c = 0; c < own.size(); ++c) {
      ASSERT_EQ(own[c].size(), reference[c].size()) << "component " << c;
      for (std::size_t b = 0; b < own[c].size(); ++b) {
        ASSERT_EQ(own[c][b], reference[c][b]) << "component " << c << ", block " << b;
        for (int v : own[c][b]) nonZero += v != 0;
      }
    }
    EXPECT_GT(nonZero, own[0].size());  // more than the DC values
  }
}

// A bit flipped in the last scan's data (a refinement) changes what the
// walk's decoder gives, and libjpeg-turbo sees it the same way.
TEST(ProgressiveCoefficients, AFlippedRefinementBitShows) {
  quelvara::testing::ScratchFolder folder("quelvara-jpeg-coefficients");
  const fs::path ppm = folder.path() / "in.ppm", out = folder.path() / "out.jpg";
  std::string log;
  ASSERT_TRUE(RunTool({"/usr/bin/convert", "-seed", "3", "-size", "100x60", "plasma:", "-depth", "8", ppm.string()}, &log))
      << log;
  ASSERT_TRUE(RunTool({"cjpeg", "-quality", "90", "-progressive", "-outfile", out.string(), ppm.string()}, &log)) << log;
  const Bytes jpeg = ReadBytes(out);
  const Picture before = OwnDecode(jpeg);
  ASSERT_FALSE(before.empty());
  // The last SOS: its data is the luma's last refinement.
  std::size_t last = 0;
  for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) last = i;
  }
  ASSERT_GT(last, 0u);
  const std::size_t data = last + 2 + ((std::size_t{jpeg[last + 2]} << 8) | jpeg[last + 3]);
  // Bits that decode either way: try the first few bytes' bits in turn.
  int shown = 0;
  for (std::size_t i = data; i < data + 16 && shown == 0; ++i) {
    for (int bit = 0; bit < 8 && shown == 0; ++bit) {
      Bytes flipped = jpeg;
      flipped[i] ^= static_cast<std::uint8_t>(1 << bit);
      if (flipped[i] == 0xFF || jpeg[i] == 0xFF) continue;
      const Picture after = OwnDecode(flipped);
      if (after.empty()) continue;  // refused by the decoder: fine, but not this test
      EXPECT_NE(after, before);
      EXPECT_EQ(after, LibjpegDecode(flipped));
      ++shown;
    }
  }
  EXPECT_EQ(shown, 1);
}

// The ranking by the picture: the last scan (the luma's last refinement)
// as the encoder wrote it against the same blocks with new values and
// correction bits put where they do not belong, as a shifted decode would.
// The picture's own way is the smoother, by far more than the margin a
// kept CR needs, whichever way round the two are given; the same way twice
// gains nothing; and a first scan of DC values is not ranked this way.
TEST(ProgressiveRank, GarbledBlocksLoseToThePicturesOwn) {
  quelvara::testing::ScratchFolder folder("quelvara-jpeg-rank");
  const fs::path ppm = folder.path() / "in.ppm", out = folder.path() / "out.jpg";
  std::string log;
  ASSERT_TRUE(RunTool({"/usr/bin/convert", "-seed", "5", "-size", "160x120", "plasma:", "-depth", "8", ppm.string()}, &log))
      << log;
  ASSERT_TRUE(RunTool({"cjpeg", "-quality", "90", "-progressive", "-outfile", out.string(), ppm.string()}, &log)) << log;
  const Bytes jpeg = ReadBytes(out);
  JpegTables tables;
  std::unique_ptr<PictureBlocks> blocks;
  std::vector<BlockRecord> truth;
  ASSERT_TRUE(Walk(jpeg, tables, blocks, true, &truth));
  ASSERT_EQ(tables.scan().ah, 1);
  ASSERT_EQ(tables.scan().ss, 1);
  const ProgressiveRank rank(tables, *blocks);
  ASSERT_TRUE(rank.usable());
  const int wide = tables.frame().components[0].blocksWide;
  ASSERT_EQ(truth.size(), static_cast<std::size_t>(wide * tables.frame().components[0].blocksHigh));

  // Blocks in the middle of the picture, one alone and a run of a row.
  for (const auto& span : {std::pair<std::int64_t, std::int64_t>{5 * wide + 7, 5 * wide + 8},
                            {6 * wide + 3, 7 * wide + 3}}) {
    // Named copies: a lambda may not capture a structured binding here.
    const std::int64_t from = span.first, to = span.second;
    SCOPED_TRACE(from);
    std::vector<BlockRecord> garbled(truth.begin() + from, truth.begin() + to);
    std::uint32_t random = 12345;
    for (BlockRecord& r : garbled) {
      // What a refinement can give: new values of size 1 among the zeros
      // and one step more on values already non-zero, at a few places.
      for (int n = 0; n < 4; ++n) {
        random = random * 1103515245 + 12345;
        const std::size_t k = 1 + (random >> 16) % 40;
        r.coef[k] = r.coef[k] == 0 ? static_cast<std::int16_t>((random & 1) ? 1 : -1)
                                   : static_cast<std::int16_t>(r.coef[k] + (r.coef[k] > 0 ? 1 : -1));
      }
    }
    const auto own = [&](std::int64_t m) -> const BlockRecord* { return &truth[static_cast<std::size_t>(m)]; };
    const auto shifted = [&](std::int64_t m) -> const BlockRecord* {
      return m >= from && m < to ? &garbled[static_cast<std::size_t>(m - from)] : own(m);
    };
    // In the settling's units: more than a kept CR's threshold and margin.
    const double keepGarbled = kPictureWeight * rank.Gain(from, to, own, shifted);
    const double keepOwn = kPictureWeight * rank.Gain(from, to, shifted, own);
    EXPECT_LT(keepGarbled, -5);
    EXPECT_GT(keepOwn, 5);
    EXPECT_NEAR(keepOwn, -keepGarbled, 1e-6 * keepOwn + 1e-3);
    EXPECT_EQ(rank.Gain(from, to, own, own), 0);
  }

  // The first scan, of DC values: the edges of its own blocks rank it.
  JpegTables dcTables;
  std::unique_ptr<PictureBlocks> unused;
  std::size_t firstScan = 0;
  while (!(jpeg[firstScan] == 0xFF && jpeg[firstScan + 1] == 0xDA)) ++firstScan;
  const Bytes head(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(firstScan));
  Bytes onlyFirst = head;
  const std::size_t len = (std::size_t{jpeg[firstScan + 2]} << 8) | jpeg[firstScan + 3];
  onlyFirst.insert(onlyFirst.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(firstScan),
                   jpeg.begin() + static_cast<std::ptrdiff_t>(firstScan + 2 + len));
  onlyFirst.insert(onlyFirst.end(), {0xFF, 0xD9});
  Walk(onlyFirst, dcTables, unused);
  ASSERT_EQ(dcTables.scan().ss, 0);
  EXPECT_FALSE(ProgressiveRank(dcTables, *unused).usable());
}

}  // namespace
}  // namespace quelvara::jpeg
