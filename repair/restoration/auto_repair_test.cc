// The automatic choice between the plain repair and a restoration, with
// restorers made for the test: what it reads, which repair writes the copy
// and how, and its fallbacks.
#include "repair/restoration/auto_repair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "repair/files/chunks.h"
#include "repair/plain/repair_state.h"
#include "repair/restoration/copy_to_stream.h"
#include "repair/restoration/picture_summary.h"
#include "repair/restoration/restoration_job.h"
#include "repair/testing/memory_file_api.h"

namespace quelvara {
namespace {

using testing::Bytes;
using testing::Call;
using testing::CallRecord;
using testing::MemoryFileApi;
using testing::ToBytes;

// Recognises inputs that begin with "MAGC"; its restoration is whatever the
// test says.
class ScriptedRestorer : public Restorer {
 public:
  using Script = std::function<Bytes(const Bytes&, RestorationSummary*)>;
  explicit ScriptedRestorer(Script script) : script_(std::move(script)) {}

  std::string_view name() const override { return "fake"; }
  bool Recognises(std::span<const std::uint8_t> head, std::int64_t) const override {
    return head.size() >= 4 && std::equal(head.begin(), head.begin() + 4, "MAGC");
  }
  Bytes Restore(const Bytes& damaged, RestorationSummary* summary) const override {
    ++restorations;
    *summary = {};
    summary->format = "fake";
    return script_(damaged, summary);
  }
  std::string DescribeCheck(const RestorationSummary&) const override { return ""; }
  std::string DescribeRestoration(const RestorationSummary&) const override { return ""; }
  std::string OptionHelp() const override { return ""; }

  mutable int restorations = 0;

 private:
  Script script_;
};

Bytes Plain(const Bytes& in) {
  Bytes out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == 0x0D && i + 1 < in.size() && in[i + 1] == 0x0A) continue;
    out.push_back(in[i]);
  }
  return out;
}

// Bytes with CR LF pairs and, unless `runs`, no CR CR LF.
Bytes Damaged(std::size_t size, bool runs, const std::string& start = "MAGC") {
  Bytes bytes = ToBytes(start);
  std::uint32_t x = 12345;
  while (bytes.size() < size) {
    x = x * 1103515245 + 12345;
    const std::uint8_t b = static_cast<std::uint8_t>(x >> 16);
    if (b == 0x0A || b == 0x0D) {
      if (runs) bytes.push_back(0x0D);
      bytes.push_back(0x0D);
      bytes.push_back(0x0A);
    } else {
      bytes.push_back(b);
    }
  }
  return bytes;
}

// The calls that do not concern the input: how the copy was written.
std::vector<std::string> CopyTrace(const MemoryFileApi& files, const std::string& input) {
  std::vector<std::string> trace;
  for (const CallRecord& r : files.calls) {
    if (r.path == input) continue;
    trace.push_back(std::string(testing::CallName(r.call)) + " " + r.path + " " +
                    std::to_string(r.count));
  }
  return trace;
}

std::vector<std::size_t> InputReads(const MemoryFileApi& files, const std::string& input) {
  std::vector<std::size_t> reads;
  for (const CallRecord& r : files.calls) {
    if (r.call == Call::kRead && r.path == input) reads.push_back(r.count);
  }
  return reads;
}

struct JobRun {
  AutoRepairResult result;
  MemoryFileApi files;
  std::vector<int> progress;
  std::vector<Progress> reports;
};

void RunAuto(JobRun& run, const Bytes& input, const Restorer& restorer,
             const AutoRepairOptions& options = {}) {
  run.files.files["/d/in.mp3"] = input;
  RepairState state;
  const RestorerRegistry registry({&restorer});
  run.result = AutoRepairFile(state, run.files, registry, "/d/in.mp3", "/d/in-fix.mp3",
                              [&](const Progress& p) {
                                run.progress.push_back(p.percent);
                                run.reports.push_back(p);
                              },
                              {}, options);
}

void RunPlain(JobRun& run, const Bytes& input) {
  run.files.files["/d/in.mp3"] = input;
  RepairState state;
  run.result.result = RepairFile(state, run.files, "/d/in.mp3", "/d/in-fix.mp3", nullptr);
}

// A restoration that gives back `crs` CRs, decided by the structure.
ScriptedRestorer::Script LeftAlone(std::int64_t crs) {
  return [crs](const Bytes& in, RestorationSummary* s) {
    s->recognised = true;
    s->damage = DamageKind::kLeftAlone;
    s->evidence = DamageEvidence::kStructure;
    s->crsRestored = crs;
    s->Part("audio_frames") = {10, 9, 1, 0};
    Bytes out = Plain(in);
    out.insert(out.begin() + 4, crs, 0x0D);
    return out;
  };
}

TEST(AutoRepairTest, DoubledDamageGetsThePlainRepairWithItsWritePattern) {
  const Bytes input = Damaged(300000, /*runs=*/true);
  // Even a restorer that would claim genuine CRs: the statistics say the
  // damage doubled them, and its walk brings no structural evidence.
  ScriptedRestorer restorer([](const Bytes& in, RestorationSummary* s) {
    s->recognised = true;
    s->damage = DamageKind::kLeftAlone;
    s->crsRestored = 1;
    Bytes out = Plain(in);
    out.push_back(0x0D);
    return out;
  });
  JobRun automatic, plain;
  RunAuto(automatic, input, restorer);
  RunPlain(plain, input);
  ASSERT_TRUE(automatic.result.result.ok);
  EXPECT_EQ(automatic.result.choice, AutoChoice::kPlain);
  EXPECT_EQ(automatic.result.reason, PlainReason::kDoubled);
  EXPECT_EQ(automatic.files.files["/d/in-fix.mp3"], plain.files.files["/d/in-fix.mp3"]);
  EXPECT_EQ(automatic.files.files["/d/in-fix.mp3"], Plain(input));
  EXPECT_EQ(CopyTrace(automatic.files, "/d/in.mp3"), CopyTrace(plain.files, "/d/in.mp3"));
  EXPECT_EQ(automatic.files.WriteSizes(), plain.files.WriteSizes());
}

