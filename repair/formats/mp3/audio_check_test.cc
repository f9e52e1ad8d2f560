// The frame checks on real encodings made at test time by Debian's encoders
// (twolame, lame, ffmpeg's mp2, libmp3lame and libshine), on those frames
// with a byte put in or taken out at an LF, and on small built frames that
// each break one rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "repair/formats/mp3/audio_check.h"
#include "repair/testing/layer1_writer.h"
#include "repair/formats/mp3/mpeg_header.h"
#include "repair/testing/scratch_folder.h"

namespace quelvara {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Frame {
  std::size_t offset = 0;
  std::size_t size = 0;
  std::size_t mainStart = 0;  // layer III
  Bytes reservoir;            // layer III: the main data areas before it
};

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes{std::istreambuf_iterator<char>(in), {}};
}

std::vector<Frame> SplitFrames(const Bytes& file) {
  std::vector<Frame> frames;
  Bytes reservoir;
  std::size_t at = 0;
  if (file.size() >= 10 && file[0] == 'I' && file[1] == 'D' && file[2] == '3') {
    at = 10 + ((std::size_t{file[6]} << 21) | (std::size_t{file[7]} << 14) |
               (std::size_t{file[8]} << 7) | file[9]);
  }
  while (at + 4 <= file.size()) {
    const auto h = mp3::ParseFrameHeader(&file[at], file.size() - at);
    if (!h || at + static_cast<std::size_t>(h->frameLength) > file.size()) break;
    Frame f;
    f.offset = at;
    f.size = static_cast<std::size_t>(h->frameLength);
    if (h->layer == 3) {
      f.mainStart = static_cast<std::size_t>(h->dataOffset() + h->sideInfoSize());
      f.reservoir = reservoir;
      reservoir.insert(reservoir.end(), file.begin() + static_cast<long>(at + f.mainStart),
                       file.begin() + static_cast<long>(at + f.size));
      if (reservoir.size() > 511) reservoir.erase(reservoir.begin(), reservoir.end() - 511);
    }
    frames.push_back(std::move(f));
    at += f.size;
  }
  return frames;
}

// Copies of `frame` with a CR put in before each LF after the header (its
// last byte falling off) and with the byte before each such LF taken out
// (the byte after the frame coming in).
std::vector<Bytes> ShiftedCopies(const std::uint8_t* frame, std::size_t size,
                                 std::uint8_t next) {
  std::vector<Bytes> copies;
  for (std::size_t p = 4; p < size; ++p) {
    if (frame[p] != 0x0A) continue;
    Bytes inserted(frame, frame + p);
    inserted.push_back(0x0D);
    inserted.insert(inserted.end(), frame + p, frame + size - 1);
    copies.push_back(std::move(inserted));
    if (p >= 5) {
      Bytes removed(frame, frame + p - 1);
      removed.insert(removed.end(), frame + p, frame + size);
      removed.push_back(next);
      copies.push_back(std::move(removed));
    }
  }
  return copies;
}

bool HaveTools(std::initializer_list<const char*> tools) {
  for (const char* tool : tools) {
    const std::string probe = std::string("command -v ") + tool + " >/dev/null 2>&1";
    if (std::system(probe.c_str()) != 0) return false;
  }
  return true;
}

bool FfmpegHasEncoder(const std::string& name) {
  const std::string probe =
      "ffmpeg -hide_banner -encoders 2>/dev/null | grep -qw " + name;
  return std::system(probe.c_str()) == 0;
}

// Noise made by sox, `seconds` long, then encoded by `encoder`, a shell
// command in which $IN and $OUT stand for the two files.
Bytes Encode(const std::filesystem::path& folder, int rate, int channels,
             const std::string& encoder, int seconds = 3) {
  const std::string in = (folder / "in.wav").string();
  const std::string out = (folder / "out.bin").string();
  std::filesystem::remove(out);
  const std::string sox = "sox -R -n -r " + std::to_string(rate) + " -c " +
                          std::to_string(channels) + " '" + in +
                          "' synth " + std::to_string(seconds) + " pinknoise brownnoise tremolo 3 60 2>/dev/null";
  EXPECT_EQ(std::system(sox.c_str()), 0) << sox;
  const std::string run = "IN='" + in + "' OUT='" + out + "'; " + encoder + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(run.c_str()), 0) << encoder;
  return ReadFile(out);
}

