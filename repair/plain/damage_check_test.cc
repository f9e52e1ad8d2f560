#include "repair/plain/damage_check.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>

#include <cerrno>
#include <random>
#include <string>

#include "repair/plain/repair_job.h"
#include "repair/plain/repair_state.h"
#include "repair/testing/conversions.h"
#include "repair/testing/memory_file_api.h"
#include "repair/testing/reference_model.h"

namespace quelvara {
namespace {

// The damaging conversions and the plain repair (repair/testing/conversions.h).
constexpr auto& ConversionLeavingCrLf = testing::ConvertLeavingCrLf;
constexpr auto& DoublingConversion = testing::ConvertDoublingCrs;

using testing::Bytes;
using testing::ToBytes;
using testing::Call;
using testing::CallRecord;
using testing::MemoryFileApi;


DamageCounts CountWhole(const Bytes& bytes) {
  DamageCounter counter;
  counter.Add(bytes.data(), bytes.size());
  return counter.counts();
}

// Counts the obvious way, one position at a time.
DamageCounts CountNaively(const Bytes& b) {
  DamageCounts c;
  c.bytes = static_cast<std::int64_t>(b.size());
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (b[i] != 0x0A) continue;
    ++c.lf;
    if (i >= 1 && b[i - 1] == 0x0D) {
      ++c.crLf;
      if (i >= 2 && b[i - 2] == 0x0D) ++c.crCrLf;
    } else {
      ++c.lfWithoutCr;
    }
  }
  return c;
}

void ExpectSameCounts(const DamageCounts& a, const DamageCounts& b) {
  EXPECT_EQ(a.bytes, b.bytes);
  EXPECT_EQ(a.lf, b.lf);
  EXPECT_EQ(a.crLf, b.crLf);
  EXPECT_EQ(a.lfWithoutCr, b.lfWithoutCr);
  EXPECT_EQ(a.crCrLf, b.crCrLf);
}

// A binary file as it was before any conversion: random bytes, among them
// some LFs with no CR and, planted, a few genuine CR LF pairs.
Bytes HealthyBinary(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  for (std::size_t at : {size / 5, size / 2, size - 10}) {
    bytes[at] = 0x0D;
    bytes[at + 1] = 0x0A;
  }
  return bytes;
}

TEST(DamageCounterTest, CountsSmallSequences) {
  const struct {
    std::string bytes;
    std::int64_t lf, crLf, lfWithoutCr, crCrLf;
  } cases[] = {
      {"", 0, 0, 0, 0},
      {"\n", 1, 0, 1, 0},
      {"\r", 0, 0, 0, 0},
      {"\r\n", 1, 1, 0, 0},
      {"\r\r\n", 1, 1, 0, 1},
      {"\r\r\r\n", 1, 1, 0, 1},
      {"\n\r", 1, 0, 1, 0},
      {"\r\n\n", 2, 1, 1, 0},
      {"a\rb\n\r\n\r\r\nz", 3, 2, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    const DamageCounts counts = CountWhole(ToBytes(c.bytes));
    EXPECT_EQ(counts.bytes, static_cast<std::int64_t>(c.bytes.size()));
    EXPECT_EQ(counts.lf, c.lf);
    EXPECT_EQ(counts.crLf, c.crLf);
    EXPECT_EQ(counts.lfWithoutCr, c.lfWithoutCr);
    EXPECT_EQ(counts.crCrLf, c.crCrLf);
  }
}

TEST(DamageCounterTest, PiecesOfAnySizeCountLikeTheWhole) {
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    // Mostly CR and LF, so that pairs and runs fall on every kind of boundary.
    Bytes bytes(random() % 300);
    for (auto& b : bytes) {
      const unsigned r = random() % 4;
      b = r == 0 ? 'x' : (r == 1 ? 0x0A : 0x0D);
    }
    DamageCounter counter;
    std::size_t at = 0;
    while (at < bytes.size()) {
      const std::size_t piece = std::min<std::size_t>(random() % 4, bytes.size() - at);
      counter.Add(bytes.data() + at, piece);
      at += piece;
    }
    SCOPED_TRACE(round);
    ExpectSameCounts(counter.counts(), CountNaively(bytes));
  }
}

TEST(DamageCounterTest, LargePiecesCountLikeTheWhole) {
  // Long pieces take the wide path; all-LF and CR CR LF runs longer than
  // 255 rounds of sixteen bytes would overflow counters never emptied.
  std::mt19937 random(11);
  std::vector<Bytes> inputs;
  inputs.push_back(Bytes(9000, 0x0A));
  Bytes runs;
  while (runs.size() < 13000) runs.insert(runs.end(), {0x0D, 0x0D, 0x0A});
  inputs.push_back(runs);
  for (int round = 0; round < 40; ++round) {
    Bytes bytes(random() % 20000);
    const unsigned density = 2 + random() % 40;
    for (auto& b : bytes) {
      const unsigned r = random() % density;
      b = r == 0 ? 0x0A : (r == 1 ? 0x0D : static_cast<std::uint8_t>(random()));
    }
    inputs.push_back(bytes);
  }
  for (std::size_t n = 0; n < inputs.size(); ++n) {
    const Bytes& bytes = inputs[n];
    DamageCounter counter;
    std::size_t at = 0;
    while (at < bytes.size()) {
      const std::size_t piece = std::min<std::size_t>(random() % 6000, bytes.size() - at);
      counter.Add(bytes.data() + at, piece);
      at += piece;
    }
    SCOPED_TRACE(n);
    ExpectSameCounts(counter.counts(), CountNaively(bytes));
  }
}

TEST(DamageVerdictTest, VerdictsOnHealthyAndConvertedFiles) {
  const Bytes healthy = HealthyBinary(200000, 1);
  const DamageCounts healthyCounts = CountWhole(healthy);
  ASSERT_GE(healthyCounts.crLf, 3);
  ASSERT_GT(healthyCounts.lfWithoutCr, 0);
  EXPECT_EQ(JudgeDamage(healthyCounts), DamageVerdict::kNotDamaged);

  const Bytes doubled = DoublingConversion(healthy);
  const DamageCounts doubledCounts = CountWhole(doubled);
  EXPECT_EQ(JudgeDamage(doubledCounts), DamageVerdict::kDamagedExact);
  EXPECT_EQ(doubledCounts.crCrLf, healthyCounts.crLf);
  // Exact indeed: the repair gives back the healthy file.
  EXPECT_EQ(testing::ReferenceRepair(doubled).output, healthy);

  const Bytes leftAlone = ConversionLeavingCrLf(healthy);
  EXPECT_EQ(JudgeDamage(CountWhole(leftAlone)), DamageVerdict::kDamagedMaybeInexact);
  // And not exact: the genuine CRs of the healthy file's pairs are gone.
  EXPECT_EQ(testing::ReferenceRepair(leftAlone).output.size(),
            healthy.size() - static_cast<std::size_t>(healthyCounts.crLf));

  EXPECT_EQ(JudgeDamage(CountWhole(ToBytes("una línia\nuna altra\n"))), DamageVerdict::kNotDamaged);
  EXPECT_EQ(JudgeDamage(CountWhole(ToBytes("sense salts \r de línia"))),
            DamageVerdict::kNothingToRepair);
  EXPECT_EQ(JudgeDamage(CountWhole(ToBytes(""))), DamageVerdict::kNothingToRepair);
  EXPECT_TRUE(LooksDamaged(DamageVerdict::kDamagedExact));
  EXPECT_TRUE(LooksDamaged(DamageVerdict::kDamagedMaybeInexact));
  EXPECT_FALSE(LooksDamaged(DamageVerdict::kNotDamaged));
  EXPECT_FALSE(LooksDamaged(DamageVerdict::kNothingToRepair));
}

// A conversion that leaves CR LF alone keeps only the original's own CR CR
// LF runs, and an original can hold a few by chance: they must not be taken
// for doubling, which would promise an exact repair that loses genuine CRs.
TEST(DamageVerdictTest, ChanceCrCrLfRunsAreNoProofOfDoubling) {
  // 4 MB of random bytes with three CR CR LF runs: chance leaves about one
  // in 16 MB, so three is unlikely but not beyond what some original holds.
  Bytes healthy = HealthyBinary(4'000'000, 7);
  for (std::size_t at : {100'000u, 1'500'000u, 3'000'000u}) {
    healthy[at] = 0x0D;
    healthy[at + 1] = 0x0D;
    healthy[at + 2] = 0x0A;
  }
  const DamageCounts healthyCounts = CountWhole(healthy);
  ASSERT_GE(healthyCounts.crCrLf, 3);
  const DamageCounts leftAlone = CountWhole(ConversionLeavingCrLf(healthy));
  EXPECT_EQ(leftAlone.crCrLf, healthyCounts.crCrLf);
  EXPECT_EQ(JudgeDamage(leftAlone), DamageVerdict::kDamagedMaybeInexact);
  // The same original damaged by doubling shows it at once.
  EXPECT_EQ(JudgeDamage(CountWhole(DoublingConversion(healthy))), DamageVerdict::kDamagedExact);

  // One run planted in a few minutes' worth of compressed-looking data.
  Bytes planted = HealthyBinary(3'000'000, 8);
  const std::uint8_t run[] = {0x0D, 0x0D, 0x0A};
  planted.insert(planted.begin() + 1000, run, run + 3);
  const DamageCounts one = CountWhole(ConversionLeavingCrLf(planted));
  ASSERT_GE(one.crCrLf, 1);
  EXPECT_EQ(JudgeDamage(one), DamageVerdict::kDamagedMaybeInexact);

  // Text with CR LF line ends, doubled: every line shows it.
  Bytes text;
  for (int i = 0; i < 200; ++i) {
    const Bytes line = ToBytes("una línia de text qualsevol\r\n");
    text.insert(text.end(), line.begin(), line.end());
  }
  EXPECT_EQ(JudgeDamage(CountWhole(DoublingConversion(text))), DamageVerdict::kDamagedExact);
}

TEST(DamageVerdictTest, PoissonTail) {
  const struct {
    std::int64_t count;
    double mean;
    double tail;
  } cases[] = {
      {0, 3.0, 1.0}, {2, 3.0, 1.0}, {3, 1.0, 1 - std::exp(-1.0) * 2.5},
      {1, 0.5, 1 - std::exp(-0.5)}, {5, 0.0, 0.0}, {40, 10.0, 7.3416363e-13},
      // Far past the mean (the doubled runs of 256 MiB of damaged random
      // bytes against the chance of them): below the smallest double.
      {4096, 16.0, 0.0}, {16384, 64.0, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_NEAR(PoissonTailAtLeast(c.count, c.mean), c.tail, c.tail * 1e-3 + 1e-15);
  }
}

TEST(DamageVerdictTest, PoissonLowerTail) {
  // Hand-worked: e^-16; e^-3 (1 + 3); e^-4 (1 + 4 + 8); a count at or past
  // the mean is taken as the whole mass.
  EXPECT_NEAR(PoissonTailAtMost(0, 16.0), std::exp(-16.0), 1e-15);
  EXPECT_NEAR(PoissonTailAtMost(1, 3.0), std::exp(-3.0) * 4, 1e-12);
  EXPECT_NEAR(PoissonTailAtMost(2, 4.0), std::exp(-4.0) * 13, 1e-12);
  EXPECT_EQ(PoissonTailAtMost(2, 1.0), 1.0);
  EXPECT_EQ(PoissonTailAtMost(5, 5.0), 1.0);
  EXPECT_EQ(PoissonTailAtMost(0, 0.0), 1.0);
  EXPECT_EQ(PoissonTailAtMost(-1, 3.0), 0.0);
  // Where both tails are summed term by term (the lower one below the mean,
  // the upper one past it), they split the whole mass between them.
  EXPECT_NEAR(PoissonTailAtMost(9, 9.5) + PoissonTailAtLeast(10, 9.5), 1.0, 1e-9);
  EXPECT_NEAR(PoissonTailAtMost(3, 3.7) + PoissonTailAtLeast(4, 3.7), 1.0, 1e-9);
}

// `size` random bytes compressed by zlib: data whose bytes spread evenly.
Bytes Compressed(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes plain(size);
  for (auto& b : plain) b = static_cast<std::uint8_t>(random());
  uLongf length = compressBound(static_cast<uLong>(size));
  Bytes packed(length);
  EXPECT_EQ(compress2(packed.data(), &length, plain.data(), static_cast<uLong>(size), 6), Z_OK);
  packed.resize(length);
  return packed;
}

// Lines of Catalan text ending in `ending`.
Bytes Text(std::size_t lines, const std::string& ending) {
  std::string text;
  for (std::size_t i = 0; i < lines; ++i) {
    text += "línia " + std::to_string(i) + " d'un text qualsevol" + ending;
  }
  return ToBytes(text);
}

DamageCounter CounterOf(const Bytes& bytes) {
  DamageCounter counter;
  counter.Add(bytes.data(), bytes.size());
  return counter;
}

TEST(ByteSpreadTest, CompressedDataSpreadsEvenlyAndTextDoesNot) {
  const Bytes packed = Compressed(1 << 20, 21);
  const Bytes text = Text(20000, "\n");
  const DamageCounter packedCount = CounterOf(packed);
  const DamageCounter textCount = CounterOf(text);
  EXPECT_EQ(packedCount.spread().sampled(),
            (static_cast<std::int64_t>(packed.size()) + ByteSpread::kSpreadStride - 1) /
                ByteSpread::kSpreadStride);
  EXPECT_GT(packedCount.spread().BitsPerByte(), 7.9);
  EXPECT_TRUE(packedCount.spread().LooksCompressed());
  EXPECT_TRUE(packedCount.spread().LooksBinary());
  EXPECT_LT(textCount.spread().BitsPerByte(), 5.5);
  EXPECT_FALSE(textCount.spread().LooksCompressed());
  EXPECT_FALSE(textCount.spread().LooksBinary());
  // One byte value only: no spread at all.
  const DamageCounter flat = CounterOf(Bytes(100000, 'x'));
  EXPECT_EQ(flat.spread().BitsPerByte(), 0.0);
  // Too small a sample says nothing, however it spreads.
  const DamageCounter small = CounterOf(Bytes(packed.begin(), packed.begin() + 2000));
  EXPECT_FALSE(small.spread().LooksBinary());
  EXPECT_FALSE(small.spread().LooksCompressed());
}

TEST(ByteSpreadTest, PiecesOfAnySizeSampleLikeTheWhole) {
  const Bytes packed = Compressed(100000, 22);
  const DamageCounter whole = CounterOf(packed);
  std::mt19937 random(5);
  for (int round = 0; round < 20; ++round) {
    DamageCounter pieces;
    for (std::size_t at = 0; at < packed.size();) {
      const std::size_t n = std::min<std::size_t>(packed.size() - at, random() % 40);
      pieces.Add(packed.data() + at, n);
      at += n;
    }
    ASSERT_EQ(pieces.spread().sampled(), whole.spread().sampled());
    ASSERT_EQ(pieces.spread().BitsPerByte(), whole.spread().BitsPerByte());
  }
}

TEST(DamageVerdictTest, TheStatisticsTellBothKindsOfConversion) {
  const Bytes packed = Compressed(1 << 20, 23);
  const Bytes smallPacked = Compressed(64 << 10, 24);
  // A text whose every other line already ended in CR LF.
  Bytes mixed = Text(10000, "\n");
  const Bytes crLfLines = Text(10000, "\r\n");
  mixed.insert(mixed.end(), crLfLines.begin(), crLfLines.end());
  const struct {
    const char* what;
    Bytes bytes;
    StatisticsShow expected;
  } cases[] = {
      // About 4096 LFs, 16 of them after a CR by chance: doubling leaves 16
      // CR CR LF runs, the left-alone kind none.
      {"compressed, left alone", ConversionLeavingCrLf(packed), StatisticsShow::kLeftAlone},
      {"compressed, doubled", DoublingConversion(packed), StatisticsShow::kDoubling},
      // 64 KiB hold about one chance CR LF: nothing to tell the kinds apart.
      {"small compressed, left alone", ConversionLeavingCrLf(smallPacked),
       StatisticsShow::kNothing},
      {"small compressed, doubled", DoublingConversion(smallPacked), StatisticsShow::kNothing},
      // Text without CR LF pairs of its own: no CR CR LF either way, and no
      // chance pairs to expect.
      {"text, left alone", ConversionLeavingCrLf(Text(30000, "\n")), StatisticsShow::kNothing},
      {"text, doubled", DoublingConversion(Text(30000, "\n")), StatisticsShow::kNothing},
      {"text with CR LF lines, doubled", DoublingConversion(mixed), StatisticsShow::kDoubling},
      {"text with CR LF lines, left alone", ConversionLeavingCrLf(mixed),
       StatisticsShow::kNothing},
      {"compressed, not converted", packed, StatisticsShow::kNothing},
      {"no LF", Bytes(5000, 0x0D), StatisticsShow::kNothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const DamageCounter counter = CounterOf(c.bytes);
    EXPECT_EQ(ReadStatistics(counter.counts(), counter.spread()), c.expected);
    // Where the statistics show a kind, the verdict agrees with it.
    if (c.expected == StatisticsShow::kDoubling) {
      EXPECT_EQ(JudgeDamage(counter.counts()), DamageVerdict::kDamagedExact);
    } else if (c.expected == StatisticsShow::kLeftAlone) {
      EXPECT_EQ(JudgeDamage(counter.counts()), DamageVerdict::kDamagedMaybeInexact);
    }
  }
}

TEST(CheckFileTest, ReadsTheWholeFileThroughTheFileLayerAndWritesNothing) {
  MemoryFileApi files;
  const Bytes content = DoublingConversion(HealthyBinary(600000, 2));  // several reads
  files.files["/m/tema.mp3"] = content;
  std::vector<std::int64_t> progress;
  const CheckResult result = CheckFile(files, "/m/tema.mp3", [&](const Progress& report) {
    EXPECT_EQ(report.total, static_cast<std::int64_t>(content.size()));
    progress.push_back(report.done);
  });
  ASSERT_TRUE(result.ok);
  ExpectSameCounts(result.counts, CountNaively(content));
  EXPECT_EQ(result.size, static_cast<std::int64_t>(content.size()));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), static_cast<std::int64_t>(content.size()));
  EXPECT_EQ(files.files.size(), 1u);
  EXPECT_EQ(files.WriteSizes().size(), 0u);
  EXPECT_EQ(files.OpenHandles(), 0u);
}

TEST(CheckFileTest, ReportsWhatFailedAndClosesTheFile) {
  const struct {
    Call call;
    FileOperation operation;
    bool present;
  } cases[] = {
      {Call::kRename, FileOperation::kOpenInput, false},  // no such file
      {Call::kOpenForReading, FileOperation::kOpenInput, true},
      {Call::kMeasure, FileOperation::kMeasureInput, true},
      {Call::kRead, FileOperation::kReadInput, true},
      {Call::kClose, FileOperation::kCloseInput, true},
  };
  for (const auto& c : cases) {
    MemoryFileApi files;
    if (c.present) files.files["/m/a.mp3"] = Bytes(400000, 'x');
    int reads = 0;
    files.fail = [&](const CallRecord& call) {
      if (call.call != c.call) return 0;
      // Fail the second read, after some bytes were counted.
      if (call.call == Call::kRead && ++reads < 2) return 0;
      return EIO;
    };
    const CheckResult result = CheckFile(files, "/m/a.mp3");
    SCOPED_TRACE(static_cast<int>(c.operation));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.failure.operation, c.operation);
    EXPECT_EQ(result.failure.error, c.present ? EIO : ENOENT);
    EXPECT_EQ(result.failure.path, "/m/a.mp3");
    EXPECT_EQ(files.OpenHandles(), 0u);
  }
}

TEST(CountingFileApiTest, CountsTheInputOfARepairJobAsItIsRead) {
  MemoryFileApi memory;
  const Bytes healthy = HealthyBinary(100000, 3);
  memory.files["/m/tema.mp3"] = healthy;
  CountingFileApi counting(memory);
  RepairState state;
  std::vector<std::int64_t> seen;
  const RepairResult result = RepairFile(state, counting, "/m/tema.mp3", "/m/tema-fix.mp3", [&](const Progress&) {
    seen.push_back(counting.bytesRead());
  });
  ASSERT_TRUE(result.ok);
  ExpectSameCounts(counting.counts(), CountNaively(healthy));
  EXPECT_EQ(memory.files["/m/tema-fix.mp3"], testing::ReferenceRepair(healthy).output);
  // The counts grow with the job, as a progress display needs them to.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_LT(seen.front(), seen.back());
  // Reading the copy (or anything else) afterwards is not counted.
  FileHandle h = kNoFile;
  ASSERT_EQ(counting.OpenForReading("/m/tema-fix.mp3", &h), 0);
  std::uint8_t buffer[100];
  std::size_t delivered = 0;
  ASSERT_EQ(counting.Read(h, buffer, sizeof buffer, &delivered), 0);
  counting.Close(h);
  EXPECT_EQ(counting.bytesRead(), static_cast<std::int64_t>(healthy.size()));
}

TEST(CountingFileApiTest, BytesPastTheMeasuredSizeAreNotCounted) {
  MemoryFileApi memory;
  // The file holds more than was measured (it grew after the measure): only
  // the measured bytes are the job's input.
  memory.files["/m/a.mp3"] = ToBytes("a\r\nb\r\nc\n\n\n");
  memory.sizeOverride["/m/a.mp3"] = 6;
  CountingFileApi counting(memory);
  RepairState state;
  ASSERT_TRUE(RepairFile(state, counting, "/m/a.mp3", "/m/a-fix.mp3", nullptr).ok);
  ExpectSameCounts(counting.counts(), CountNaively(ToBytes("a\r\nb\r\n")));
  EXPECT_EQ(JudgeDamage(counting.counts()), DamageVerdict::kDamagedMaybeInexact);
}

// The job writes its copy under the name the caller gives (as for -o).
TEST(ChosenOutputTest, TheCopyGoesToTheChosenNameThroughATemporaryBesideIt) {
  MemoryFileApi memory;
  memory.files["/m/tema.mp3"] = ToBytes("x\r\ny");
  memory.files["/altre/nom.bin"] = ToBytes("anterior");
  RepairState state;
  const RepairResult result = RepairFile(state, memory, "/m/tema.mp3", "/altre/nom.bin", nullptr);
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(result.outputPath, "/altre/nom.bin");
  EXPECT_EQ(memory.files["/altre/nom.bin"], ToBytes("x\ny"));
  EXPECT_EQ(memory.files.count("/m/tema-fix.mp3"), 0u);
  EXPECT_EQ(memory.files.size(), 2u);  // no temporary left behind
  bool createdBeside = false;
  for (const CallRecord& call : memory.calls) {
    if (call.call == Call::kCreateTemporary) {
      createdBeside = call.path.rfind("/altre/.nom.bin.", 0) == 0;
    }
  }
  EXPECT_TRUE(createdBeside);
}

TEST(ChosenOutputTest, AFailedJobLeavesTheChosenNameAsItWas) {
  MemoryFileApi memory;
  memory.files["/m/tema.mp3"] = Bytes(100000, 'z');
  memory.files["/altre/nom.bin"] = ToBytes("anterior");
  int writes = 0;
  memory.fail = [&](const CallRecord& call) {
    return call.call == Call::kWrite && ++writes == 2 ? ENOSPC : 0;
  };
  RepairState state;
  const RepairResult result = RepairFile(state, memory, "/m/tema.mp3", "nom.bin", nullptr);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.failure.error, ENOSPC);
  EXPECT_EQ(result.failure.path, "nom.bin");
  EXPECT_EQ(memory.files["/altre/nom.bin"], ToBytes("anterior"));
  EXPECT_EQ(memory.files.size(), 2u);
  // A bare name is a name in the current folder.
  bool createdHere = false;
  for (const CallRecord& call : memory.calls) {
    if (call.call == Call::kCreateTemporary) createdHere = call.path.rfind("./.nom.bin.", 0) == 0;
  }
  EXPECT_TRUE(createdHere);
}

TEST(CheckFileTest, EachReportIsOfReadingWithItsPercentage) {
  MemoryFileApi files;
  const Bytes content = DoublingConversion(HealthyBinary(600000, 2));
  files.files["/m/tema.mp3"] = content;
  const auto size = static_cast<std::int64_t>(content.size());
  std::vector<Progress> reports;
  ASSERT_TRUE(CheckFile(files, "/m/tema.mp3", [&](const Progress& p) { reports.push_back(p); }).ok);
  ASSERT_GE(reports.size(), 2u);
  for (const Progress& p : reports) {
    EXPECT_EQ(p.phase, ProgressPhase::kReading);
    EXPECT_EQ(p.percent, static_cast<int>(p.done * 100 / size));
  }
  EXPECT_EQ(reports.back().percent, 100);
  // An empty file: nothing to measure the reading against.
  files.files["/m/buit.mp3"] = {};
  reports.clear();
  ASSERT_TRUE(CheckFile(files, "/m/buit.mp3", [&](const Progress& p) { reports.push_back(p); }).ok);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].done, 0);
  EXPECT_EQ(reports[0].percent, -1);
}

}  // namespace
}  // namespace quelvara