TEST(AutoRepairTest, AnUnknownFormatIsReadOnlyForItsHeadAndThenByThePlainPass) {
  const Bytes input = Damaged(1 << 20, /*runs=*/false, "RIFF");
  ScriptedRestorer restorer(LeftAlone(3));
  JobRun automatic, plain;
  RunAuto(automatic, input, restorer);
  RunPlain(plain, input);
  ASSERT_TRUE(automatic.result.result.ok);
  EXPECT_EQ(automatic.result.reason, PlainReason::kUnrecognised);
  EXPECT_EQ(restorer.restorations, 0);
  const std::vector<std::size_t> reads = InputReads(automatic.files, "/d/in.mp3");
  const std::vector<std::size_t> plainReads = InputReads(plain.files, "/d/in.mp3");
  ASSERT_GT(reads.size(), plainReads.size());
  const std::size_t headReads = reads.size() - plainReads.size();
  std::size_t head = 0;
  for (std::size_t i = 0; i < headReads; ++i) head += reads[i];
  EXPECT_EQ(head, kRecognitionHead);
  EXPECT_TRUE(std::equal(plainReads.begin(), plainReads.end(), reads.begin() + headReads));
  EXPECT_EQ(CopyTrace(automatic.files, "/d/in.mp3"), CopyTrace(plain.files, "/d/in.mp3"));
  EXPECT_EQ(automatic.files.files["/d/in-fix.mp3"], Plain(input));
  // The counts come from the plain pass.
  EXPECT_EQ(automatic.result.counts.bytes, static_cast<std::int64_t>(input.size()));
}