struct Encoding {
  int rate;
  int channels;
  std::string command;
};

// ---------------------------------------------------------------- layer II

const std::vector<Encoding> kLayer2Encodings = {
    {44100, 2, "twolame --quiet -b 192 \"$IN\" \"$OUT\""},
    {44100, 2, "twolame --quiet -b 192 -p \"$IN\" \"$OUT\""},
    {48000, 2, "twolame --quiet -b 384 -m s \"$IN\" \"$OUT\""},
    {48000, 2, "twolame --quiet -b 96 -m j \"$IN\" \"$OUT\""},
    {32000, 2, "twolame --quiet -b 128 -m j -p \"$IN\" \"$OUT\""},
    {44100, 2, "twolame --quiet -b 160 -m d \"$IN\" \"$OUT\""},
    {44100, 1, "twolame --quiet -b 32 -m m -p \"$IN\" \"$OUT\""},
    {32000, 1, "twolame --quiet -b 48 -m m \"$IN\" \"$OUT\""},
    {48000, 1, "twolame --quiet -b 56 -m m -p \"$IN\" \"$OUT\""},
    {44100, 1, "twolame --quiet -b 64 -m m \"$IN\" \"$OUT\""},
    {22050, 2, "twolame --quiet -b 64 \"$IN\" \"$OUT\""},
    {24000, 2, "twolame --quiet -b 160 -m j \"$IN\" \"$OUT\""},
    {16000, 1, "twolame --quiet -b 32 -m m -p \"$IN\" \"$OUT\""},
    {44100, 2, "ffmpeg -loglevel error -i \"$IN\" -c:a mp2 -b:a 224k -f mp2 \"$OUT\""},
    {16000, 1, "ffmpeg -loglevel error -i \"$IN\" -c:a mp2 -b:a 48k -f mp2 \"$OUT\""},
};

TEST(Layer12CheckTest, EveryRealFramePassesAndShiftedFramesMostlyFail) {
  if (!HaveTools({"sox", "twolame", "ffmpeg"})) GTEST_SKIP() << "sox, twolame or ffmpeg missing";
  testing::ScratchFolder folder("audio-check");
  for (const Encoding& e : kLayer2Encodings) {
    SCOPED_TRACE(e.command + " at " + std::to_string(e.rate));
    // Eight seconds: twolame's last frame then holds silent subbands.
    const Bytes file = Encode(folder.path(), e.rate, e.channels, e.command, 8);
    const std::vector<Frame> frames = SplitFrames(file);
    ASSERT_GT(frames.size(), 30u);
    long shifted = 0, rejected = 0;
    for (const Frame& f : frames) {
      ASSERT_EQ(CheckLayer12Frame(&file[f.offset], f.size), FrameCheck::kPasses)
          << "frame at " << f.offset;
      const std::uint8_t next = f.offset + f.size < file.size() ? file[f.offset + f.size] : 0;
      for (const Bytes& copy : ShiftedCopies(&file[f.offset], f.size, next)) {
        ++shifted;
        if (CheckLayer12Frame(copy.data(), copy.size()) == FrameCheck::kFails) ++rejected;
      }
    }
    ASSERT_GT(shifted, 20);
    // Measured between 85% and 99% on these encodings.
    EXPECT_GE(rejected * 100, shifted * 75) << rejected << " of " << shifted;
  }
}

// A signal with some structure to it: two tones whose loudness drifts, and
// noise from a fixed generator, `seconds` long, interleaved 16-bit samples.
std::vector<std::int16_t> TestSignal(int rate, int channels, int seconds) {
  std::vector<std::int16_t> pcm;
  std::uint32_t state = 12345;
  const std::size_t instants = static_cast<std::size_t>(rate) * static_cast<std::size_t>(seconds);
  for (std::size_t n = 0; n < instants; ++n) {
    const double t = static_cast<double>(n) / rate;
    for (int ch = 0; ch < channels; ++ch) {
      state = state * 1664525u + 1013904223u;
      const double noise = (static_cast<double>(state >> 8) / (1u << 24) - 0.5) * 0.3;
      const double tones = 0.3 * (1 + std::sin(2 * M_PI * 0.7 * t)) *
                               std::sin(2 * M_PI * (220 + 110 * ch) * t) +
                           0.1 * std::sin(2 * M_PI * 3100 * t + ch);
      pcm.push_back(static_cast<std::int16_t>(std::clamp(tones + noise, -1.0, 1.0) * 20000));
    }
  }
  return pcm;
}

