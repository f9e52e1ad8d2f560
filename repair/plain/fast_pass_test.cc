// The engine's pass against the byte-at-a-time pass and against the model of
// what a job must produce: the same bytes, the same reads and writes in the
// same order, the same reports and the same failures.
#include "repair/plain/fast_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "repair/plain/byte_reader.h"
#include "repair/plain/crlf.h"
#include "repair/plain/damage_check.h"
#include "repair/testing/byte_pass.h"
#include "repair/testing/memory_file_api.h"
#include "repair/testing/reference_model.h"

namespace quelvara {
namespace {

using testing::Bytes;
using testing::Call;
using testing::CallRecord;
using testing::MemoryFileApi;

using Pass = PassFailure (*)(RepairState&, SafeOutput&, const ProgressReport&,
                             std::int64_t*, DamageCounts*);

// What one pass did, as far as anyone can see.
struct PassRun {
  PassFailure failure;
  std::int64_t written = 0;
  Bytes output;
  std::vector<std::string> calls;  // the file layer calls of the pass, in order
  std::vector<int> reports;
  std::int64_t inputPosition = 0;
  std::uint8_t heldByte = 0;
  std::int32_t readIndex = 0;
  DamageCounts counts;  // as the pass counted them (the byte pass counts nothing)
};

std::string Describe(const CallRecord& record) {
  switch (record.call) {
    case Call::kRead: return "read " + std::to_string(record.count);
    case Call::kWrite: return "write " + std::to_string(record.count);
    default: return "other call " + std::to_string(static_cast<int>(record.call));
  }
}

// How a run's file layer misbehaves: nothing by default.
struct Trouble {
  std::int64_t measuredSize = -1;    // the size Measure reports, if not the real one
  std::size_t failingCall = SIZE_MAX;  // counted from the pass's first call
  std::size_t shortRead = SIZE_MAX;    // this read (from 0) delivers half
};

// Opens `input` as a job does and runs `pass` on it. The state's buffers
// start full of 0xEE, as if an earlier job had left them so.
PassRun RunPassOn(Pass pass, const Bytes& input, const Trouble& trouble = {}) {
  MemoryFileApi files;
  files.files["/m/in.mp3"] = input;
  if (trouble.measuredSize >= 0) files.sizeOverride["/m/in.mp3"] = trouble.measuredSize;
  RepairState state;
  state.ReadBuffer.fill(0xEE);
  state.WriteBuffer.fill(0xEE);
  state.Files = &files;
  ResetReader(state);
  EXPECT_EQ(files.OpenForReading("/m/in.mp3", &state.InputHandle), 0);
  SafeOutput output(files, "/m/in-fix.mp3");
  EXPECT_EQ(output.Create(), 0);
  EXPECT_EQ(files.Measure(state.InputHandle, &state.InputSize), 0);

  const std::size_t first = files.calls.size();
  std::size_t reads = 0;
  files.limitRead = [&](std::size_t n) { return reads++ == trouble.shortRead ? n / 2 : n; };
  files.fail = [&](const CallRecord& record) {
    if (files.calls.size() - 1 - first != trouble.failingCall) return 0;
    return record.call == Call::kWrite ? ENOSPC : EIO;
  };

  PassRun run;
  run.failure = pass(state, output, [&](const Progress& p) { run.reports.push_back(p.percent); }, &run.written,
                     &run.counts);
  for (std::size_t i = first; i < files.calls.size(); ++i) {
    run.calls.push_back(Describe(files.calls[i]));
  }
  run.output = files.files[output.temporaryPath()];
  run.inputPosition = state.InputPosition;
  run.heldByte = state.HeldByte;
  run.readIndex = state.ReadIndex;
  // The output is abandoned on the way out, past the locals these use.
  files.fail = nullptr;
  files.limitRead = nullptr;
  return run;
}

PassFailure BytePass(RepairState& s, SafeOutput& o, const ProgressReport& r, std::int64_t* w,
                     DamageCounts*) {
  return testing::RunBytePass(s, o, r, w);
}

PassFailure FastPass(RepairState& s, SafeOutput& o, const ProgressReport& r, std::int64_t* w,
                     DamageCounts* c) {
  return RunFastPass(s, o, r, w, c, ScanMethod::kAuto);
}

PassFailure PortablePass(RepairState& s, SafeOutput& o, const ProgressReport& r,
                         std::int64_t* w, DamageCounts* c) {
  return RunFastPass(s, o, r, w, c, ScanMethod::kPortable);
}

PassFailure Avx2Pass(RepairState& s, SafeOutput& o, const ProgressReport& r, std::int64_t* w,
                     DamageCounts* c) {
  return RunFastPass(s, o, r, w, c, ScanMethod::kAvx2);
}

PassFailure Avx512Pass(RepairState& s, SafeOutput& o, const ProgressReport& r,
                       std::int64_t* w, DamageCounts* c) {
  return RunFastPass(s, o, r, w, c, ScanMethod::kAvx512);
}

PassFailure CompressPass(RepairState& s, SafeOutput& o, const ProgressReport& r,
                         std::int64_t* w, DamageCounts* c) {
  return RunFastPass(s, o, r, w, c, ScanMethod::kCompress);
}

// Every way of scanning this processor runs, each on its own (the way kAuto
// picks among them too).
struct NamedPass {
  const char* name;
  Pass pass;
};
const std::vector<NamedPass>& ScanPasses() {
  static const std::vector<NamedPass> passes = [] {
    std::vector<NamedPass> all = {{"fastest scan", FastPass}, {"portable scan", PortablePass}};
    if (ScanMethodSupported(ScanMethod::kAvx2)) all.push_back({"AVX2 scan", Avx2Pass});
    if (ScanMethodSupported(ScanMethod::kAvx512)) all.push_back({"AVX-512BW scan", Avx512Pass});
    if (ScanMethodSupported(ScanMethod::kCompress)) all.push_back({"compress scan", CompressPass});
    return all;
  }();
  return passes;
}

// The counts the check takes of the first `size` bytes of `input`, in one piece.
DamageCounts CheckCounts(const Bytes& input, std::int64_t size) {
  DamageCounter counter;
  counter.Add(input.data(), static_cast<std::size_t>(size));
  return counter.counts();
}

// The engine's pass, both ways it scans, does all the byte pass does; on
// inputs the file holds in full, all of them also do what the model says a
// job must.
void ExpectSamePass(const Bytes& input, const Trouble& trouble = {}) {
  const PassRun bytes = RunPassOn(BytePass, input, trouble);
  for (const NamedPass& named : ScanPasses()) {
    SCOPED_TRACE(named.name);
    const PassRun fast = RunPassOn(named.pass, input, trouble);
    ASSERT_EQ(fast.failure.operation, bytes.failure.operation);
    ASSERT_EQ(fast.failure.error, bytes.failure.error);
    ASSERT_EQ(fast.calls, bytes.calls);
    ASSERT_EQ(fast.output, bytes.output);
    ASSERT_EQ(fast.reports, bytes.reports);
    ASSERT_EQ(fast.written, bytes.written);
    ASSERT_EQ(fast.inputPosition, bytes.inputPosition);
    ASSERT_EQ(fast.readIndex, bytes.readIndex);
    if (fast.failure.error == 0) {
      ASSERT_EQ(fast.heldByte, bytes.heldByte);
      // The counts taken along the way are the check's counts of the input.
      const DamageCounts check = CheckCounts(input, static_cast<std::int64_t>(input.size()));
      ASSERT_EQ(fast.counts.bytes, check.bytes);
      ASSERT_EQ(fast.counts.lf, check.lf);
      ASSERT_EQ(fast.counts.crLf, check.crLf);
      ASSERT_EQ(fast.counts.lfWithoutCr, check.lfWithoutCr);
      ASSERT_EQ(fast.counts.crCrLf, check.crCrLf);
    } else if (fast.failure.operation == FileOperation::kWriteOutput) {
      // Every byte taken was delivered: the counts are those of the input
      // up to where the pass stopped.
      ASSERT_EQ(fast.counts, CheckCounts(input, fast.inputPosition));
    }
  }
  if (bytes.failure.error != 0) return;

  const testing::ExpectedJob expected = testing::ReferenceRepair(input);
  ASSERT_EQ(bytes.output, expected.output);
  ASSERT_EQ(bytes.reports, expected.reports);
  std::vector<std::string> writes;
  for (std::size_t size : expected.writeSizes) writes.push_back("write " + std::to_string(size));
  std::vector<std::string> passWrites;
  for (const std::string& call : bytes.calls) {
    if (call.rfind("write", 0) == 0) passWrites.push_back(call);
  }
  ASSERT_EQ(passWrites, writes);
  ASSERT_EQ(bytes.written, static_cast<std::int64_t>(expected.output.size()));
}

// ---- inputs --------------------------------------------------------------

using Generator = std::uint8_t (*)(std::mt19937&, std::size_t);

std::uint8_t CrOrLf(std::mt19937& random, std::size_t) {
  return random() % 2 ? kCR : kLF;
}

struct Kind {
  const char* name;
  // Builds an input of `size` bytes.
  Bytes (*make)(std::mt19937& random, std::size_t size);
};

// Random bytes with a CR or an LF in about one byte of `N`.
template <unsigned N>
Bytes Sprinkled(std::mt19937& random, std::size_t size) {
  Bytes input(size);
  for (auto& b : input) {
    const unsigned r = random();
    b = r % N == 0 ? ((r >> 8) & 1 ? kCR : kLF) : static_cast<std::uint8_t>(r >> 16);
  }
  return input;
}

// Random bytes after the damage: every LF preceded by a CR.
Bytes Damaged(std::mt19937& random, std::size_t size) {
  Bytes input;
  while (input.size() < size) {
    const auto b = static_cast<std::uint8_t>(random());
    if (b == kLF) input.push_back(kCR);
    input.push_back(b);
  }
  input.resize(size);
  return input;
}

// The same with a run of one to six CR LF pairs now and then.
Bytes DamagedWithPairRuns(std::mt19937& random, std::size_t size) {
  Bytes input;
  while (input.size() < size) {
    const auto b = static_cast<std::uint8_t>(random());
    if (b == kLF) input.push_back(kCR);
    input.push_back(b);
    if (random() % 1500 == 0) {
      for (std::size_t pairs = 1 + random() % 6; pairs > 0; --pairs) {
        input.push_back(kCR);
        input.push_back(kLF);
      }
    }
  }
  input.resize(size);
  return input;
}

// Lines of text of varying length ending in CR LF.
Bytes TextLines(std::mt19937& random, std::size_t size) {
  Bytes input;
  while (input.size() < size) {
    const std::size_t length = random() % 80;
    for (std::size_t i = 0; i < length; ++i) input.push_back(static_cast<std::uint8_t>('a' + random() % 26));
    input.push_back(kCR);
    input.push_back(kLF);
  }
  input.resize(size);
  return input;
}

// Lines of 20 to 60 bytes ending in CR LF, with a few empty lines in a row
// now and then: groups of bytes with up to two pairs each, and some with more.
Bytes LinesWithSomeEmpty(std::mt19937& random, std::size_t size) {
  Bytes input;
  while (input.size() < size) {
    const std::size_t length = random() % 50 == 0 ? 0 : 20 + random() % 41;
    for (std::size_t i = 0; i < length; ++i) input.push_back(static_cast<std::uint8_t>('a' + random() % 26));
    input.push_back(kCR);
    input.push_back(kLF);
  }
  input.resize(size);
  return input;
}

Bytes Repeated(std::size_t size, const Bytes& pattern) {
  Bytes input(size);
  for (std::size_t i = 0; i < size; ++i) input[i] = pattern[i % pattern.size()];
  return input;
}

// Long runs of CR, each ended by an LF or by another byte.
Bytes CrRuns(std::mt19937& random, std::size_t size) {
  Bytes input;
  while (input.size() < size) {
    input.insert(input.end(), random() % 40000, kCR);
    input.push_back(random() % 3 ? kLF : 'x');
  }
  input.resize(size);
  return input;
}

Bytes OnlyCrAndLf(std::mt19937& random, std::size_t size) {
  Bytes input(size);
  for (std::size_t i = 0; i < size; ++i) input[i] = CrOrLf(random, i);
  return input;
}

const Kind kKinds[] = {
    {"CR or LF every 2 bytes", Sprinkled<2>},
    {"CR or LF every 4 bytes", Sprinkled<4>},
    {"CR or LF every 64 bytes", Sprinkled<64>},
    {"CR or LF every 5000 bytes", Sprinkled<5000>},
    {"no CR or LF", Sprinkled<1u << 31>},
    {"damaged random bytes", Damaged},
    {"damaged random bytes with runs of pairs", DamagedWithPairRuns},
    {"text lines", TextLines},
    {"lines of 20 to 60 bytes, some empty", LinesWithSomeEmpty},
    {"only CR and LF", OnlyCrAndLf},
    {"all CR", [](std::mt19937&, std::size_t size) { return Bytes(size, kCR); }},
    {"all LF", [](std::mt19937&, std::size_t size) { return Bytes(size, kLF); }},
    {"CR LF CR LF", [](std::mt19937&, std::size_t size) { return Repeated(size, {kCR, kLF}); }},
    {"LF CR LF CR", [](std::mt19937&, std::size_t size) { return Repeated(size, {kLF, kCR}); }},
    {"CR CR LF", [](std::mt19937&, std::size_t size) { return Repeated(size, {kCR, kCR, kLF}); }},
    {"long runs of CR", CrRuns},
};

// Sizes on and around the edges of blocks and chunks, and of a full chunk of
// an input whose every other byte is left out.
std::vector<std::size_t> EdgeSizes() {
  std::vector<std::size_t> sizes = {0, 1, 2, 3, 4, 5, 17, 1000, 150001, 200003};
  for (std::size_t edge : {std::size_t{ReadChunkSize}, std::size_t{WriteChunkLimit},
                           std::size_t{2 * ReadChunkSize}, std::size_t{2 * WriteChunkLimit},
                           std::size_t{3 * ReadChunkSize}, std::size_t{2 * WriteChunkLimit + 1}}) {
    for (std::size_t d = 0; d < 5; ++d) sizes.push_back(edge + d - 2);
  }
  return sizes;
}

TEST(FastPassTest, MatchesTheBytePassAndTheModelOnInputsOfEveryKindAndSize) {
  std::mt19937 random(20261218);
  for (const Kind& kind : kKinds) {
    for (std::size_t size : EdgeSizes()) {
      for (int repeat = 0; repeat < 2; ++repeat) {
        SCOPED_TRACE(std::string(kind.name) + ", size " + std::to_string(size) + ", repeat " +
                     std::to_string(repeat));
        ExpectSamePass(kind.make(random, size));
      }
    }
  }
}

// Every arrangement of CR, LF and another byte over five bytes, placed where
// a block ends and where a chunk ends (shifted by the pairs before it), with
// the input ending right after them or going on.
TEST(FastPassTest, MatchesTheBytePassAroundEveryEdgeForEveryLocalPattern) {
  const std::uint8_t alphabet[] = {kCR, kLF, 'x'};
  for (std::size_t pairsBefore = 0; pairsBefore <= 4; ++pairsBefore) {
    // Where the last byte of the first chunk comes from when nothing near the
    // edge is left out, and where the first block ends.
    for (std::size_t edge : {WriteChunkLimit + pairsBefore, std::size_t{ReadChunkSize}}) {
      for (std::size_t tail : {std::size_t{0}, std::size_t{40}}) {
        Bytes base(edge + 2 + tail, 'x');
        for (std::size_t i = 0; i < pairsBefore; ++i) base[10 * i + 10] = kCR, base[10 * i + 11] = kLF;
        for (int code = 0; code < 243; ++code) {
          Bytes input = base;
          int rest = code;
          // 1-based positions edge - 2 .. edge + 2
          for (std::size_t at = edge - 3; at < edge + 2; ++at, rest /= 3) input[at] = alphabet[rest % 3];
          SCOPED_TRACE("pairs before " + std::to_string(pairsBefore) + ", edge " +
                       std::to_string(edge) + ", tail " + std::to_string(tail) + ", pattern " +
                       std::to_string(code));
          ExpectSamePass(input);
        }
      }
    }
  }
}

// Short runs of CR and LF that end groups of 64 steps in different ways: a
// pair, a CR CR LF run, three and four pairs in a row (more than a group
// shifts), pairs 63 and 64 bytes apart, a lone CR, and an LF after a CR
// run.
const Bytes kGroupMotifs[] = {
    {kCR, kLF},
    {kCR, kCR, kLF},
    {kCR, kLF, kCR, kLF, kCR, kLF},
    {kCR, kLF, 'a', kCR, kLF, kCR, kCR, kLF, kCR, kLF},
    {kCR},
    {kCR, kCR, kCR, kLF, kLF},
};

// Each motif at every place within the first 200 bytes (so over every
// place within a group, wherever the groups start in memory), twice more
// 63 and 64 bytes after, with the input ending right after the last one or
// going on for some groups.
TEST(FastPassTest, MatchesTheBytePassWithRunsOfCrAndLfAtEveryPlaceInAGroup) {
  for (std::size_t motif = 0; motif < std::size(kGroupMotifs); ++motif) {
    const Bytes& runs = kGroupMotifs[motif];
    for (std::size_t at = 0; at < 200; ++at) {
      for (std::size_t tail : {std::size_t{0}, std::size_t{300}}) {
        Bytes input(at + 127 + runs.size() + tail, 'x');
        for (std::size_t copy : {at, at + 63, at + 127}) {
          std::copy(runs.begin(), runs.end(), input.begin() + static_cast<std::ptrdiff_t>(copy));
        }
        SCOPED_TRACE("motif " + std::to_string(motif) + " at " + std::to_string(at) + ", tail " +
                     std::to_string(tail));
        ExpectSamePass(input);
      }
    }
  }
}

// The chunk filling at every place within a group: 0 to 69 pairs early in
// the input move where its last byte comes from, with a motif over that
// place.
TEST(FastPassTest, MatchesTheBytePassWithTheChunkFillingAtEveryPlaceInAGroup) {
  for (std::size_t pairs = 0; pairs < 70; ++pairs) {
    for (std::size_t motif : {std::size_t{1}, std::size_t{2}, std::size_t{4}}) {
      const Bytes& runs = kGroupMotifs[motif];
      Bytes input(WriteChunkLimit + 300, 'x');
      for (std::size_t i = 0; i < pairs; ++i) input[20 * i + 5] = kCR, input[20 * i + 6] = kLF;
      const std::size_t edge = WriteChunkLimit + pairs - 2;
      std::copy(runs.begin(), runs.end(), input.begin() + static_cast<std::ptrdiff_t>(edge));
      SCOPED_TRACE("pairs " + std::to_string(pairs) + ", motif " + std::to_string(motif));
      ExpectSamePass(input);
    }
  }
}

// A chunk that ends exactly where a block ends, so the write follows the
// refill of the next block, and one that ends a byte before.
TEST(FastPassTest, ChunkEndingOnABlockEdgeReadsTheNextBlockFirst) {
  for (std::size_t pairs : {std::size_t{2}, std::size_t{3}}) {
    Bytes input(2 * ReadChunkSize, 'x');
    for (std::size_t i = 0; i < pairs; ++i) input[2 * i] = kCR, input[2 * i + 1] = kLF;
    SCOPED_TRACE(pairs);
    ExpectSamePass(input);
    const PassRun run = RunPassOn(FastPass, input);
    // Three pairs put output byte 32757 at input position 32760: the chunk's
    // report then counts byte 32761, the first of the second block.
    const std::vector<std::string> head(run.calls.begin(), run.calls.begin() + 3);
    if (pairs == 3) {
      EXPECT_EQ(head, (std::vector<std::string>{"read 32760", "read 32760", "write 32757"}));
    } else {
      EXPECT_EQ(head, (std::vector<std::string>{"read 32760", "write 32757", "read 32760"}));
    }
  }
}

// Random buffers at every density of CR LF pairs, from none to one pair in
// every two bytes, lone CRs and CR runs among them, and a pair split over
// each chunk's and each block's edge: each way of scanning gives the
// portable one's copy, counts and reports.
TEST(FastPassTest, EveryScanMatchesThePortableOneOnRandomBuffersOfEveryPairDensity) {
  if (!ScanMethodSupported(ScanMethod::kCompress)) {
    std::cout << "no AVX-512 VBMI2 here: the compress scan is not run\n";
  }
  std::mt19937 random(31);
  for (const double density : {0.0, 1.0 / 4096, 1.0 / 256, 1.0 / 40, 1.0 / 8, 1.0 / 3, 0.5}) {
    for (int repeat = 0; repeat < 3; ++repeat) {
      const std::size_t size = 3 * ReadChunkSize + random() % 5000;
      Bytes input(size);
      std::bernoulli_distribution pair(density), cr(density / 2);
      for (std::size_t i = 0; i < size; ++i) {
        input[i] = static_cast<std::uint8_t>(random());
        if (input[i] == kCR || input[i] == kLF) input[i] = 'x';
        if (cr(random)) input[i] = kCR;
        if (i + 1 < size && pair(random)) input[i] = kCR, input[++i] = kLF;
      }
      // A CR ending the first chunk's input and an LF starting what follows
      // it, and the same over the first block's edge.
      input[WriteChunkLimit - 1] = kCR, input[WriteChunkLimit] = kLF;
      input[ReadChunkSize - 1] = kCR, input[ReadChunkSize] = kLF;
      SCOPED_TRACE("density " + std::to_string(density) + ", repeat " + std::to_string(repeat));
      const PassRun portable = RunPassOn(PortablePass, input);
      ASSERT_EQ(portable.failure.error, 0);
      for (const NamedPass& named : ScanPasses()) {
        SCOPED_TRACE(named.name);
        const PassRun run = RunPassOn(named.pass, input);
        ASSERT_EQ(run.output, portable.output);
        ASSERT_EQ(run.calls, portable.calls);
        ASSERT_EQ(run.reports, portable.reports);
        ASSERT_EQ(run.counts, portable.counts);
        ASSERT_EQ(run.heldByte, portable.heldByte);
      }
    }
  }
}

// ---- failures -------------------------------------------------------------

Bytes FailureInput() {
  std::mt19937 random(7);
  Bytes input = Damaged(random, 4 * ReadChunkSize + 1234);
  input[ReadChunkSize - 1] = kCR;  // a pair across the first two blocks
  input[ReadChunkSize] = kLF;
  return input;
}

// What a failed pass wrote is the start of the repaired input: nothing stale
// from the buffers, nothing the file did not deliver.
void ExpectPrefixOfRepaired(const Bytes& written, const Bytes& input) {
  const Bytes repaired = testing::ReferenceRepair(input).output;
  ASSERT_LE(written.size(), repaired.size());
  EXPECT_TRUE(std::equal(written.begin(), written.end(), repaired.begin()));
}

TEST(FastPassFailureTest, EveryFailingCallEndsThePassAsTheBytePassDoes) {
  const Bytes input = FailureInput();
  const std::size_t calls = RunPassOn(FastPass, input).calls.size();
  ASSERT_GT(calls, 8u);
  for (std::size_t failing = 0; failing < calls; ++failing) {
    SCOPED_TRACE("failing call " + std::to_string(failing));
    Trouble trouble;
    trouble.failingCall = failing;
    ExpectSamePass(input, trouble);
    EXPECT_NE(RunPassOn(FastPass, input, trouble).failure.error, 0);
  }
}

TEST(FastPassFailureTest, ShortReadOfAnyBlockWritesNothingTheFileDidNotDeliver) {
  const Bytes input = FailureInput();
  for (std::size_t shortRead = 0; shortRead < 5; ++shortRead) {
    SCOPED_TRACE("short read " + std::to_string(shortRead));
    Trouble trouble;
    trouble.shortRead = shortRead;
    ExpectSamePass(input, trouble);
    const PassRun run = RunPassOn(FastPass, input, trouble);
    EXPECT_EQ(run.failure.operation, FileOperation::kReadInput);
    EXPECT_EQ(run.failure.error, kInputShrank);
    ExpectPrefixOfRepaired(run.output, input);
  }
}

TEST(FastPassFailureTest, InputShorterThanMeasuredFailsBeforeTheMissingBytesAreWritten) {
  const Bytes input = FailureInput();
  for (std::int64_t extra : {1, 2, 100, ReadChunkSize}) {
    SCOPED_TRACE("extra " + std::to_string(extra));
    Trouble trouble;
    trouble.measuredSize = static_cast<std::int64_t>(input.size()) + extra;
    ExpectSamePass(input, trouble);
    const PassRun run = RunPassOn(FastPass, input, trouble);
    EXPECT_EQ(run.failure.error, kInputShrank);
    ExpectPrefixOfRepaired(run.output, input);
  }
}

}  // namespace
}  // namespace quelvara
