// libFuzzer target for the MP3 restoration. Byte 0 of the input says what
// to do with the rest: bits 0-1 the damage applied to it first (0 none,
// 1 a CR before every LF that has none, 2 a CR before every LF), bit 2
// whether the check hooks are given (doubles that decide from a hash of the
// bytes, so that every path through them is taken), bit 3 whether the
// ranking by sound is (a double scoring from a hash too, with zero,
// infinite and NaN scores among them). Checks, on every run:
// the output is the input less some CRs that stood before an LF; counts add
// up; a fallback says why, and it or doubled damage gives exactly the plain
// repair; an input without a CR LF pair comes back unchanged with nothing
// guessed.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <span>
#include <vector>

#include "repair/formats/mp3/mp3_restoration.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint8_t kCR = 0x0D;
constexpr std::uint8_t kLF = 0x0A;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "mp3 restorer: %s\n", what);
    std::abort();
  }
}

std::uint32_t Hash(const std::uint8_t* b, std::size_t n) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 16777619u;
  return h;
}

quelvara::FrameCheck Layer12(const std::uint8_t* frame, std::size_t size) {
  return static_cast<quelvara::FrameCheck>(Hash(frame, size) % 3);
}

quelvara::FrameCheck Layer3(const std::uint8_t* frame, std::size_t size, const std::uint8_t*,
                            std::size_t reservoirSize) {
  return static_cast<quelvara::FrameCheck>((Hash(frame, size) + reservoirSize) % 3);
}

// Gives back the damaged picture with every other pair's CR kept: an
// answer the restoration must check before it trusts it.
quelvara::PictureRestoration Picture(std::span<const std::uint8_t> damaged, std::int64_t genuine) {
  quelvara::PictureRestoration r;
  r.recognised = (Hash(damaged.data(), damaged.size()) & 1) != 0;
  bool keep = false;
  for (std::size_t i = 0; i < damaged.size(); ++i) {
    if (damaged[i] == kCR && i + 1 < damaged.size() && damaged[i + 1] == kLF) {
      keep = !keep;
      if (!keep) continue;
      ++r.crsRestored;
    }
    r.bytes.push_back(damaged[i]);
  }
  r.complete = true;
  r.matchesGivenCount = r.crsRestored == genuine;
  return r;
}

Bytes PlainRepair(const Bytes& in) {
  Bytes out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == kCR && i + 1 < in.size() && in[i + 1] == kLF) continue;
    out.push_back(in[i]);
  }
  return out;
}

bool LessSomeCrs(const Bytes& in, const Bytes& out) {
  std::size_t j = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == kCR && i + 1 < in.size() && in[i + 1] == kLF) {
      if (j < out.size() && out[j] == kCR) ++j;
      continue;
    }
    if (j >= out.size() || out[j] != in[i]) return false;
    ++j;
  }
  return j == out.size();
}

double Rank(const std::span<const std::uint8_t>* frames, std::size_t, std::size_t candidate) {
  const std::uint32_t h = Hash(frames[candidate].data(), frames[candidate].size());
  switch (h % 16) {
    case 0: return 0.0;
    case 1: return std::numeric_limits<double>::infinity();
    case 2: return std::numeric_limits<double>::quiet_NaN();
    case 3: return 1e6 + (h >> 4) % 100;
    default: return 1.0 + static_cast<double>(h >> 4) / (1u << 28);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  Bytes input;
  for (std::size_t i = 1; i < size; ++i) {
    const bool lf = data[i] == kLF;
    if (lf && (mode & 3) == 1 && !(i > 1 && data[i - 1] == kCR)) input.push_back(kCR);
    if (lf && (mode & 3) == 2) input.push_back(kCR);
    input.push_back(data[i]);
  }
  quelvara::Mp3RestoreHooks hooks;
  if (mode & 4) {
    hooks.layer12 = Layer12;
    hooks.layer3 = Layer3;
    hooks.png = Picture;
    hooks.jpeg = Picture;
  }
  if (mode & 8) hooks.rank = Rank;
  quelvara::RestorationSummary s;
  quelvara::mp3::Mp3Details d;
  const Bytes out = quelvara::RestoreMp3(input, hooks, &s, &d);
  Check(LessSomeCrs(input, out), "output is not the input less some CRs before an LF");
  for (const quelvara::SummaryPart& part : s.parts) {
    const quelvara::PartTally* t = &part.tally;
    Check(t->count == t->certain + t->guessed && t->guessed >= 0 && t->certain >= 0, "tally");
  }
  Check(s.outputSize == static_cast<std::int64_t>(out.size()), "output size");
  Check(s.crsRestored == s.outputSize - s.plainSize, "CRs given back");
  Check(s.crsRestored >= 0 && s.crsRestored <= s.pairs, "CRs given back within the pairs");
  Check(s.fellBack == (s.fallbackCause != quelvara::FallbackCause::kNone), "fallback said");
  if (s.fellBack || s.damage == quelvara::DamageKind::kDoubled) {
    Check(out == PlainRepair(input), "fallback or doubled damage is not the plain repair");
  }
  if (s.pairs == 0) {
    Check(out == input && s.AllCertain(), "an input without pairs changed or guessed");
  }
  return 0;
}