// Layer I streams of our own writer (no Debian encoder writes layer I), in
// the modes the syntax has.
const struct Layer1Case {
  const char* what;
  mp3::Layer1Options options;
} kLayer1Cases[] = {
    {"stereo, 384 kbit/s, 44.1 kHz", {44100, 2, 384, false, false, 0}},
    {"joint stereo with CRC, 192 kbit/s, 48 kHz", {48000, 2, 192, true, true, 0}},
    {"mono, 128 kbit/s, 32 kHz", {32000, 1, 128, false, false, 0}},
    {"stereo, 96 kbit/s, 22.05 kHz", {22050, 2, 96, false, false, 0}},
    {"stereo with CRC and emphasis, 448 kbit/s, 44.1 kHz", {44100, 2, 448, false, true, 1}},
};

TEST(Layer12CheckTest, LayerOneFramesOfOurWriterPassDecodeAndShiftedOnesMostlyFail) {
  testing::ScratchFolder folder("layer1");
  for (const Layer1Case& c : kLayer1Cases) {
    SCOPED_TRACE(c.what);
    const Bytes file = mp3::EncodeLayer1(TestSignal(c.options.sampleRate, c.options.channels, 4),
                                         c.options);
    const std::vector<Frame> frames = SplitFrames(file);
    ASSERT_GT(frames.size(), 100u);
    ASSERT_EQ(frames.back().offset + frames.back().size, file.size());
    long shifted = 0, rejected = 0;
    for (const Frame& f : frames) {
      const auto h = mp3::ParseFrameHeader(&file[f.offset], f.size);
      ASSERT_EQ(h->layer, 1);
      EXPECT_EQ(mp3::FrameCrcMatches(*h, &file[f.offset], f.size),
                c.options.crc ? std::optional<bool>(true) : std::nullopt);
      ASSERT_EQ(CheckLayer12Frame(&file[f.offset], f.size), FrameCheck::kPasses)
          << "frame at " << f.offset;
      const std::uint8_t next = f.offset + f.size < file.size() ? file[f.offset + f.size] : 0;
      for (const Bytes& copy : ShiftedCopies(&file[f.offset], f.size, next)) {
        ++shifted;
        if (CheckLayer12Frame(copy.data(), copy.size()) == FrameCheck::kFails) ++rejected;
      }
    }
    ASSERT_GT(shifted, 20);
    // Measured between 95% and 99% on these streams.
    EXPECT_GE(rejected * 100, shifted * 75) << rejected << " of " << shifted;
    // An independent decoder takes the stream without a complaint.
    if (HaveTools({"mpg123"})) {
      const std::filesystem::path path = folder.path() / "layer1.mp1";
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
      const std::string decode = "mpg123 -t '" + path.string() +
                                 "' 2>&1 | grep -qiE 'error|illegal|resync|skipp'";
      EXPECT_NE(std::system(decode.c_str()), 0) << "mpg123 complains about " << c.what;
    }
  }
}

// The frame with the byte at `removed` taken out and a CR put in before the
// byte at `before` (removed < before): what a wrong placement of one
// genuine CR makes of a frame, the bytes between shifted by one.
Bytes MovedCr(const std::uint8_t* frame, std::size_t size, std::size_t removed, std::size_t before) {
  Bytes out(frame, frame + removed);
  out.insert(out.end(), frame + removed + 1, frame + before);
  out.push_back(0x0D);
  out.insert(out.end(), frame + before, frame + size);
  return out;
}

