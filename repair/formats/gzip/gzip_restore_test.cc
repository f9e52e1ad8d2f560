// The gzip restorer on files made at test time by gzip (-1 to -9), pigz and
// tar, one member and several, and on a member with every header field;
// each chosen to hold genuine CR LF pairs, damaged both ways, restored
// byte-exact and certain, and checked by gzip -t. A corrupt and a truncated
// member are never called certain.
#include "repair/formats/gzip/gzip_restore.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "repair/formats/deflate/archive_fixtures_test.h"
#include "repair/formats/gzip/gzip_restorer.h"
#include "repair/testing/picture_fixtures.h"
#include "repair/testing/scratch_folder.h"

namespace quelvara {
namespace {

using testing::ScratchFolder;
using namespace testing::pictures;
using namespace testing::archives;
namespace fs = std::filesystem;

bool HaveTool(const std::string& name) { return RunTool({"sh", "-c", "command -v " + name}); }

// gzip -t on `bytes`.
bool GzipTests(const fs::path& folder, const Bytes& bytes) {
  const fs::path file = folder / "copy.gz";
  WriteBytes(file, bytes);
  return RunTool({"gzip", "-t", file.string()});
}

// The restorer on `damaged`: the copy must be `original`, every member
// certain.
void ExpectExact(const Bytes& original, const Bytes& damaged, std::int64_t members, const fs::path& folder,
                 const std::string& what) {
  RestorationSummary summary;
  const Bytes copy = GzipRestorer().Restore(damaged, &summary);
  EXPECT_TRUE(copy == original) << what;
  EXPECT_TRUE(summary.recognised) << what;
  EXPECT_FALSE(summary.fellBack) << what << ": " << summary.fallbackReason;
  EXPECT_EQ(summary.Part("members").count, members) << what;
  EXPECT_EQ(summary.Part("members").certain, members) << what;
  EXPECT_TRUE(summary.AllCertain()) << what;
  EXPECT_EQ(summary.outputSize, static_cast<std::int64_t>(original.size())) << what;
  EXPECT_TRUE(GzipTests(folder, copy)) << what;
}

struct Maker {
  const char* name;
  // Packs the files written under `dir` into a .gz, given their names.
  std::function<bool(const fs::path& dir, const std::vector<std::string>& files, const fs::path& out)> pack;
  std::int64_t members;
};

class GzipFixtures : public ::testing::TestWithParam<Maker> {
 protected:
  ScratchFolder folder_{"quelvara-gzip"};
};

bool GzipLevel(int level, const fs::path& dir, const std::vector<std::string>& files, const fs::path& out) {
  std::string command = "cd '" + dir.string() + "' && gzip -c -" + std::to_string(level);
  for (const auto& f : files) command += " '" + f + "'";
  return RunTool({"sh", "-c", command + " > '" + out.string() + "'"});
}

TEST_P(GzipFixtures, BothDamagesComeBackExactAndCertain) {
  const Maker& maker = GetParam();
  const std::string tool = maker.name;
  if (tool.rfind("pigz", 0) == 0 && !HaveTool("pigz")) GTEST_SKIP() << "pigz is not installed";
  const fs::path dir = folder_.path() / "in";
  fs::create_directories(dir);
  // The first seed whose archive holds a few genuine CR LF pairs.
  for (std::uint32_t seed = 1; seed < 300; ++seed) {
    WriteBytes(dir / "text.txt", TextLines(seed, 120));
    WriteBytes(dir / "data.bin", RandomBytes(seed, 3000));
    const fs::path out = folder_.path() / "out.gz";
    ASSERT_TRUE(maker.pack(dir, {"text.txt", "data.bin"}, out)) << tool;
    const Bytes original = ReadBytes(out);
    const std::size_t genuine = CountCrLf(original);
    if (genuine < 1 || genuine > 2) continue;
    ExpectExact(original, DamageLeavingCrLf(original), maker.members, folder_.path(), tool + " left alone");
    ExpectExact(original, DamageDoubling(original), maker.members, folder_.path(), tool + " doubled");
    RestorationSummary summary;
    GzipRestorer().Restore(DamageLeavingCrLf(original), &summary);
    EXPECT_EQ(summary.crsRestored, static_cast<std::int64_t>(genuine)) << tool;
    EXPECT_EQ(summary.damage, DamageKind::kLeftAlone) << tool;
    EXPECT_EQ(summary.evidence, DamageEvidence::kStructure) << tool;
    return;
  }
  FAIL() << "no seed gave " << tool << " output with genuine pairs";
}

INSTANTIATE_TEST_SUITE_P(
    Tools, GzipFixtures,
    ::testing::Values(
        Maker{"gzip-1", [](auto& d, auto& f, auto& o) { return GzipLevel(1, d, f, o); }, 2},
        Maker{"gzip-2", [](auto& d, auto& f, auto& o) { return GzipLevel(2, d, f, o); }, 2},
        Maker{"gzip-3", [](auto& d, auto& f, auto& o) { return GzipLevel(3, d, f, o); }, 2},
        Maker{"gzip-4", [](auto& d, auto& f, auto& o) { return GzipLevel(4, d, f, o); }, 2},
        Maker{"gzip-5", [](auto& d, auto& f, auto& o) { return GzipLevel(5, d, f, o); }, 2},
        Maker{"gzip-6", [](auto& d, auto& f, auto& o) { return GzipLevel(6, d, f, o); }, 2},
        Maker{"gzip-7", [](auto& d, auto& f, auto& o) { return GzipLevel(7, d, f, o); }, 2},
        Maker{"gzip-8", [](auto& d, auto& f, auto& o) { return GzipLevel(8, d, f, o); }, 2},
        Maker{"gzip-9", [](auto& d, auto& f, auto& o) { return GzipLevel(9, d, f, o); }, 2},
        // gzip -N keeps the name in FNAME: one member of a single file.
        Maker{"gzip-name",
              [](auto& d, auto&, auto& o) {
                return RunTool({"sh", "-c", "cd '" + d.string() + "' && cat text.txt data.bin > both && gzip -N -c both > '" +
                                                o.string() + "'"});
              },
              1},
        Maker{"pigz",
              [](auto& d, auto&, auto& o) {
                return RunTool({"sh", "-c", "cd '" + d.string() + "' && cat text.txt data.bin | pigz -c > '" +
                                                o.string() + "'"});
              },
              1},
        Maker{"tar-czf",
              // The headers' times and owners fixed, so that every run
              // tests the same archive.
              [](auto& d, auto& f, auto& o) {
                const char* mtime = std::getenv("QUELVARA_TEST_TAR_MTIME");
                return RunTool({"tar", "--mtime=@" + std::string(mtime ? mtime : "1700000000"), "--owner=0",
                                "--group=0", "--numeric-owner", "-czf", o.string(), "-C", d.string(), f[0], f[1]});
              },
              1}),
    [](const auto& info) {
      std::string n = info.param.name;
      for (char& c : n) c = c == '-' ? '_' : c;
      return n;
    });

// A member with FEXTRA, FNAME, FCOMMENT and FHCRC (gzip writes no CRC-16),
// put together around zlib's raw deflate stream, its name and comment with
// CR LF in them: the CRC-16 settles their pairs.
Bytes MemberWithEveryField(const Bytes& data, int level) {
  Bytes m = {0x1F, 0x8B, 0x08, 0x02 | 0x04 | 0x08 | 0x10, 0x0A, 0x0D, 0x0A, 0x00, 0x02, 0x03};
  const Bytes extra = {'Q', 'v', 6, 0, 0x0D, 0x0A, 'x', 0x0A, 'y', 'z'};
  m.push_back(static_cast<std::uint8_t>(extra.size()));
  m.push_back(0);
  m.insert(m.end(), extra.begin(), extra.end());
  const std::string name = "nom\r\namb\nsalts.txt";
  m.insert(m.end(), name.begin(), name.end());
  m.push_back(0);
  const std::string comment = "un\ncomentari\r\n";
  m.insert(m.end(), comment.begin(), comment.end());
  m.push_back(0);
  const std::uint32_t hcrc = static_cast<std::uint32_t>(crc32(0, m.data(), static_cast<uInt>(m.size())));
  m.push_back(static_cast<std::uint8_t>(hcrc));
  m.push_back(static_cast<std::uint8_t>(hcrc >> 8));
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  Bytes stream(deflateBound(&z, data.size()));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = stream.data();
  z.avail_out = static_cast<uInt>(stream.size());
  deflate(&z, Z_FINISH);
  stream.resize(z.total_out);
  deflateEnd(&z);
  m.insert(m.end(), stream.begin(), stream.end());
  const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
  for (std::uint32_t v : {crc, static_cast<std::uint32_t>(data.size())}) {
    for (int i = 0; i < 4; ++i) m.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  return m;
}

TEST(GzipHeader, EveryFieldAndItsCrc16SettleTheHeaderPairs) {
  ScratchFolder folder("quelvara-gzip-header");
  const Bytes member = MemberWithEveryField(Mixed(3, 40, 500), 6);
  // Two members, the second after the first's trailer.
  Bytes both = member;
  const Bytes second = MemberWithEveryField(TextLines(9, 30), 9);
  both.insert(both.end(), second.begin(), second.end());
  ExpectExact(both, DamageLeavingCrLf(both), 2, folder.path(), "every field, left alone");
  ExpectExact(both, DamageDoubling(both), 2, folder.path(), "every field, doubled");
}

// What zlib inflates of a gzip file, up to its first error (a CRC-32 that
// does not hold ends it after every byte).
Bytes Gunzip(const Bytes& gz) {
  z_stream z{};
  inflateInit2(&z, 16 + 15);
  Bytes out(std::size_t{1} << 22);
  z.next_in = const_cast<Bytef*>(gz.data());
  z.avail_in = static_cast<uInt>(gz.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  inflate(&z, Z_FINISH);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

// A gzip member made by zlib at `level`.
Bytes Gzip(const Bytes& data, int level) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, 16 + 15, 8, Z_DEFAULT_STRATEGY);
  Bytes out(deflateBound(&z, data.size()) + 32);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Incompressible bytes (a photo, say) and then a text, stored as they are
// (blocks of raw bytes behind their lengths): each block's length fixes how
// many CRs it lost, though not which of its pairs had them. The copy keeps
// that many, so the damage is proven and every later byte of the stream
// comes back: the text is whole, where the plain repair would have broken
// the stream at the first block that lost a CR.
TEST(GzipDamaged, StoredBlocksKeepTheCountTheirLengthsGiveAndTheRestComesBack) {
  for (std::uint32_t seed = 1; seed < 100; ++seed) {
    Bytes data = RandomBytes(seed, 300000);
    Bytes text;
    for (const std::uint8_t b : TextLines(seed, 400)) {
      if (b != 0x0D) text.push_back(b);
    }
    data.insert(data.end(), text.begin(), text.end());
    const Bytes original = Gzip(data, 0);
    if (CountCrLf(original) < 3) continue;
    RestorationSummary summary;
    const Bytes copy = GzipRestorer().Restore(DamageLeavingCrLf(original), &summary);
    ASSERT_FALSE(summary.fellBack) << summary.fallbackReason;
    EXPECT_EQ(copy.size(), original.size());
    EXPECT_EQ(summary.crsRestored, static_cast<std::int64_t>(CountCrLf(original)));
    EXPECT_EQ(summary.damage, DamageKind::kLeftAlone);
    EXPECT_EQ(summary.evidence, DamageEvidence::kStructure);
    if (copy != original) {
      EXPECT_FALSE(summary.AllCertain());
    }
    const Bytes inflated = Gunzip(copy);
    ASSERT_EQ(inflated.size(), data.size());
    EXPECT_TRUE(std::equal(text.begin(), text.end(), inflated.end() - static_cast<std::ptrdiff_t>(text.size())));
    return;
  }
  FAIL() << "no seed gave a member with three genuine pairs";
}

TEST(GzipDamaged, ACorruptOrTruncatedMemberIsNeverCertain) {
  ScratchFolder folder("quelvara-gzip-bad");
  const fs::path dir = folder.path();
  for (std::uint32_t seed = 1; seed < 300; ++seed) {
    WriteBytes(dir / "a.txt", Mixed(seed, 80, 2000));
    ASSERT_TRUE(RunTool({"gzip", "-k", "-f", "-6", (dir / "a.txt").string()}));
    const Bytes original = ReadBytes(dir / "a.txt.gz");
    if (CountCrLf(original) < 1) continue;
    const Bytes damaged = DamageLeavingCrLf(original);
    Bytes corrupt = damaged;
    corrupt[corrupt.size() / 2] ^= 0x44;
    const Bytes truncated(damaged.begin(), damaged.end() - 30);
    // Trailing bytes after the member are a stretch of their own.
    Bytes trailing = damaged;
    const Bytes tail = {'x', 0x0D, 0x0A, 'y'};
    trailing.insert(trailing.end(), tail.begin(), tail.end());
    for (const Bytes* bad : std::vector<const Bytes*>{&corrupt, &truncated}) {
      RestorationSummary summary;
      const Bytes copy = GzipRestorer().Restore(*bad, &summary);
      EXPECT_TRUE(IsInputLessSomeCrs(*bad, copy));
      EXPECT_FALSE(summary.AllCertain());
      EXPECT_EQ(summary.Part("members").certain, 0);
      EXPECT_TRUE(copy == PlainRepair(*bad));
    }
    RestorationSummary summary;
    const Bytes copy = GzipRestorer().Restore(trailing, &summary);
    Bytes expected = original;
    expected.insert(expected.end(), {'x', 0x0A, 'y'});
    EXPECT_TRUE(copy == expected);
    EXPECT_EQ(summary.Part("members").certain, 1);
    EXPECT_EQ(summary.Part(kLostStretches).count, 1);
    EXPECT_EQ(summary.Part(kLostStretches).guessed, 1);
    return;
  }
  FAIL() << "no seed gave a member with genuine pairs";
}

TEST(GzipRecognition, OnlyTheMagicAndMethodCount) {
  GzipRestorer gzip;
  const Bytes good = {0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 3, 1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_TRUE(gzip.Recognises(good, static_cast<std::int64_t>(good.size())));
  Bytes other = good;
  other[2] = 0x07;
  EXPECT_FALSE(gzip.Recognises(other, static_cast<std::int64_t>(other.size())));
  RestorationSummary summary;
  const Bytes notGzip = {'h', 'i', 0x0D, 0x0A};
  EXPECT_TRUE(gzip.Restore(notGzip, &summary) == PlainRepair(notGzip));
  EXPECT_FALSE(summary.recognised);
}

}  // namespace
}  // namespace quelvara
