// Every way the MP3 restoration falls back, or runs with fewer checks, is
// said in its summary: a work budget that runs out, an allocation that
// fails anywhere in the walk, more possible part starts than the memory
// bound allows, and a decoder that cannot be loaded. Its own binary: it
// replaces operator new with one a test can make fail.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "repair/formats/mp3/audio_hooks.h"
#include "repair/formats/mp3/avcodec_library.h"
#include "repair/formats/mp3/mp3_parts.h"
#include "repair/formats/mp3/mp3_restoration.h"
#include "repair/testing/child_process.h"
#include "repair/testing/conversions.h"
#include "repair/testing/scratch_folder.h"

namespace {

// While armed, the allocation of at least `failFrom` bytes numbered
// `failAt` (counted from 0 since arming) throws std::bad_alloc.
thread_local bool armed = false;
thread_local std::size_t failFrom = 0;
thread_local int failAt = 0;
thread_local int bigSeen = 0;

void* Allocate(std::size_t size) {
  if (armed && size >= failFrom && bigSeen++ == failAt) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
// The nothrow forms (a temporary buffer of std::stable_sort) are not made
// to fail: their callers get by without.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace quelvara {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

bool RunTool(const std::vector<std::string>& argv) {
  testing::ChildLaunch launch;
  launch.argv = argv;
  launch.stderrToStdout = true;
  return testing::RunChild(launch).status == 0;
}

// Three seconds of lame-encoded noise (64 kbit/s, mono) with a CR LF and a
// bare LF 100 bytes on put in every 3000 bytes, then left-alone damage:
// frames whose genuine CR the checks, the decoder's among them, weigh.
Bytes DamagedEncode() {
  static const Bytes damaged = [] {
    testing::ScratchFolder folder("mp3-fallback");
    const fs::path wav = folder.path() / "n.wav", mp3 = folder.path() / "n.mp3";
    if (!RunTool({"sox", "-R", "-n", "-r", "44100", "-c", "1", wav.string(), "synth", "3",
                  "pinknoise", "vol", "0.5"}) ||
        !RunTool({"lame", "--quiet", "-b", "64", wav.string(), mp3.string()})) {
      return Bytes{};
    }
    std::ifstream in(mp3, std::ios::binary);
    Bytes original{std::istreambuf_iterator<char>(in), {}};
    // Some CR LF pairs of the file's own, so that the damage leaves choices.
    for (std::size_t at = 2000; at + 200 < original.size(); at += 3000) {
      original[at] = 0x0D;
      original[at + 1] = 0x0A;
      original[at + 100] = 0x0A;
    }
    return testing::ConvertLeavingCrLf(original);
  }();
  return damaged;
}

class Mp3FallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    input_ = DamagedEncode();
    if (input_.empty()) GTEST_SKIP() << "sox or lame is missing (bash scripts/setup.sh)";
  }
  Bytes input_;
};

struct Restored {
  Bytes out;
  RestorationSummary summary;
  mp3::Mp3Details details;
};

Restored Restore(const Bytes& input, const Mp3RestoreHooks& hooks) {
  Restored r;
  r.out = RestoreMp3(input, hooks, &r.summary, &r.details);
  return r;
}

void ExpectFellBack(const Restored& r, const Bytes& input, FallbackCause cause) {
  EXPECT_TRUE(r.summary.fellBack);
  EXPECT_EQ(r.summary.fallbackCause, cause) << r.summary.fallbackReason;
  EXPECT_EQ(r.out, testing::PlainRepairOf(input));
  EXPECT_EQ(r.summary.crsRestored, 0);
}

TEST_F(Mp3FallbackTest, AWorkBudgetThatRunsOutIsSaid) {
  Mp3RestoreHooks hooks = Mp3AudioHooks();
  const Restored whole = Restore(input_, hooks);
  ASSERT_FALSE(whole.summary.fellBack);
  EXPECT_EQ(whole.summary.fallbackCause, FallbackCause::kNone);
  ASSERT_GT(whole.summary.crsRestored, 0);
  // Well short of what the walk's own search takes. (Just short of its whole
  // spend, the walk leaves out the work that only moves guesses, the joint
  // music CRC search, and fits.)
  for (const std::int64_t budget : {std::int64_t{5000}, std::int64_t{10}}) {
    SCOPED_TRACE(budget);
    hooks.workBudget = budget;
    ExpectFellBack(Restore(input_, hooks), input_, FallbackCause::kWorkBudget);
  }
  hooks.workBudget = whole.details.probes;
  EXPECT_EQ(Restore(input_, hooks).out, whole.out);
}

