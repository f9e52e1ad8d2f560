// An input no format recognises that the check does not call damaged comes
// back as it is, to a copy, to a stream and in the analysis alike; a damaged
// one, or a text, still gets the plain repair.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include "repair/plain/damage_check.h"
#include "repair/plain/repair_state.h"
#include "repair/restoration/auto_repair.h"
#include "repair/restoration/copy_to_stream.h"
#include "repair/restoration/restorer.h"
#include "repair/testing/memory_file_api.h"

namespace quelvara {
namespace {

using testing::Bytes;
using testing::Call;
using testing::CallRecord;
using testing::MemoryFileApi;
using testing::ToBytes;

const char kInput[] = "/d/in.bin";
const char kCopy[] = "/d/in-fix.bin";

Bytes Plain(const Bytes& in) {
  Bytes out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == 0x0D && i + 1 < in.size() && in[i + 1] == 0x0A) continue;
    out.push_back(in[i]);
  }
  return out;
}

// `size` bytes spread like compressed data, with no CR and no LF but those
// placed: an LF at each of `bare` with no CR before it, and a CR LF ending
// at each of `pairs`.
Bytes Binary(std::size_t size, const std::vector<std::size_t>& bare,
             const std::vector<std::size_t>& pairs) {
  Bytes bytes(size);
  std::uint32_t x = 2024;
  for (auto& b : bytes) {
    x = x * 1103515245 + 12345;
    b = static_cast<std::uint8_t>(x >> 16);
    if (b == 0x0A || b == 0x0D) b = 0x20;
  }
  for (const std::size_t at : bare) bytes[at] = 0x0A;
  for (const std::size_t at : pairs) {
    bytes[at - 1] = 0x0D;
    bytes[at] = 0x0A;
  }
  return bytes;
}

// Text lines ending in CR LF, and one in a bare LF.
Bytes MixedText() {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "línia " + std::to_string(i) + " del text\r\n";
  text += "l'última\n";
  return ToBytes(text);
}

std::size_t InputOpens(const MemoryFileApi& files) {
  std::size_t opens = 0;
  for (const CallRecord& r : files.calls) {
    if (r.path == kInput && r.call == Call::kOpenForReading) ++opens;
  }
  return opens;
}

struct JobRun {
  MemoryFileApi files;
  AutoRepairResult result;
  std::vector<int> progress;
};

void RunToCopy(JobRun& run, const Bytes& input) {
  run.files.files[kInput] = input;
  RepairState state;
  const RestorerRegistry none({});
  run.result = AutoRepairFile(state, run.files, none, kInput, kCopy,
                              [&](const Progress& p) { run.progress.push_back(p.percent); });
}

Bytes RunToStream(JobRun& run, const Bytes& input) {
  run.files.files[kInput] = input;
  std::string path;
  FileHandle output = kNoFile;
  EXPECT_EQ(run.files.CreateTemporary("/o", "sortida", &path, &output), 0);
  const RestorerRegistry none({});
  run.result = AutoRepairFileToStream(run.files, none, kInput, output, "sortida",
                                      [&](const Progress& p) { run.progress.push_back(p.percent); });
  const Bytes out = *run.files.Contents(output);
  run.files.Close(output);
  return out;
}