// Placements that pass the check differ in sample bits only, which the
// syntax leaves free; the spread of the samples must still put the original
// first far more often than not.
TEST(Layer12CheckTest, TheOriginalPlacementMostlyHasTheLeastSampleSpread) {
  if (!HaveTools({"sox", "twolame", "ffmpeg"})) GTEST_SKIP() << "sox, twolame or ffmpeg missing";
  testing::ScratchFolder folder("layer12-spread");
  std::vector<Bytes> files;
  for (const Encoding& e : kLayer2Encodings) files.push_back(Encode(folder.path(), e.rate, e.channels, e.command, 8));
  for (const Layer1Case& c : kLayer1Cases) {
    files.push_back(mp3::EncodeLayer1(TestSignal(c.options.sampleRate, c.options.channels, 4), c.options));
  }
  long weighed = 0, originalFirst = 0;
  for (const Bytes& file : files) {
    for (const Frame& f : SplitFrames(file)) {
      const std::uint8_t* frame = &file[f.offset];
      const double original = Layer12SampleSpread(frame, f.size);
      ASSERT_TRUE(std::isfinite(original)) << "frame at " << f.offset;
      std::vector<std::size_t> lfs;
      for (std::size_t p = 6; p < f.size; ++p) {
        if (frame[p] == 0x0A) lfs.push_back(p);
      }
      // Every pair of LFs: as if the byte before the first were a genuine
      // CR and the CR had been put before the second.
      for (std::size_t a = 0; a < lfs.size(); ++a) {
        for (std::size_t b = a + 1; b < lfs.size(); ++b) {
          const Bytes moved = MovedCr(frame, f.size, lfs[a] - 1, lfs[b]);
          if (CheckLayer12Frame(moved.data(), moved.size()) != FrameCheck::kPasses) continue;
          const double spread = Layer12SampleSpread(moved.data(), moved.size());
          if (spread == original) continue;  // the same samples
          ++weighed;
          originalFirst += original < spread;
        }
      }
    }
  }
  ASSERT_GT(weighed, 100);
  // Measured: 87% (467 of 535) over these streams.
  EXPECT_GE(originalFirst * 100, weighed * 80) << originalFirst << " of " << weighed;
  // A frame that fails its check has no rank.
  const Bytes& first = files.front();
  EXPECT_EQ(Layer12SampleSpread(first.data(), 3), std::numeric_limits<double>::infinity());
}

// Writes bits most significant first.
class BitWriter {
 public:
  explicit BitWriter(std::size_t bytes) : bytes_(bytes, 0) {}
  void Put(unsigned value, int count) {
    for (int i = count - 1; i >= 0; --i, ++position_) {
      if ((value >> i) & 1) bytes_[position_ / 8] |= static_cast<std::uint8_t>(0x80 >> (position_ % 8));
    }
  }
  Bytes& bytes() { return bytes_; }

 private:
  Bytes bytes_;
  std::size_t position_ = 0;
};

// A layer II frame, MPEG 1 at 44.1 kHz, mono, 192 kbit/s (the 30-subband
// table; 626 bytes), whose first subband has the 3-level class (allocation
// code 1, grouped 5-bit words) and the given scale factors and sample words,
// every other subband none.
Bytes Layer2Frame(unsigned scaleFactor, unsigned sampleWord) {
  BitWriter w(626);
  w.Put(0xFFFD, 16);              // sync, MPEG 1, layer II, no CRC
  w.Put(0xA0, 8);                 // 192 kbit/s, 44.1 kHz, no padding
  w.Put(0xC0, 8);                 // mono
  w.Put(1, 4);                    // subband 0: 3 levels
  for (int sb = 1; sb < 30; ++sb) w.Put(0, sb < 11 ? 4 : sb < 23 ? 3 : 2);
  w.Put(2, 2);                    // one scale factor for the three parts
  w.Put(scaleFactor, 6);
  for (int g = 0; g < 12; ++g) w.Put(g == 5 ? sampleWord : 13, 5);
  return w.bytes();
}

// A layer I frame, MPEG 1 at 44.1 kHz, mono, 32 kbit/s (32 bytes) whose
// first subband has allocation code `allocation`, the given scale factor
// and twelve samples of value 1.
Bytes Layer1Frame(unsigned allocation, unsigned scaleFactor, std::size_t size = 32) {
  BitWriter w(size);
  w.Put(0xFFFF, 16);  // sync, MPEG 1, layer I, no CRC
  w.Put(0x10, 8);     // 32 kbit/s, 44.1 kHz
  w.Put(0xC0, 8);     // mono
  w.Put(allocation, 4);
  for (int sb = 1; sb < 32; ++sb) w.Put(0, 4);
  w.Put(scaleFactor, 6);
  if (allocation != 0 && allocation != 15) {
    for (int s = 0; s < 12; ++s) w.Put(1, static_cast<int>(allocation) + 1);
  }
  return w.bytes();
}