TEST(AutoRepairTest, ChoosesFromTheSummaryAndFallsBackWithAReason) {
  const Bytes leftAlone = Damaged(50000, /*runs=*/false);
  Bytes undamaged = ToBytes("MAGC one\r\ntwo\nthree\n");
  const struct {
    const char* what;
    Bytes input;
    ScriptedRestorer::Script script;
    AutoRepairOptions options;
    AutoChoice choice;
    PlainReason reason;
    bool equalsInput;
  } cases[] = {
      {"genuine CRs lost, by the structure", leftAlone, LeftAlone(3), {}, AutoChoice::kRestoration,
       PlainReason::kNone, false},
      {"the restoration is the plain repair", leftAlone,
       [](const Bytes& in, RestorationSummary* s) {
         s->recognised = true;
         s->damage = DamageKind::kLeftAlone;
         s->evidence = DamageEvidence::kStructure;
         return Plain(in);
       },
       {}, AutoChoice::kPlain, PlainReason::kSameBytes, false},
      {"nothing decides", leftAlone,
       [](const Bytes& in, RestorationSummary* s) {
         s->recognised = true;
         Bytes out = Plain(in);
         out.push_back('x');
         return out;
       },
       {}, AutoChoice::kPlain, PlainReason::kUndecided, false},
      {"CRs to give back, but only the statistics say so", leftAlone,
       [](const Bytes& in, RestorationSummary* s) {
         const Bytes out = LeftAlone(3)(in, s);
         s->evidence = DamageEvidence::kStatistics;
         return out;
       },
       {}, AutoChoice::kPlain, PlainReason::kUndecided, false},
      {"the restorer fell back", leftAlone,
       [](const Bytes& in, RestorationSummary* s) {
         LeftAlone(2)(in, s);
         s->fellBack = true;
         Bytes out = Plain(in);
         out.push_back('x');
         return out;
       },
       {}, AutoChoice::kPlain, PlainReason::kUndecided, false},
      {"doubled, by the structure", leftAlone,
       [](const Bytes& in, RestorationSummary* s) {
         LeftAlone(2)(in, s);
         s->damage = DamageKind::kDoubled;
         return in;
       },
       {}, AutoChoice::kPlain, PlainReason::kDoubled, false},
      {"not damaged, given back unchanged", undamaged,
       [](const Bytes& in, RestorationSummary* s) {
         s->recognised = true;
         return in;
       },
       {}, AutoChoice::kRestoration, PlainReason::kNone, true},
      {"above the memory limit", leftAlone, LeftAlone(3), {.memoryLimit = 1000},
       AutoChoice::kPlain, PlainReason::kTooLarge, false},
      {"out of memory", leftAlone,
       [](const Bytes&, RestorationSummary*) -> Bytes { throw std::bad_alloc(); }, {},
       AutoChoice::kPlain, PlainReason::kOutOfMemory, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedRestorer restorer(c.script);
    JobRun run;
    RunAuto(run, c.input, restorer, c.options);
    ASSERT_TRUE(run.result.result.ok);
    EXPECT_EQ(run.result.choice, c.choice);
    EXPECT_EQ(run.result.reason, c.reason);
    EXPECT_EQ(run.result.copyEqualsInput, c.equalsInput);
    const Bytes& copy = run.files.files["/d/in-fix.mp3"];
    if (c.choice == AutoChoice::kRestoration) {
      RestorationSummary summary;
      EXPECT_EQ(copy, c.script(c.input, &summary));
    } else {
      EXPECT_EQ(copy, Plain(c.input));
    }
    // Told: a repair that did not follow the format for want of memory, and
    // a plain repair that may have taken out CRs the restoration gave back.
    const bool told = c.reason == PlainReason::kTooLarge || c.reason == PlainReason::kOutOfMemory ||
                      (c.reason == PlainReason::kUndecided && !run.result.summary.fellBack &&
                       run.result.summary.crsRestored > 0);
    EXPECT_EQ(DescribePlainReason(run.result).empty(), !told);
    if (c.reason == PlainReason::kUndecided && told) {
      EXPECT_NE(DescribePlainReason(run.result).find("3 CR genuïns"), std::string::npos);
    }
    if (c.reason == PlainReason::kTooLarge) {
      EXPECT_EQ(restorer.restorations, 0);
      // Only the head was read before the plain pass.
      std::size_t read = 0;
      for (std::size_t n : InputReads(run.files, "/d/in.mp3")) read += n;
      JobRun plain;
      RunPlain(plain, c.input);
      std::size_t plainRead = 0;
      for (std::size_t n : InputReads(plain.files, "/d/in.mp3")) plainRead += n;
      EXPECT_EQ(read, plainRead + std::min(c.input.size(), kRecognitionHead));
    }
    // The bar covers the job, in order, and ends full.
    ASSERT_FALSE(run.progress.empty());
    EXPECT_TRUE(std::is_sorted(run.progress.begin(), run.progress.end()));
    EXPECT_EQ(run.progress.back(), 100);
  }
}

TEST(AutoRepairTest, TheRestorationFailsCleanlyWhenTheInputChangesBetweenReads) {
  const Bytes input = Damaged(50000, /*runs=*/false);
  ScriptedRestorer restorer(LeftAlone(3));
  JobRun run;
  int opens = 0;
  run.files.sizeOverride.clear();
  run.files.fail = [&](const CallRecord& r) {
    if (r.call == Call::kOpenForReading && ++opens == 3) {
      run.files.files["/d/in.mp3"].resize(100);
    }
    return 0;
  };
  RunAuto(run, input, restorer);
  EXPECT_FALSE(run.result.result.ok);
  EXPECT_EQ(run.result.result.failure.operation, FileOperation::kReadInput);
  EXPECT_EQ(run.files.files.count("/d/in-fix.mp3"), 0u);
}

// An input that grows, shrinks or is replaced by another file while a job
// holds it: every job that writes a copy fails with the word for what
// changed and leaves no copy (and a stream job fails too). The change comes
// just before the job's first write, after the input was measured and read
// at least in part; for the restoration to a stream, which writes only once
// it has checked the input, while the input is read.
TEST(AutoRepairTest, AnInputThatChangesDuringTheJobFailsWithWhatChangedAndNoCopy) {
  const std::string in = "/d/in.mp3";
  const std::string out = "/d/in-fix.mp3";
  enum class Change { kGrows, kShrinks, kReplaced };
  enum class Job { kPlain, kAutoPlain, kAutoRestoring, kRestore, kPlainToStream, kRestoreToStream };
  const struct {
    const char* name;
    Job job;
    Change change;
    int error;
  } cases[] = {
      {"plain, grows", Job::kPlain, Change::kGrows, kInputGrew},
      {"plain, shrinks", Job::kPlain, Change::kShrinks, kInputShrank},
      {"automatic plain, grows", Job::kAutoPlain, Change::kGrows, kInputGrew},
      {"automatic plain, shrinks", Job::kAutoPlain, Change::kShrinks, kInputShrank},
      {"automatic restoration, grows", Job::kAutoRestoring, Change::kGrows, kInputGrew},
      {"automatic restoration, shrinks", Job::kAutoRestoring, Change::kShrinks, kInputShrank},
      {"automatic restoration, replaced", Job::kAutoRestoring, Change::kReplaced, kInputReplaced},
      {"format's restoration, grows", Job::kRestore, Change::kGrows, kInputGrew},
      {"format's restoration, shrinks", Job::kRestore, Change::kShrinks, kInputShrank},
      {"plain to a stream, grows", Job::kPlainToStream, Change::kGrows, kInputGrew},
      {"plain to a stream, shrinks", Job::kPlainToStream, Change::kShrinks, kInputShrank},
      {"restoration to a stream, grows", Job::kRestoreToStream, Change::kGrows, kInputGrew},
      {"restoration to a stream, shrinks", Job::kRestoreToStream, Change::kShrinks,
       kInputShrank},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool unknown = c.job == Job::kAutoPlain || c.job == Job::kPlain ||
                         c.job == Job::kPlainToStream;
    // Four blocks, so that the plain pass is still reading at its first write.
    const Bytes input = Damaged(4 * 32760 + 999, /*runs=*/false, unknown ? "XXXX" : "MAGC");
    ScriptedRestorer restorer(LeftAlone(3));
    const RestorerRegistry registry({&restorer});
    MemoryFileApi files;
    files.files[in] = input;
    FileHandle stream = kNoFile;
    std::string streamPath;
    if (c.job == Job::kPlainToStream || c.job == Job::kRestoreToStream) {
      ASSERT_EQ(files.CreateTemporary("/s", "stdout", &streamPath, &stream), 0);
    }
    bool changed = false;
    int inputReads = 0;
    files.fail = [&](const CallRecord& r) {
      if (changed) return 0;
      if (c.job == Job::kRestoreToStream) {
        if (r.call != Call::kRead || r.path != in || ++inputReads != 2) return 0;
      } else if (r.call != Call::kWrite || r.path == in) {
        return 0;
      }
      changed = true;
      Bytes& bytes = files.files[in];
      switch (c.change) {
        case Change::kGrows: bytes.insert(bytes.end(), 1000, 'n'); break;
        case Change::kShrinks: bytes.resize(bytes.size() - 1000); break;
        case Change::kReplaced: files.attributes[in].inode = 4242; break;
      }
      return 0;
    };
    RepairState state;
    FileFailure failure;
    bool ok = true;
    switch (c.job) {
      case Job::kPlain: {
        const RepairResult result = RepairFile(state, files, in, out, nullptr);
        ok = result.ok, failure = result.failure;
        break;
      }
      case Job::kAutoPlain:
      case Job::kAutoRestoring: {
        const AutoRepairResult result = AutoRepairFile(state, files, registry, in, out, nullptr);
        EXPECT_EQ(result.choice, c.job == Job::kAutoPlain ? AutoChoice::kPlain
                                                          : AutoChoice::kRestoration);
        ok = result.result.ok, failure = result.result.failure;
        break;
      }
      case Job::kRestore: {
        const RepairResult result = RestoreFile(files, restorer, in, out, nullptr, nullptr);
        ok = result.ok, failure = result.failure;
        break;
      }
      case Job::kPlainToStream:
      case Job::kRestoreToStream: {
        const StreamResult result =
            c.job == Job::kPlainToStream
                ? RepairFileToStream(files, in, stream, "stdout", nullptr)
                : RestoreFileToStream(files, restorer, in, stream, "stdout", nullptr, nullptr);
        ok = result.ok, failure = result.failure;
        break;
      }
    }
    EXPECT_TRUE(changed) << "the job was not caught mid-way";
    EXPECT_FALSE(ok);
    EXPECT_EQ(failure.operation, FileOperation::kReadInput);
    EXPECT_EQ(failure.path, in);
    EXPECT_EQ(failure.error, c.error);
    EXPECT_EQ(files.files.count(out), 0u);
    if (stream != kNoFile) {
      // A restoration writes nothing of a copy it has not checked (the plain
      // stream writes each block as it goes).
      if (c.job == Job::kRestoreToStream) {
        EXPECT_TRUE(files.Contents(stream)->empty());
      }
      EXPECT_EQ(files.Close(stream), 0);
    } else {
      EXPECT_EQ(files.files.size(), 1u);
    }
    EXPECT_EQ(files.OpenHandles(), 0u);
  }
}

// What each report says beside the percentage: the phase, in order, and the
// bytes of that phase, of the input while it is read whole and analysed and
// while the plain repair takes it, of the copy while a restoration writes it.
TEST(AutoRepairTest, EachReportSaysItsPhaseAndTheBytesOfIt) {
  const Bytes leftAlone = Damaged(100000, /*runs=*/false);
  const Bytes unknown = Damaged(100000, /*runs=*/false, "RIFF");
  const struct {
    const char* what;
    const Bytes& input;
    ScriptedRestorer::Script script;
    AutoChoice choice;
    bool analysed;
  } cases[] = {
      {"a restoration", leftAlone, LeftAlone(3), AutoChoice::kRestoration, true},
      {"the plain repair after the analysis", leftAlone,
       [](const Bytes& in, RestorationSummary* s) {
         LeftAlone(2)(in, s);
         s->damage = DamageKind::kDoubled;
         return in;
       },
       AutoChoice::kPlain, true},
      {"the plain repair of an unknown format", unknown, LeftAlone(3), AutoChoice::kPlain, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedRestorer restorer(c.script);
    JobRun run;
    RunAuto(run, c.input, restorer);
    ASSERT_TRUE(run.result.result.ok);
    ASSERT_EQ(run.result.choice, c.choice);
    const auto inputSize = static_cast<std::int64_t>(c.input.size());
    const std::int64_t copySize = run.result.result.outputSize;
    const int share = AutoRepairOptions().analysisShare;
    std::vector<ProgressPhase> phases;
    std::int64_t lastDone = -1;
    for (const Progress& p : run.reports) {
      if (phases.empty() || phases.back() != p.phase) {
        ASSERT_TRUE(phases.empty() || phases.back() < p.phase) << "a phase came back";
        phases.push_back(p.phase);
        lastDone = -1;
      }
      EXPECT_GE(p.done, lastDone);
      lastDone = p.done;
      switch (p.phase) {
        case ProgressPhase::kReading:
          EXPECT_EQ(p.total, inputSize);
          EXPECT_EQ(p.percent, static_cast<int>(p.done * (share / 2) / inputSize));
          break;
        case ProgressPhase::kAnalysing:
          EXPECT_EQ(p.done, inputSize);
          EXPECT_EQ(p.total, inputSize);
          EXPECT_EQ(p.percent, share);
          break;
        case ProgressPhase::kWriting: {
          const std::int64_t total =
              c.choice == AutoChoice::kRestoration ? copySize : inputSize;
          const int start = c.analysed ? share : 0;
          EXPECT_EQ(p.total, total);
          // The restoration places its bytes on the rest of the bar; the
          // plain repair its own percentage.
          const int percent =
              c.choice == AutoChoice::kRestoration
                  ? start + static_cast<int>(p.done * (100 - start) / total)
                  : start + (100 - start) * static_cast<int>(p.done * 100 / total) / 100;
          EXPECT_EQ(p.percent, percent);
          break;
        }
      }
    }
    const std::vector<ProgressPhase> expected =
        c.analysed ? std::vector<ProgressPhase>{ProgressPhase::kReading, ProgressPhase::kAnalysing,
                                                ProgressPhase::kWriting}
                   : std::vector<ProgressPhase>{ProgressPhase::kWriting};
    EXPECT_EQ(phases, expected);
    ASSERT_FALSE(run.reports.empty());
    EXPECT_EQ(run.reports.back().done, run.reports.back().total);
  }
}

// Lines of text after `start`, each ending in CR LF as the damage left it.
Bytes DamagedText(std::size_t lines, const std::string& start) {
  std::string text = start;
  for (std::size_t i = 0; i < lines; ++i) text += "línia " + std::to_string(i) + " del text\r\n";
  return ToBytes(text);
}

ScriptedRestorer::Script NothingDecides() {
  return [](const Bytes& in, RestorationSummary* s) {
    s->recognised = true;
    Bytes out = Plain(in);
    out.push_back('x');
    return out;
  };
}

// Each way the plain repair can write the copy, and what it tells of CRs it
// may have taken from the original: all those it took where nothing showed
// them added by the damage (an unknown binary format, a file too large to
// walk), those the walk would have given back where it did not decide, none
// where the copy is known exact or the input is text.
TEST(AutoRepairTest, APlainCopyThatMayLackGenuineCrsIsToldWithTheirNumber) {
  const Bytes spreadLeftAlone = Damaged(1 << 20, /*runs=*/false, "RIFF");
  const Bytes spreadDoubled = Damaged(1 << 20, /*runs=*/true, "RIFF");
  const Bytes smallBinary = Damaged(50000, /*runs=*/false, "RIFF");
  const Bytes text = DamagedText(20000, "RIFF");
  const Bytes leftAlone = Damaged(50000, /*runs=*/false);
  const Bytes doubled = Damaged(300000, /*runs=*/true);
  const std::int64_t all = -1;  // every CR the plain repair took out
  const struct {
    const char* what;
    const Bytes& input;
    ScriptedRestorer::Script script;
    AutoRepairOptions options;
    PlainReason reason;
    std::int64_t crs;
    bool byStatistics;
  } cases[] = {
      {"unknown format, spread evenly, no CR CR LF", spreadLeftAlone, LeftAlone(3), {},
       PlainReason::kUnrecognised, all, true},
      {"unknown format, spread evenly, doubled", spreadDoubled, LeftAlone(3), {},
       PlainReason::kUnrecognised, 0, false},
      {"unknown format, binary, too small to decide", smallBinary, LeftAlone(3), {},
       PlainReason::kUnrecognised, all, false},
      {"unknown format, text", text, LeftAlone(3), {}, PlainReason::kUnrecognised, 0, false},
      {"too large to hold", leftAlone, LeftAlone(3), {.memoryLimit = 1000},
       PlainReason::kTooLarge, all, false},
      {"too large to hold, doubled", doubled, LeftAlone(3), {.memoryLimit = 1000},
       PlainReason::kTooLarge, 0, false},
      {"walked, nothing decides", leftAlone, NothingDecides(), {}, PlainReason::kUndecided, 0,
       false},
      {"walked, only the statistics say left alone", leftAlone,
       [](const Bytes& in, RestorationSummary* s) {
         const Bytes out = LeftAlone(3)(in, s);
         s->evidence = DamageEvidence::kStatistics;
         return out;
       },
       {}, PlainReason::kUndecided, 3, true},
      {"walked, restored", leftAlone, LeftAlone(3), {}, PlainReason::kNone, 0, false},
      // The walk kept no CR, and so gave the plain repair's bytes, but
      // guessed some of its CR LF choices: those are at stake.
      {"walked, none kept, some pairs guessed", leftAlone,
       [](const Bytes& in, RestorationSummary* s) {
         s->recognised = true;
         s->Part("units") = {.count = 4, .certain = 3, .guessed = 1};
         s->Part(kEntropyPairs) = {.count = 9, .certain = 2, .guessed = 7};
         return Plain(in);
       },
       {}, PlainReason::kSameBytes, 7, false},
      {"walked, none kept, a unit guessed", leftAlone,
       [](const Bytes& in, RestorationSummary* s) {
         s->recognised = true;
         s->Part("units") = {.count = 4, .certain = 3, .guessed = 1};
         return Plain(in);
       },
       {}, PlainReason::kSameBytes, all, false},
      {"walked, none kept, every choice by a check", leftAlone,
       [](const Bytes& in, RestorationSummary* s) {
         s->recognised = true;
         s->Part("units") = {.count = 4, .certain = 4, .guessed = 0};
         return Plain(in);
       },
       {}, PlainReason::kSameBytes, 0, false},
      {"structure not found, binary", leftAlone,
       [](const Bytes& in, RestorationSummary* s) {
         s->recognised = true;
         s->fellBack = true;
         s->fallbackCause = FallbackCause::kStructure;
         return Plain(in);
       },
       {}, PlainReason::kSameBytes, all, false},
      {"structure not found, not fallen back", leftAlone,
       [](const Bytes& in, RestorationSummary* s) {
         s->recognised = false;
         s->Part(kLostStretches) = {.count = 1, .certain = 0, .guessed = 1};
         return Plain(in);
       },
       {}, PlainReason::kSameBytes, all, false},
      {"structure not found, doubled", doubled,
       [](const Bytes& in, RestorationSummary* s) {
         s->recognised = true;
         s->fellBack = true;
         s->fallbackCause = FallbackCause::kStructure;
         return Plain(in);
       },
       {}, PlainReason::kDoubled, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedRestorer restorer(c.script);
    JobRun run;
    RunAuto(run, c.input, restorer, c.options);
    ASSERT_TRUE(run.result.result.ok);
    ASSERT_EQ(run.result.reason, c.reason);
    const std::int64_t crs = c.crs == all ? run.result.counts.crLf : c.crs;
    ASSERT_GT(run.result.counts.crLf, 0);
    const PossibleLoss loss = PossibleCrLoss(run.result);
    EXPECT_EQ(loss.crs, crs);
    EXPECT_EQ(CrsMaybeLost(run.result), crs);
    EXPECT_EQ(loss.byStatistics, c.byStatistics);
    EXPECT_EQ(loss.reason, crs > 0 ? c.reason : PlainReason::kNone);
    const std::string note = DescribePlainReason(run.result);
    // A bound of the job is told even where no CR is at stake.
    EXPECT_EQ(note.empty(), crs == 0 && c.reason != PlainReason::kTooLarge) << note;
    if (c.reason == PlainReason::kTooLarge) {
      EXPECT_NE(note.find("massa gran"), std::string::npos) << note;
    }
    if (crs > 0) {
      EXPECT_NE(note.find(" " + std::to_string(crs) + " CR"), std::string::npos) << note;
      EXPECT_EQ(note.find("per l'estadística") != std::string::npos, c.byStatistics) << note;
    }
  }
}

// A stream the test reads back: a file of the memory layer with no name to
// speak of.
struct StreamRun {
  AutoRepairResult result;
  MemoryFileApi files;
  std::vector<int> progress;
  Bytes out;
  std::vector<std::size_t> writes;
};

void RunToStream(StreamRun& run, const Bytes& input, const Restorer& restorer,
                 const AutoRepairOptions& options = {}) {
  run.files.files["/d/in.mp3"] = input;
  std::string path;
  FileHandle output = kNoFile;
  ASSERT_EQ(run.files.CreateTemporary("/o", "sortida", &path, &output), 0);
  const RestorerRegistry registry({&restorer});
  run.result = AutoRepairFileToStream(run.files, registry, "/d/in.mp3", output, "sortida",
                                      [&](const Progress& p) { run.progress.push_back(p.percent); },
                                      options);
  run.out = *run.files.Contents(output);
  for (const CallRecord& r : run.files.calls) {
    if (r.call == Call::kWrite) run.writes.push_back(r.count);
  }
  run.files.Close(output);
}

// The default repair onto a stream gives the bytes and the choice that it
// gives a copy, whichever repair it picks, in chunks of at most
// WriteChunkLimit bytes, on a bar that only goes forward and ends full.
TEST(AutoRepairToStreamTest, GivesTheBytesAndTheChoiceOfTheCopy) {
  const Bytes leftAlone = Damaged(100000, /*runs=*/false);
  const Bytes doubled = Damaged(300000, /*runs=*/true);
  const Bytes unknown = Damaged(200000, /*runs=*/false, "RIFF");
  const Bytes undamaged = ToBytes("MAGC one\r\ntwo\nthree\n");
  const Bytes noPairs = ToBytes("MAGC one\ntwo\n");
  const struct {
    const char* what;
    const Bytes& input;
    ScriptedRestorer::Script script;
    AutoRepairOptions options;
  } cases[] = {
      {"restored", leftAlone, LeftAlone(3), {}},
      {"doubled", doubled, LeftAlone(3), {}},
      {"nothing decides", leftAlone, NothingDecides(), {}},
      {"unknown format", unknown, LeftAlone(3), {}},
      {"too large", leftAlone, LeftAlone(3), {.memoryLimit = 1000}},
      {"not damaged, given back unchanged", undamaged,
       [](const Bytes& in, RestorationSummary* s) {
         s->recognised = true;
         return in;
       },
       {}},
      {"no CR LF pair", noPairs, LeftAlone(3), {}},
      {"out of memory", leftAlone,
       [](const Bytes&, RestorationSummary*) -> Bytes { throw std::bad_alloc(); }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedRestorer copyRestorer(c.script), streamRestorer(c.script);
    JobRun copy;
    RunAuto(copy, c.input, copyRestorer, c.options);
    StreamRun stream;
    RunToStream(stream, c.input, streamRestorer, c.options);
    ASSERT_TRUE(copy.result.result.ok);
    ASSERT_TRUE(stream.result.result.ok);
    EXPECT_EQ(stream.result.choice, copy.result.choice);
    EXPECT_EQ(stream.result.reason, copy.result.reason);
    EXPECT_TRUE(stream.out == copy.files.files["/d/in-fix.mp3"]);
    EXPECT_EQ(stream.result.result.outputSize, static_cast<std::int64_t>(stream.out.size()));
    EXPECT_EQ(stream.result.copyEqualsInput, copy.result.copyEqualsInput);
    EXPECT_EQ(stream.result.counts, copy.result.counts);
    EXPECT_EQ(PossibleCrLoss(stream.result).crs, PossibleCrLoss(copy.result).crs);
    EXPECT_EQ(DescribePlainReason(stream.result), DescribePlainReason(copy.result));
    const bool streamed = stream.result.reason == PlainReason::kUnrecognised ||
                          stream.result.reason == PlainReason::kTooLarge ||
                          stream.result.reason == PlainReason::kOutOfMemory;
    if (streamed) {
      // Streamed, with the writes of the plain stream repair.
      StreamRun direct;
      direct.files.files["/d/in.mp3"] = c.input;
      std::string path;
      FileHandle output = kNoFile;
      ASSERT_EQ(direct.files.CreateTemporary("/o", "sortida", &path, &output), 0);
      ASSERT_TRUE(RepairFileToStream(direct.files, "/d/in.mp3", output, "sortida", nullptr).ok);
      for (const CallRecord& r : direct.files.calls) {
        if (r.call == Call::kWrite) direct.writes.push_back(r.count);
      }
      EXPECT_EQ(stream.writes, direct.writes);
    } else {
      for (std::size_t n : stream.writes) EXPECT_LE(n, static_cast<std::size_t>(WriteChunkLimit));
    }
    ASSERT_FALSE(stream.progress.empty());
    EXPECT_TRUE(std::is_sorted(stream.progress.begin(), stream.progress.end()));
    EXPECT_EQ(stream.progress.back(), 100);
    EXPECT_EQ(stream.files.files.count("/d/in-fix.mp3"), 0u);
  }
}

TEST(AutoRepairToStreamTest, FailuresNameTheInputOrTheStream) {
  const Bytes leftAlone = Damaged(100000, /*runs=*/false);
  const Bytes unknown = Damaged(100000, /*runs=*/false, "RIFF");
  const struct {
    const char* what;
    const Bytes& input;
    Call call;
    FileOperation operation;
    const char* path;
  } cases[] = {
      {"restored, write", leftAlone, Call::kWrite, FileOperation::kWriteStream, "sortida"},
      {"streamed, write", unknown, Call::kWrite, FileOperation::kWriteStream, "sortida"},
      {"restored, read", leftAlone, Call::kRead, FileOperation::kReadInput, "/d/in.mp3"},
      {"streamed, read", unknown, Call::kRead, FileOperation::kReadInput, "/d/in.mp3"},
      {"open", leftAlone, Call::kOpenForReading, FileOperation::kOpenInput, "/d/in.mp3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedRestorer restorer(LeftAlone(3));
    StreamRun run;
    // The first open or write fails; the first read past the head (three
    // reads of at most ReadChunkSize bytes).
    int seen = 0;
    run.files.fail = [&](const CallRecord& r) {
      if (r.call != c.call) return 0;
      return ++seen == (c.call == Call::kRead ? 4 : 1) ? EIO : 0;
    };
    RunToStream(run, c.input, restorer);
    EXPECT_FALSE(run.result.result.ok);
    EXPECT_EQ(run.result.result.failure.operation, c.operation);
    EXPECT_EQ(run.result.result.failure.path, c.path);
    EXPECT_EQ(run.result.result.failure.error, EIO);
  }
}

// A walk of a lifted input (every LF with a CR) whose structure keeps the
// CR of a pair where the byte before it is one of `keep`, and drops it
// elsewhere, with the damage and evidence given.
ScriptedRestorer::Script KeepCrAfter(std::string keep,
                                     DamageEvidence evidence = DamageEvidence::kStructure,
                                     bool fellBack = false) {
  return [keep, evidence, fellBack](const Bytes& in, RestorationSummary* s) {
    s->recognised = true;
    s->damage = DamageKind::kLeftAlone;
    s->evidence = evidence;
    s->fellBack = fellBack;
    s->Part("frames") = {2, 1, 1, 0};
    Bytes out;
    for (std::size_t i = 0; i < in.size(); ++i) {
      const bool pair = in[i] == 0x0D && i + 1 < in.size() && in[i + 1] == 0x0A;
      if (pair && (i == 0 || keep.find(static_cast<char>(in[i - 1])) == std::string::npos)) {
        continue;
      }
      out.push_back(in[i]);
    }
    s->plainSize = static_cast<std::int64_t>(Plain(in).size());
    s->crsRestored = static_cast<std::int64_t>(out.size()) - s->plainSize;
    return fellBack ? Plain(in) : out;
  };
}

// An input the check does not call damaged comes back as it is unless the
// structure, walking it with a CR before every bare LF, needs CRs at bare
// LFs: then the copy puts them back, and only them. Its own CR LF pairs (a
// tag written after the CRs were taken out) are kept either way.
TEST(AutoRepairTest, CrsTakenOutAreProvedByTheStructureAndPutBack) {
  const struct {
    const char* what;
    const char* input;
    ScriptedRestorer::Script script;
    const char* copy;  // null: the input as it is
    AutoChoice choice;
    PlainReason reason;
  } cases[] = {
      {"CRs taken out", "MAGCak\nbk\nc\nd\n", KeepCrAfter("k"), "MAGCak\r\nbk\r\nc\nd\n",
       AutoChoice::kRestoration, PlainReason::kNone},
      {"CRs taken out, and a CR LF of its own", "MAGCak\nto\r\nbk\nc\n", KeepCrAfter("ko"),
       "MAGCak\r\nto\r\nbk\r\nc\n", AutoChoice::kRestoration, PlainReason::kNone},
      {"a CR of the input dropped", "MAGCak\nx\r\nc\n", KeepCrAfter("k"), nullptr,
       AutoChoice::kRestoration, PlainReason::kNone},
      {"only the statistics", "MAGCak\nbk\nc\n", KeepCrAfter("k", DamageEvidence::kStatistics),
       nullptr, AutoChoice::kPlain, PlainReason::kNoPairs},
      {"the walk fell back", "MAGCak\nbk\nc\n",
       KeepCrAfter("k", DamageEvidence::kStructure, /*fellBack=*/true), nullptr,
       AutoChoice::kPlain, PlainReason::kNoPairs},
      {"healthy, no CR LF", "MAGCa\nb\nc\n", KeepCrAfter("k"), nullptr, AutoChoice::kPlain,
       PlainReason::kNoPairs},
      {"healthy, genuine CR LF among bare LFs", "MAGCa\nbo\r\nc\nxo\r\n", KeepCrAfter("o"),
       nullptr, AutoChoice::kRestoration, PlainReason::kNone},
      {"healthy, a walk that would drop its CRs", "MAGCa\nbo\r\nc\n", KeepCrAfter(""), nullptr,
       AutoChoice::kRestoration, PlainReason::kNone},
      {"no LF", "MAGCabc\r", KeepCrAfter("k"), nullptr, AutoChoice::kPlain,
       PlainReason::kNoPairs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes input = ToBytes(c.input);
    const Bytes expected = c.copy ? ToBytes(c.copy) : input;
    ScriptedRestorer restorer(c.script), streamRestorer(c.script);
    JobRun run;
    RunAuto(run, input, restorer);
    ASSERT_TRUE(run.result.result.ok);
    EXPECT_EQ(run.result.choice, c.choice);
    EXPECT_EQ(run.result.reason, c.reason);
    EXPECT_EQ(run.files.files["/d/in-fix.mp3"], expected);
    EXPECT_EQ(run.result.copyEqualsInput, c.copy == nullptr);
    EXPECT_EQ(restorer.restorations, std::string(c.what) == "no LF" ? 0 : 1);
    ASSERT_FALSE(run.progress.empty());
    EXPECT_TRUE(std::is_sorted(run.progress.begin(), run.progress.end()));
    EXPECT_EQ(run.progress.back(), 100);
    const std::int64_t putBack =
        static_cast<std::int64_t>(expected.size()) - static_cast<std::int64_t>(input.size());
    EXPECT_EQ(PutCrsBack(run.result), putBack > 0);
    if (putBack > 0) {
      const RestorationSummary& s = run.result.summary;
      EXPECT_EQ(s.damage, DamageKind::kCrsRemoved);
      EXPECT_EQ(s.evidence, DamageEvidence::kStructure);
      EXPECT_EQ(s.crsPutBack, putBack);
      EXPECT_EQ(s.inputSize, static_cast<std::int64_t>(input.size()));
      EXPECT_EQ(s.outputSize, static_cast<std::int64_t>(expected.size()));
      EXPECT_EQ(s.crsRestored, s.outputSize - s.plainSize);
      EXPECT_EQ(s.Guessed(), 1);
    } else if (run.result.choice == AutoChoice::kRestoration) {
      // Nothing of the walk is in the copy, so nothing of it is guessed.
      EXPECT_EQ(run.result.summary.Guessed(), 0);
    }
    EXPECT_EQ(run.result.summary.damage == DamageKind::kCrsRemoved, putBack > 0);
    EXPECT_EQ(DescribePlainReason(run.result), "");
    EXPECT_EQ(PossibleCrLoss(run.result).crs, 0);
    // Onto a stream: the same bytes and the same choice.
    StreamRun stream;
    RunToStream(stream, input, streamRestorer);
    ASSERT_TRUE(stream.result.result.ok);
    EXPECT_EQ(stream.out, expected);
    EXPECT_EQ(stream.result.choice, c.choice);
    EXPECT_EQ(PutCrsBack(stream.result), putBack > 0);
    // Without writing anything, the same choice.
    MemoryFileApi files;
    files.files["/d/in.mp3"] = input;
    ScriptedRestorer analysed(c.script);
    const AutoRepairResult analysis =
        AnalyzeAutomatically(files, RestorerRegistry({&analysed}), "/d/in.mp3");
    ASSERT_TRUE(analysis.result.ok);
    EXPECT_EQ(analysis.choice, c.choice);
    EXPECT_EQ(analysis.result.outputSize, static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(analysis.summary.crsPutBack, run.result.summary.crsPutBack);
    EXPECT_EQ(files.files.size(), 1u);
  }
}

// A restorer that gives up on a bound, or runs with fewer checks, says why
// in the summary; the automatic repair turns each into its reason and note,
// as it does its own bounds (a memory limit, an allocation that fails).
TEST(AutoRepairTest, EveryFallbackOnABoundAndEveryWeakenedWalkGivesItsNote) {
  const Bytes leftAlone = Damaged(50000, /*runs=*/false);
  const Bytes doubled = Damaged(300000, /*runs=*/true);
  const Bytes undamaged = ToBytes("MAGCak\nbo\r\nc\n");
  const auto fellBack = [](FallbackCause cause) {
    return [cause](const Bytes& in, RestorationSummary* s) {
      s->recognised = true;
      s->fellBack = true;
      s->fallbackCause = cause;
      s->fallbackReason = "test";
      return Plain(in);
    };
  };
  const struct {
    const char* what;
    const Bytes& input;
    ScriptedRestorer::Script script;
    AutoRepairOptions options;
    AutoChoice choice;
    PlainReason reason;
    FallbackCause cause;
    bool weakened;
    const char* note;  // a part of the note; null: no note
  } cases[] = {
      {"the work budget", leftAlone, fellBack(FallbackCause::kWorkBudget), {}, AutoChoice::kPlain,
       PlainReason::kWorkBudget, FallbackCause::kWorkBudget, false, "demanava més feina"},
      {"out of memory in the restorer", leftAlone, fellBack(FallbackCause::kOutOfMemory), {},
       AutoChoice::kPlain, PlainReason::kOutOfMemory, FallbackCause::kOutOfMemory, false,
       "no hi havia prou memòria"},
      {"a size bound in the restorer", leftAlone, fellBack(FallbackCause::kTooLarge), {},
       AutoChoice::kPlain, PlainReason::kTooLarge, FallbackCause::kTooLarge, false, "massa gran"},
      {"out of memory in the choice", leftAlone,
       [](const Bytes&, RestorationSummary*) -> Bytes { throw std::bad_alloc(); }, {},
       AutoChoice::kPlain, PlainReason::kOutOfMemory, FallbackCause::kOutOfMemory, false,
       "no hi havia prou memòria"},
      {"the job's memory limit", leftAlone, LeftAlone(3), {.memoryLimit = 1000},
       AutoChoice::kPlain, PlainReason::kTooLarge, FallbackCause::kTooLarge, false, "massa gran"},
      {"the budget, on doubled damage", doubled, fellBack(FallbackCause::kWorkBudget), {},
       AutoChoice::kPlain, PlainReason::kDoubled, FallbackCause::kWorkBudget, false,
       "la reparació normal és exacta"},
      {"the budget, while looking for CRs taken out", undamaged,
       fellBack(FallbackCause::kWorkBudget), {}, AutoChoice::kRestoration, PlainReason::kNone,
       FallbackCause::kWorkBudget, false, "no s'ha pogut comprovar si se n'havien tret"},
      {"out of memory, while looking for CRs taken out", undamaged,
       [](const Bytes&, RestorationSummary*) -> Bytes { throw std::bad_alloc(); }, {},
       AutoChoice::kPlain, PlainReason::kOutOfMemory, FallbackCause::kOutOfMemory, false,
       "no s'ha pogut comprovar si se n'havien tret"},
      // No bound, but the CRs the plain repair took out may have been
      // genuine: said as for an unknown format.
      {"no structure found is no bound", leftAlone, fellBack(FallbackCause::kStructure), {},
       AutoChoice::kPlain, PlainReason::kSameBytes, FallbackCause::kNone, false,
       "no s'ha pogut seguir l'estructura del format"},
      {"a decoder that could not be loaded", leftAlone,
       [](const Bytes& in, RestorationSummary* s) {
         const Bytes out = LeftAlone(3)(in, s);
         s->checksWeakened = true;
         return out;
       },
       {}, AutoChoice::kRestoration, PlainReason::kNone, FallbackCause::kNone, true,
       "menys comprovacions"},
      {"a decoder that could not be loaded, and the budget", leftAlone,
       [](const Bytes& in, RestorationSummary* s) {
         s->recognised = true;
         s->fellBack = true;
         s->fallbackCause = FallbackCause::kWorkBudget;
         s->checksWeakened = true;
         return Plain(in);
       },
       {}, AutoChoice::kPlain, PlainReason::kWorkBudget, FallbackCause::kWorkBudget, true,
       "demanava més feina"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedRestorer restorer(c.script);
    JobRun run;
    RunAuto(run, c.input, restorer, c.options);
    ASSERT_TRUE(run.result.result.ok);
    EXPECT_EQ(run.result.choice, c.choice);
    EXPECT_EQ(run.result.reason, c.reason);
    const FallbackNotice notice = NoticeOfFallback(run.result);
    EXPECT_EQ(notice.cause, c.cause);
    EXPECT_EQ(notice.checksWeakened, c.weakened);
    const std::string note = DescribePlainReason(run.result);
    if (c.note) {
      EXPECT_NE(note.find(c.note), std::string::npos) << note;
    } else {
      EXPECT_EQ(note, "");
    }
    EXPECT_EQ(note.find("menys comprovacions") != std::string::npos, c.weakened) << note;
    // The same summary from a restoration run by name says so too.
    if (run.result.restored) {
      const std::string byName = DescribeRestorationFallback(run.result.summary);
      EXPECT_EQ(byName.empty(), c.cause == FallbackCause::kNone && !c.weakened) << byName;
      EXPECT_EQ(byName.find("menys comprovacions") != std::string::npos, c.weakened) << byName;
    }
    // Where the plain repair took out CRs nothing showed to be the
    // damage's, the note says how many.
    const std::int64_t lost = PossibleCrLoss(run.result).crs;
    if (lost > 0) {
      EXPECT_NE(note.find(" " + std::to_string(lost) + " CR"), std::string::npos) << note;
    }
    // The copy is the plain repair's, the restoration's, or the input.
    const Bytes& copy = run.files.files["/d/in-fix.mp3"];
    if (c.choice == AutoChoice::kPlain) {
      EXPECT_EQ(copy, Plain(c.input));
    } else if (&c.input == &undamaged) {
      EXPECT_EQ(copy, c.input);
    }
  }
}

}  // namespace
}  // namespace quelvara
