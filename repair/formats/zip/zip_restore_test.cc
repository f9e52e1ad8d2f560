// The ZIP restorer on archives made at test time by zip: stored and
// deflated entries, data descriptors (-fd, streaming through a pipe),
// ZIP64 fields (-fz, from standard input), bzip2 entries, a docx-like
// archive with its mimetype stored first and an archive comment; each
// damaged both ways,
// restored byte-exact with every entry certain, and checked by unzip -t.
// A corrupt or truncated archive is never called certain.
#include "repair/formats/zip/zip_restore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "repair/formats/deflate/archive_fixtures_test.h"
#include "repair/formats/zip/zip_restorer.h"
#include "repair/testing/picture_fixtures.h"
#include "repair/testing/scratch_folder.h"

namespace quelvara {
namespace {

using testing::ScratchFolder;
using namespace testing::pictures;
using namespace testing::archives;
namespace fs = std::filesystem;

bool UnzipTests(const fs::path& folder, const Bytes& bytes) {
  const fs::path file = folder / "copy.zip";
  WriteBytes(file, bytes);
  return RunTool({"unzip", "-tq", file.string()});
}

void ExpectExact(const Bytes& original, const Bytes& damaged, std::int64_t entries, const fs::path& folder,
                 const std::string& what) {
  RestorationSummary summary;
  const Bytes copy = ZipRestorer().Restore(damaged, &summary);
  EXPECT_TRUE(copy == original) << what;
  EXPECT_TRUE(summary.recognised) << what;
  EXPECT_FALSE(summary.fellBack) << what << ": " << summary.fallbackReason;
  EXPECT_EQ(summary.Part("entries").count, entries) << what;
  EXPECT_EQ(summary.Part("entries").certain, entries) << what;
  EXPECT_EQ(summary.Part("directory").certain, 1) << what;
  EXPECT_TRUE(summary.AllCertain()) << what;
  EXPECT_EQ(summary.outputSize, static_cast<std::int64_t>(original.size())) << what;
  EXPECT_TRUE(UnzipTests(folder, copy)) << what;
}

// Files with CR LF and LF for the archives: text all in CR LF, text all in
// LF, text with a few CR LF lines among LF ones, and random bytes.
void WriteContent(const fs::path& dir, std::uint32_t seed) {
  fs::create_directories(dir / "word");
  Bytes crlf, lf;
  for (std::uint8_t b : TextLines(seed, 60)) {
    if (b == 0x0D) continue;
    if (b == 0x0A) crlf.push_back(0x0D);
    crlf.push_back(b);
    lf.push_back(b);
  }
  WriteBytes(dir / "crlf.txt", crlf);
  WriteBytes(dir / "lf.txt", lf);
  Bytes few = TextLines(seed + 1, 12);
  WriteBytes(dir / "word" / "few.txt", few);
  WriteBytes(dir / "data.bin", RandomBytes(seed, 2500));
  WriteBytes(dir / "mimetype", {'a', 'p', 'p', 'l', 'i', 'c', 'a', 't', 'i', 'o', 'n', '/', 'z', 'i', 'p'});
}

struct Maker {
  const char* name;
  const char* command;  // run in the content folder; writes ../out.zip
  std::int64_t entries;
  std::size_t minPairs;  // CR LF pairs the archive must hold
};

class ZipFixtures : public ::testing::TestWithParam<Maker> {
 protected:
  ScratchFolder folder_{"quelvara-zip"};
};

TEST_P(ZipFixtures, BothDamagesComeBackExactAndCertain) {
  const Maker& maker = GetParam();
  const fs::path dir = folder_.path() / "in";
  for (std::uint32_t seed = 1; seed < 200; ++seed) {
    fs::remove_all(dir);
    WriteContent(dir, seed);
    fs::remove(folder_.path() / "out.zip");
    ASSERT_TRUE(RunTool({"sh", "-c", "cd '" + dir.string() + "' && " + maker.command})) << maker.name;
    const Bytes original = ReadBytes(folder_.path() / "out.zip");
    const std::size_t genuine = CountCrLf(original);
    if (genuine < maker.minPairs) continue;
    ExpectExact(original, DamageLeavingCrLf(original), maker.entries, folder_.path(),
                std::string(maker.name) + " left alone");
    ExpectExact(original, DamageDoubling(original), maker.entries, folder_.path(),
                std::string(maker.name) + " doubled");
    RestorationSummary summary;
    ZipRestorer().Restore(DamageLeavingCrLf(original), &summary);
    EXPECT_EQ(summary.crsRestored, static_cast<std::int64_t>(genuine)) << maker.name;
    EXPECT_EQ(summary.damage, DamageKind::kLeftAlone) << maker.name;
    EXPECT_EQ(summary.evidence, DamageEvidence::kStructure) << maker.name;
    return;
  }
  FAIL() << "no seed gave " << maker.name << " an archive with genuine pairs";
}

// The deflated-only archives need a seed whose streams or headers hold a
// genuine pair; the others have the CR LF text stored.
INSTANTIATE_TEST_SUITE_P(
    Tools, ZipFixtures,
    ::testing::Values(
        Maker{"stored", "zip -q -0 -X ../out.zip crlf.txt lf.txt word/few.txt data.bin", 4, 60},
        Maker{"deflated", "zip -q -9 -X ../out.zip lf.txt word/few.txt data.bin crlf.txt", 4, 1},
        Maker{"descriptors", "zip -q -fd -X ../out.zip crlf.txt lf.txt data.bin", 3, 1},
        // Through a pipe zip cannot seek back: every entry gets a descriptor.
        Maker{"streamed", "zip -q - crlf.txt data.bin word/few.txt | cat > ../out.zip", 3, 1},
        // ZIP64 fields forced, the entry read from standard input.
        Maker{"zip64_from_stdin", "cat crlf.txt data.bin | zip -q -fz ../out.zip -", 1, 1},
        // Names of ten characters: every header's name length is an LF,
        // which a wrong reading of the damaged length can carry to a later
        // header of the directory.
        Maker{"ten_character_names",
              "for i in $(seq 10 69); do printf 'fitxer %d\\r\\nlinia\\n' $i > f000$i.txt; done && "
              "zip -q -X ../out.zip f000*.txt data.bin",
              61, 1},
        Maker{"bzip2", "zip -q -Z bzip2 ../out.zip lf.txt data.bin word/few.txt", 3, 1},
        Maker{"docx_like",
              "zip -q -X -0 ../out.zip mimetype && zip -q -X -r ../out.zip word crlf.txt data.bin && "
              "echo 'un comentari' | zip -q -z ../out.zip",
              5, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ZipDamaged, ACorruptOrTruncatedArchiveIsNeverCertain) {
  ScratchFolder folder("quelvara-zip-bad");
  const fs::path dir = folder.path() / "in";
  WriteContent(dir, 5);
  ASSERT_TRUE(RunTool({"sh", "-c", "cd '" + dir.string() + "' && zip -q -X ../out.zip crlf.txt data.bin lf.txt"}));
  const Bytes original = ReadBytes(folder.path() / "out.zip");
  const Bytes damaged = DamageLeavingCrLf(original);
  Bytes corrupt = damaged;
  corrupt[corrupt.size() / 3] ^= 0x11;
  const Bytes truncated(damaged.begin(), damaged.begin() + static_cast<std::ptrdiff_t>(damaged.size() * 2 / 3));
  for (const Bytes* bad : std::vector<const Bytes*>{&corrupt, &truncated}) {
    RestorationSummary summary;
    const Bytes copy = ZipRestorer().Restore(*bad, &summary);
    EXPECT_TRUE(IsInputLessSomeCrs(*bad, copy));
    EXPECT_FALSE(summary.AllCertain());
    EXPECT_TRUE(summary.Part("entries").certain < 3);
  }
}

// A stored entry of random bytes with several genuine CR LF pairs among
// hundreds of added ones: more placements than a CRC-32 can tell apart, so
// which pairs keep their CR is a guess. The lengths still fix how many it
// lost, and so the damage: the copy keeps them, and the other entries and
// the directory come back exact.
TEST(ZipDamaged, AnEntryWhosePlacementIsAGuessStillProvesTheDamageByItsLengths) {
  ScratchFolder folder("quelvara-zip-guess");
  const fs::path dir = folder.path() / "in";
  WriteContent(dir, 7);
  Bytes data;
  for (std::uint32_t seed = 1; seed < 100 && CountCrLf(data) < 4; ++seed) data = RandomBytes(seed, 400000);
  ASSERT_GE(CountCrLf(data), 4u);
  WriteBytes(dir / "data.bin", data);
  ASSERT_TRUE(RunTool({"sh", "-c", "cd '" + dir.string() + "' && zip -q -0 -X ../out.zip data.bin lf.txt crlf.txt"}));
  const Bytes original = ReadBytes(folder.path() / "out.zip");
  RestorationSummary summary;
  const Bytes copy = ZipRestorer().Restore(DamageLeavingCrLf(original), &summary);
  ASSERT_EQ(summary.Part("entries").guessed, 1);
  EXPECT_EQ(summary.Part("entries").certain, 2);
  EXPECT_EQ(summary.crsRestored, static_cast<std::int64_t>(CountCrLf(original)));
  EXPECT_EQ(summary.damage, DamageKind::kLeftAlone);
  EXPECT_EQ(summary.evidence, DamageEvidence::kStructure);
  ASSERT_EQ(copy.size(), original.size());
  // Past the guessed entry's data, every byte is the original's.
  const auto at = std::search(original.begin(), original.end(), data.begin(), data.end());
  ASSERT_NE(at, original.end());
  const std::size_t after = static_cast<std::size_t>(at - original.begin()) + data.size();
  EXPECT_TRUE(std::equal(original.begin() + static_cast<std::ptrdiff_t>(after), original.end(),
                         copy.begin() + static_cast<std::ptrdiff_t>(after)));
  EXPECT_TRUE(std::equal(original.begin(), at, copy.begin()));
}

TEST(ZipRecognition, OnlyTheLocalHeaderSignatureCounts) {
  ZipRestorer zip;
  Bytes head = {'P', 'K', 3, 4};
  head.resize(30);
  EXPECT_TRUE(zip.Recognises(head, 1000));
  head[3] = 5;
  EXPECT_FALSE(zip.Recognises(head, 1000));
  RestorationSummary summary;
  const Bytes notZip = {'P', 'K', 0x0D, 0x0A};
  EXPECT_TRUE(zip.Restore(notZip, &summary) == PlainRepair(notZip));
  EXPECT_FALSE(summary.recognised);
}

}  // namespace
}  // namespace quelvara