TEST(Layer12CheckTest, ForbiddenCodesAndOverlongFramesFail) {
  struct Case {
    const char* what;
    Bytes frame;
    FrameCheck expected;
  };
  const Case cases[] = {
      {"layer II, codes in range", Layer2Frame(10, 26), FrameCheck::kPasses},
      {"layer II, grouped word 27 of 3 levels", Layer2Frame(10, 27), FrameCheck::kFails},
      // twolame writes 63 for a silent subband.
      {"layer II, scale factor 63", Layer2Frame(63, 13), FrameCheck::kPasses},
      {"layer I, 4-bit samples", Layer1Frame(3, 5), FrameCheck::kPasses},
      {"layer I, allocation code 15", Layer1Frame(15, 5), FrameCheck::kFails},
      {"layer I, scale factor 63", Layer1Frame(3, 63), FrameCheck::kFails},
      // 32 + 128 + 6 + 12 * 14 bits need 42 bytes; the frame has 32.
      {"layer I, samples past the end", Layer1Frame(13, 5, 42), FrameCheck::kFails},
  };
  for (const Case& c : cases) {
    Bytes frame = c.frame;
    // A frame longer than its header says is checked only as far as it says.
    const auto h = mp3::ParseFrameHeader(frame.data(), frame.size());
    ASSERT_TRUE(h) << c.what;
    frame.resize(static_cast<std::size_t>(h->frameLength));
    EXPECT_EQ(CheckLayer12Frame(frame.data(), frame.size()), c.expected) << c.what;
  }
}

// --------------------------------------------------------------- layer III

struct Layer3Encoding {
  Encoding encoding;
  bool exact;  // every frame passes the exact check as well
};

const std::vector<Layer3Encoding> kLayer3Encodings = {
    {{44100, 2, "lame --quiet -b 128 \"$IN\" \"$OUT\""}, true},
    {{44100, 2, "lame --quiet -b 320 -p \"$IN\" \"$OUT\""}, true},
    {{44100, 2, "lame --quiet -V 2 \"$IN\" \"$OUT\""}, true},
    {{44100, 1, "lame --quiet -V 6 -m m \"$IN\" \"$OUT\""}, true},
    {{48000, 2, "lame --quiet --abr 160 \"$IN\" \"$OUT\""}, true},
    {{44100, 2, "lame --quiet -b 128 --nores \"$IN\" \"$OUT\""}, true},
    {{32000, 2, "lame --quiet -b 64 -m j \"$IN\" \"$OUT\""}, true},
    {{44100, 2, "lame --quiet -b 160 -m f \"$IN\" \"$OUT\""}, true},
    {{22050, 2, "lame --quiet -b 64 -m s \"$IN\" \"$OUT\""}, true},
    {{24000, 2, "lame --quiet -V 4 \"$IN\" \"$OUT\""}, true},
    {{16000, 1, "lame --quiet -b 32 -m m \"$IN\" \"$OUT\""}, true},
    {{11025, 2, "lame --quiet -b 32 \"$IN\" \"$OUT\""}, true},
    {{8000, 1, "lame --quiet -b 8 -m m \"$IN\" \"$OUT\""}, true},
    {{44100, 2, "ffmpeg -loglevel error -i \"$IN\" -c:a libmp3lame -b:a 192k -f mp3 \"$OUT\""}, true},
    {{44100, 2, "ffmpeg -loglevel error -i \"$IN\" -c:a libshine -b:a 128k -f mp3 \"$OUT\""}, false},
    {{22050, 2, "ffmpeg -loglevel error -i \"$IN\" -c:a libshine -b:a 64k -f mp3 \"$OUT\""}, false},
};