TEST_F(Mp3FallbackTest, AnAllocationThatFailsAnywhereInTheWalkIsSaid) {
  // Hooks without a decoder, so that nothing outside the walk allocates.
  const Mp3RestoreHooks hooks;
  const Restored whole = Restore(input_, hooks);
  ASSERT_FALSE(whole.summary.fellBack);
  // Each allocation of 256 bytes or more the walk makes, failed in turn: the
  // plain bytes, the search's states, frames, the copy...
  int failures = 0;
  for (int k = 0; k < 400; ++k) {
    Restored r;
    failFrom = 256;
    failAt = k;
    bigSeen = 0;
    armed = true;
    try {
      r.out = RestoreMp3(input_, hooks, &r.summary, &r.details);
    } catch (const std::bad_alloc&) {
      armed = false;
      ADD_FAILURE() << "bad_alloc left the restoration at allocation " << k;
      continue;
    }
    armed = false;
    const bool reached = bigSeen > k;
    if (!reached) break;  // past the walk's last one
    SCOPED_TRACE(k);
    ++failures;
    // The allocation that failed may have been the fallback's own copy's
    // helper; either way the copy is the plain repair, said as memory.
    ExpectFellBack(r, input_, FallbackCause::kOutOfMemory);
  }
  EXPECT_GT(failures, 3);
}

TEST_F(Mp3FallbackTest, MorePartStartsThanTheMemoryBoundIsTooLarge) {
  // A frame header every four bytes, CR LF among them.
  Bytes input;
  for (int i = 0; i < 40000; ++i) input.insert(input.end(), {0xFF, 0xFB, 0x90, 0x64});
  for (std::size_t at = 100; at + 2 < input.size(); at += 97) {
    input[at] = 0x0D;
    input[at + 1] = 0x0A;
  }
  ExpectFellBack(Restore(input, Mp3AudioHooks()), input, FallbackCause::kTooLarge);
}

// The restoration in a child process whose decoder library cannot be
// loaded; what it found comes back through a pipe.
struct Weakened {
  bool ran = false;
  bool checksWeakened = false;
  std::int64_t certain = 0, guessed = 0, decoderChecks = 0;
  bool lessSomeCrs = false;
};

Weakened RestoreWithoutDecoder(const Bytes& input) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    mp3::LoadAvFromForTesting("libavcodec-that-is-not-there.so");
    Restored r = Restore(input, Mp3AudioHooks());
    Weakened w;
    w.ran = true;
    w.checksWeakened = r.summary.checksWeakened;
    w.certain = r.summary.Part(kAudioFrames).certain;
    w.guessed = r.summary.Part(kAudioFrames).guessed;
    w.decoderChecks = r.details.decoderChecks;
    const Bytes plain = testing::PlainRepairOf(input);
    w.lessSomeCrs = r.out.size() >= plain.size() && r.out.size() <= input.size();
    const ssize_t written = write(fds[1], &w, sizeof w);
    _exit(written == sizeof w ? 0 : 1);
  }
  close(fds[1]);
  Weakened w;
  if (read(fds[0], &w, sizeof w) != sizeof w) w = {};
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return w;
}

TEST_F(Mp3FallbackTest, WithoutTheDecoderNoMoreFramesAreCertainAndThatIsSaid) {
  const Weakened without = RestoreWithoutDecoder(input_);
  ASSERT_TRUE(without.ran);
  const Restored with = Restore(input_, Mp3AudioHooks());
  ASSERT_NE(mp3::Av(), nullptr);
  EXPECT_FALSE(with.summary.checksWeakened);
  EXPECT_TRUE(without.checksWeakened);
  EXPECT_GT(without.decoderChecks, 0);
  EXPECT_TRUE(without.lessSomeCrs);
  const PartTally& frames = with.summary.Part(kAudioFrames);
  EXPECT_EQ(without.certain + without.guessed, frames.count);
  // Never more frames certain without it: those only the decoder settled
  // are guessed.
  EXPECT_LE(without.certain, frames.certain);
}

// The decoders the checks and the ranking take are those of their names,
// found by id where the library lists them first for it (mp3float) or by
// name where it does not (mp2float after mp2); without one of that name,
// the first for the id.
TEST(DecoderNamedTest, GivesTheDecoderOfThatNameElseTheFirstForTheId) {
  ASSERT_NE(mp3::Av(), nullptr);
  const struct {
    const char* name;
    AVCodecID id;
  } named[] = {{"mp1float", AV_CODEC_ID_MP1},
               {"mp2float", AV_CODEC_ID_MP2},
               {"mp3float", AV_CODEC_ID_MP3},
               {"mp3adufloat", AV_CODEC_ID_MP3ADU},
               {"mp3float", AV_CODEC_ID_MP2}};
  for (const auto& n : named) {
    SCOPED_TRACE(n.name);
    const AVCodec* codec = mp3::DecoderNamed(n.name, n.id);
    ASSERT_NE(codec, nullptr);
    EXPECT_STREQ(codec->name, n.name);
    EXPECT_EQ(codec, mp3::Av()->avcodec_find_decoder_by_name(n.name));
  }
  EXPECT_EQ(mp3::DecoderNamed("no such decoder", AV_CODEC_ID_MP2),
            mp3::Av()->avcodec_find_decoder(AV_CODEC_ID_MP2));
  EXPECT_EQ(mp3::DecoderNamed("no such decoder", AV_CODEC_ID_NONE), nullptr);
}

}  // namespace
}  // namespace quelvara