TEST(KeptAsIsTest, AnUndamagedBinaryComesBackAsItIsAndADamagedOneIsRepaired) {
  const std::size_t head = kRecognitionHead;
  const std::size_t large = 3 * head;
  const struct {
    const char* what;
    Bytes input;
    bool damaged;  // as the check calls it
    bool asIs;
    // How many times the copy opens the input to read it whole, after its
    // head.
    std::size_t wholeReads;
  } cases[] = {
      {"small binary, a few CR LF among bare LFs", Binary(20000, {900, 5000, 9000},
                                                          {3000, 7000, 15000}),
       false, true, 1},
      {"large binary, a bare LF in the head", Binary(large, {1000, 2 * head}, {2000, head + 10}),
       false, true, 1},
      {"large binary, the head's LFs all with a CR", Binary(large, {2 * head}, {2000, head + 10}),
       false, true, 2},
      {"small binary, damaged", Binary(20000, {}, {900, 3000, 7000}), true, false, 1},
      {"large binary, damaged", Binary(large, {}, {2000, head + 10, 2 * head}), true, false,
       1},
      {"text with mixed line ends", MixedText(), false, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const DamageCounts counts = [&] {
      DamageCounter counter;
      counter.Add(c.input.data(), c.input.size());
      return counter.counts();
    }();
    ASSERT_GT(counts.crLf, 0);
    ASSERT_EQ(LooksDamaged(JudgeDamage(counts)), c.damaged);
    const Bytes expected = c.asIs ? c.input : Plain(c.input);
    ASSERT_NE(Plain(c.input), c.input);

    JobRun copy;
    RunToCopy(copy, c.input);
    ASSERT_TRUE(copy.result.result.ok);
    EXPECT_EQ(copy.result.choice, AutoChoice::kPlain);
    EXPECT_EQ(copy.result.reason, PlainReason::kUnrecognised);
    EXPECT_TRUE(copy.files.files[kCopy] == expected);
    EXPECT_EQ(copy.result.copyEqualsInput, c.asIs);
    EXPECT_EQ(copy.result.counts, counts);
    EXPECT_EQ(copy.result.result.outputSize, static_cast<std::int64_t>(expected.size()));
    // Nothing but the input and its copy, and nothing left open.
    EXPECT_EQ(copy.files.files.size(), 2u);
    EXPECT_EQ(copy.files.OpenHandles(), 0u);
    EXPECT_EQ(InputOpens(copy.files), 1 + c.wholeReads);
    ASSERT_FALSE(copy.progress.empty());
    EXPECT_TRUE(std::is_sorted(copy.progress.begin(), copy.progress.end()));
    EXPECT_EQ(copy.progress.back(), 100);
    // CRs the copy may lack are told only for a damaged binary.
    EXPECT_EQ(DescribePlainReason(copy.result).empty(), !c.damaged)
        << DescribePlainReason(copy.result);
    EXPECT_EQ(CrsMaybeLost(copy.result), c.damaged ? counts.crLf : 0);

    JobRun stream;
    const Bytes streamed = RunToStream(stream, c.input);
    ASSERT_TRUE(stream.result.result.ok);
    EXPECT_TRUE(streamed == expected);
    EXPECT_EQ(stream.result.copyEqualsInput, c.asIs);
    EXPECT_EQ(stream.result.counts, counts);
    EXPECT_EQ(stream.result.result.outputSize, static_cast<std::int64_t>(expected.size()));
    EXPECT_TRUE(std::is_sorted(stream.progress.begin(), stream.progress.end()));
    EXPECT_EQ(stream.progress.back(), 100);

    MemoryFileApi files;
    files.files[kInput] = c.input;
    const AutoRepairResult analysis = AnalyzeAutomatically(files, RestorerRegistry({}), kInput);
    ASSERT_TRUE(analysis.result.ok);
    EXPECT_EQ(analysis.copyEqualsInput, c.asIs);
    EXPECT_EQ(analysis.result.outputSize, static_cast<std::int64_t>(expected.size()));
  }
}

// The copy of the input as it is after a plain pass that was not kept is a
// second reading: an input that changed in between gets no copy.
TEST(KeptAsIsTest, AnInputChangedBeforeTheSecondReadingGetsNoCopy) {
  const std::size_t head = kRecognitionHead;
  const Bytes input = Binary(3 * head, {2 * head}, {2000, head + 10});
  JobRun run;
  int opens = 0;
  run.files.fail = [&](const CallRecord& r) {
    if (r.call == Call::kOpenForReading && r.path == kInput && ++opens == 3) {
      // The same size, one CR LF fewer.
      run.files.files[kInput][head + 9] = 'x';
    }
    return 0;
  };
  RunToCopy(run, input);
  EXPECT_FALSE(run.result.result.ok);
  EXPECT_EQ(run.result.result.failure.operation, FileOperation::kReadInput);
  EXPECT_EQ(run.result.result.failure.error, kInputReplaced);
  EXPECT_EQ(run.files.files.count(kCopy), 0u);
  EXPECT_EQ(run.files.files.size(), 1u);
  EXPECT_EQ(run.files.OpenHandles(), 0u);
}

// Where the plain pass is kept, its writes are those of the plain repair.
TEST(KeptAsIsTest, AKeptPlainPassWritesAsThePlainRepair) {
  const std::size_t head = kRecognitionHead;
  const Bytes input = Binary(3 * head, {}, {2000, head + 10, 2 * head});
  JobRun automatic;
  RunToCopy(automatic, input);
  MemoryFileApi plain;
  plain.files[kInput] = input;
  RepairState state;
  ASSERT_TRUE(RepairFile(state, plain, kInput, kCopy, nullptr).ok);
  ASSERT_TRUE(automatic.result.result.ok);
  EXPECT_EQ(automatic.files.WriteSizes(), plain.WriteSizes());
  EXPECT_TRUE(automatic.files.files[kCopy] == plain.files[kCopy]);
}

// Recognises inputs that begin with "MAGC"; its walk runs out of memory
// where the test says, and otherwise gives the plain repair's bytes.
class MagicRestorer : public Restorer {
 public:
  explicit MagicRestorer(bool outOfMemory) : outOfMemory_(outOfMemory) {}
  std::string_view name() const override { return "magc"; }
  bool Recognises(std::span<const std::uint8_t> head, std::int64_t) const override {
    return head.size() >= 4 && std::equal(head.begin(), head.begin() + 4, "MAGC");
  }
  Bytes Restore(const Bytes& damaged, RestorationSummary* summary) const override {
    if (outOfMemory_) throw std::bad_alloc();
    *summary = {};
    summary->recognised = true;
    return Plain(damaged);
  }
  std::string DescribeCheck(const RestorationSummary&) const override { return ""; }
  std::string DescribeRestoration(const RestorationSummary&) const override { return ""; }
  std::string OptionHelp() const override { return ""; }

 private:
  bool outOfMemory_;
};

// A known format that gets no restoration, too large to hold or out of
// memory, comes back as it is where the check does not call it damaged.
TEST(KeptAsIsTest, AKnownFormatThatCannotBeWalkedComesBackAsItIsWhenNotDamaged) {
  const std::size_t head = kRecognitionHead;
  Bytes undamaged = Binary(3 * head, {1000, 2 * head}, {2000, head + 10});
  Bytes damaged = Binary(3 * head, {}, {2000, head + 10, 2 * head});
  for (Bytes* bytes : {&undamaged, &damaged}) std::copy_n("MAGC", 4, bytes->begin());
  const struct {
    const char* what;
    const Bytes& input;
    bool outOfMemory;
    AutoRepairOptions options;
    PlainReason reason;
    bool asIs;
  } cases[] = {
      {"too large, not damaged", undamaged, false, {.memoryLimit = 1000}, PlainReason::kTooLarge,
       true},
      {"too large, damaged", damaged, false, {.memoryLimit = 1000}, PlainReason::kTooLarge, false},
      {"out of memory, not damaged", undamaged, true, {}, PlainReason::kOutOfMemory, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const MagicRestorer restorer(c.outOfMemory);
    const RestorerRegistry registry({&restorer});
    const Bytes expected = c.asIs ? c.input : Plain(c.input);
    ASSERT_NE(Plain(c.input), c.input);
    MemoryFileApi files;
    files.files[kInput] = c.input;
    RepairState state;
    const AutoRepairResult result =
        AutoRepairFile(state, files, registry, kInput, kCopy, nullptr, {}, c.options);
    ASSERT_TRUE(result.result.ok);
    EXPECT_EQ(result.reason, c.reason);
    EXPECT_TRUE(files.files[kCopy] == expected);
    EXPECT_EQ(result.copyEqualsInput, c.asIs);
    const std::string note = DescribePlainReason(result);
    if (c.reason == PlainReason::kTooLarge) {
      EXPECT_NE(note.find("massa gran"), std::string::npos) << note;
    }

    MemoryFileApi streamFiles;
    streamFiles.files[kInput] = c.input;
    std::string path;
    FileHandle output = kNoFile;
    ASSERT_EQ(streamFiles.CreateTemporary("/o", "sortida", &path, &output), 0);
    const AutoRepairResult streamed = AutoRepairFileToStream(streamFiles, registry, kInput, output,
                                                             "sortida", nullptr, c.options);
    ASSERT_TRUE(streamed.result.ok);
    EXPECT_TRUE(*streamFiles.Contents(output) == expected);
    EXPECT_EQ(streamed.copyEqualsInput, c.asIs);
    streamFiles.Close(output);
  }
}

}  // namespace
}  // namespace quelvara