TEST(Layer3CheckTest, EveryRealFramePasses) {
  if (!HaveTools({"sox", "lame", "ffmpeg"})) GTEST_SKIP() << "sox, lame or ffmpeg missing";
  testing::ScratchFolder folder("audio-check");
  for (const Layer3Encoding& e : kLayer3Encodings) {
    if (e.encoding.command.find("libshine") != std::string::npos && !FfmpegHasEncoder("libshine")) {
      continue;
    }
    SCOPED_TRACE(e.encoding.command + " at " + std::to_string(e.encoding.rate));
    const Bytes file = Encode(folder.path(), e.encoding.rate, e.encoding.channels,
                              e.encoding.command);
    const std::vector<Frame> frames = SplitFrames(file);
    ASSERT_GT(frames.size(), 30u);
    long shifted = 0, rejected = 0;
    for (const Frame& f : frames) {
      const std::uint8_t* bytes = &file[f.offset];
      ASSERT_EQ(CheckLayer3Frame(bytes, f.size, f.reservoir.data(), f.reservoir.size()),
                FrameCheck::kPasses)
          << "frame at " << f.offset;
      if (e.exact) {
        ASSERT_EQ(CheckLayer3FrameExact(bytes, f.size, f.reservoir.data(), f.reservoir.size()),
                  FrameCheck::kPasses)
            << "frame at " << f.offset;
      }
      const std::uint8_t next = f.offset + f.size < file.size() ? file[f.offset + f.size] : 0;
      for (const Bytes& copy : ShiftedCopies(bytes, f.size, next)) {
        ++shifted;
        if (CheckLayer3Frame(copy.data(), copy.size(), f.reservoir.data(),
                             f.reservoir.size()) == FrameCheck::kFails) {
          ++rejected;
        }
      }
    }
    // The share of shifted frames rejected by the frame's own check is
    // reported, not required: a shift in the part of a frame's area that
    // the next frame's main data uses only shows in that frame's check.
    std::printf("  %s: %ld of %ld shifted frames rejected\n", e.encoding.command.c_str(),
                rejected, shifted);
  }
}

// The decoder's complaints reach the check through a log callback that is
// global to the process: checks on several threads at once must each see
// only their own. Shifted frames (many fail) and real ones (all pass) are
// checked on four threads, and every verdict must match the one thread's.
TEST(Layer3CheckTest, ChecksOnSeveralThreadsGiveTheVerdictsOfOne) {
  if (!HaveTools({"sox", "lame"})) GTEST_SKIP() << "sox or lame missing";
  testing::ScratchFolder folder("audio-check");
  const Bytes file = Encode(folder.path(), 44100, 2, "lame --quiet -b 320 \"$IN\" \"$OUT\"");
  struct Job {
    Bytes frame;
    const Bytes* reservoir;
  };
  const std::vector<Frame> frames = SplitFrames(file);
  std::vector<Job> jobs;
  for (const Frame& f : frames) {
    jobs.push_back({Bytes(file.begin() + static_cast<long>(f.offset),
                          file.begin() + static_cast<long>(f.offset + f.size)),
                    &f.reservoir});
    for (Bytes& copy : ShiftedCopies(&file[f.offset], f.size, 0xFF)) {
      jobs.push_back({std::move(copy), &f.reservoir});
    }
  }
  auto verdict = [](const Job& j) {
    return CheckLayer3FrameExact(j.frame.data(), j.frame.size(), j.reservoir->data(),
                                 j.reservoir->size());
  };
  std::vector<FrameCheck> expected;
  for (const Job& j : jobs) expected.push_back(verdict(j));
  ASSERT_NE(std::count(expected.begin(), expected.end(), FrameCheck::kFails), 0);
  constexpr int kThreads = 4;
  std::vector<std::vector<FrameCheck>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread starts at another place, so that passing and failing
      // checks run at the same time.
      for (std::size_t k = 0; k < jobs.size(); ++k) {
        seen[t].push_back(verdict(jobs[(k + t * jobs.size() / kThreads) % jobs.size()]));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (std::size_t k = 0; k < jobs.size(); ++k) {
      ASSERT_EQ(seen[t][k], expected[(k + t * jobs.size() / kThreads) % jobs.size()])
          << "thread " << t << ", job " << k;
    }
  }
}

// A real lame frame whose main data starts in the frame itself, with its
// side information altered.
class Layer3FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTools({"sox", "lame"})) GTEST_SKIP() << "sox or lame missing";
    testing::ScratchFolder folder("audio-check");
    const Bytes file = Encode(folder.path(), 44100, 2, "lame --quiet -b 192 -m s \"$IN\" \"$OUT\"");
    for (const Frame& f : SplitFrames(file)) {
      const auto h = mp3::ParseFrameHeader(&file[f.offset], f.size);
      const mp3::SideInfo side = mp3::ParseSideInfo(*h, &file[f.offset + 4]);
      if (side.mainDataBegin == 0 && side.part23Length[0][0] > 200 && side.bigValues[0][0] > 20) {
        frame_.assign(file.begin() + static_cast<long>(f.offset),
                      file.begin() + static_cast<long>(f.offset + f.size));
        reservoir_ = f.reservoir;
        break;
      }
    }
    ASSERT_FALSE(frame_.empty()) << "no frame with its main data in itself";
  }

  FrameCheck Check(const Bytes& frame) const {
    return CheckLayer3Frame(frame.data(), frame.size(), reservoir_.data(), reservoir_.size());
  }

  // Side information of MPEG 1 stereo, after the 4-byte header: 9 bits of
  // main_data_begin, 3 private, 8 of scfsi, then granule 0 channel 0 with
  // part2_3_length at bit 20 and big_values at bit 32.
  static void SetBits(Bytes& frame, int bit, int count, unsigned value) {
    for (int i = 0; i < count; ++i) {
      const int at = 32 + bit + i;
      const std::uint8_t mask = static_cast<std::uint8_t>(0x80 >> (at % 8));
      if ((value >> (count - 1 - i)) & 1) frame[at / 8] |= mask;
      else frame[at / 8] &= static_cast<std::uint8_t>(~mask);
    }
  }
  static unsigned GetBits(const Bytes& frame, int bit, int count) {
    unsigned value = 0;
    for (int i = 0; i < count; ++i) {
      const int at = 32 + bit + i;
      value = (value << 1) | ((frame[at / 8] >> (7 - at % 8)) & 1);
    }
    return value;
  }

  Bytes frame_;
  Bytes reservoir_;
};

TEST_F(Layer3FrameTest, SideInformationOutOfRangeOrUnevenFails) {
  ASSERT_EQ(Check(frame_), FrameCheck::kPasses);
  const unsigned part23 = GetBits(frame_, 20, 12);
  struct Case {
    const char* what;
    int bit, count;
    unsigned value;
    std::size_t reservoirSize;
    FrameCheck expected;
  };
  const std::size_t all = reservoir_.size();
  ASSERT_GE(all, 499u);
  const Case cases[] = {
      {"as encoded", 20, 12, part23, all, FrameCheck::kPasses},
      {"big_values 289", 32, 9, 289, all, FrameCheck::kFails},
      {"part2_3_length 4095, past the frame's end", 20, 12, 4095, all, FrameCheck::kFails},
      {"main data 500 bytes back, 499 in the reservoir", 0, 9, 500, 499, FrameCheck::kCannotTell},
  };
  for (const Case& c : cases) {
    Bytes frame = frame_;
    SetBits(frame, c.bit, c.count, c.value);
    const std::uint8_t* reservoir = reservoir_.data() + (all - c.reservoirSize);
    EXPECT_EQ(CheckLayer3Frame(frame.data(), frame.size(), reservoir, c.reservoirSize), c.expected)
        << c.what;
  }
}

TEST_F(Layer3FrameTest, BytesPutInOrTakenOutOfHuffmanDataAreSeen) {
  // One byte moved in the first granule's Huffman data, well inside it.
  const std::size_t at = 4 + 32 + 20;
  Bytes inserted(frame_.begin(), frame_.begin() + static_cast<long>(at));
  inserted.push_back(0x0D);
  inserted.insert(inserted.end(), frame_.begin() + static_cast<long>(at), frame_.end() - 1);
  Bytes removed(frame_.begin(), frame_.begin() + static_cast<long>(at));
  removed.insert(removed.end(), frame_.begin() + static_cast<long>(at + 1), frame_.end());
  removed.push_back(0xFF);
  // Whether one such copy passes depends on the bits; over the two and the
  // exact check, at least one must be rejected.
  int rejected = 0;
  for (const Bytes& copy : {inserted, removed}) {
    if (CheckLayer3FrameExact(copy.data(), copy.size(), reservoir_.data(), reservoir_.size()) ==
        FrameCheck::kFails) {
      ++rejected;
    }
  }
  EXPECT_GE(rejected, 1);
}

TEST(Layer3CheckTest, ShortOrForeignInputsFailWithoutReadingPastThem) {
  const Bytes layer2 = Layer2Frame(10, 13);
  EXPECT_EQ(CheckLayer3Frame(layer2.data(), layer2.size(), nullptr, 0), FrameCheck::kFails);
  const std::uint8_t header[] = {0xFF, 0xFB, 0x90, 0x00};  // layer III, 128 kbit/s
  EXPECT_EQ(CheckLayer3Frame(header, sizeof header, nullptr, 0), FrameCheck::kFails);
  EXPECT_EQ(CheckLayer12Frame(header, 2), FrameCheck::kFails);
}

}  // namespace
}  // namespace quelvara
