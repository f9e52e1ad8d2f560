#include "repair/plain/fast_pass.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "repair/plain/byte_reader.h"
#include "repair/plain/crlf.h"

namespace quelvara {
namespace {

// What one stretch of the pass did: the input bytes it took and the output
// bytes it appended.
struct Stretch {
  std::size_t taken;
  std::size_t emitted;
};

// The LFs a stretch took, and how many of them had one or two CRs right
// before them. A stretch knows the two bytes before its first one: the held
// byte and the one before that.
struct Tally {
  std::uint64_t lf = 0;
  std::uint64_t crLf = 0;
  std::uint64_t crCrLf = 0;
};

// The pass over one stretch of input, seen as a run of steps. Each step takes
// one byte and decides the byte held before it: the held byte is appended to
// the output unless it is a CR and the byte taken is an LF. The byte taken
// becomes the held one. `held` is the byte held before the stretch, `next`
// the `count` bytes that follow it in the input (at least one) and `room`
// the output bytes the chunk can still take (at least one). The stretch
// stops once `count` bytes are taken or the output is full, whichever comes
// first; the byte held afterwards is next[taken - 1].
//
// The first step decides `held` itself; every later one decides a byte of
// `next`, so after the first step the stretch goes on in place in `next`.

// Goes on with a stretch whose first `taken` steps are done and have
// appended `emitted` bytes. Between two LFs no step can leave anything out,
// so the bytes before each LF are copied whole and only the byte right
// before an LF is looked at.
Stretch FinishStretch(const std::uint8_t* next, std::size_t count, std::uint8_t* out,
                      std::size_t room, std::size_t taken, std::size_t emitted,
                      std::uint8_t held, Tally& tally) {
  while (taken < count && emitted < room) {
    const void* found = std::memchr(next + taken, kLF, count - taken);
    const std::size_t lf =
        found != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - next)
                         : count;
    // Steps taken .. lf - 1 each append the byte before the one they take.
    const std::size_t run = lf - taken;
    const std::size_t space = room - emitted;
    if (run >= space) {
      std::memcpy(out + emitted, next + taken - 1, space);
      return {taken + space, room};
    }
    if (lf == count) {
      std::memcpy(out + emitted, next + taken - 1, run);
      return {count, emitted + run};
    }
    // The step that takes the LF decides next[lf - 1]: copied with the run,
    // and kept unless it is a CR (then the next byte copied overwrites it).
    std::memcpy(out + emitted, next + taken - 1, run + 1);
    const bool pair = next[lf - 1] == kCR;
    emitted += run + (pair ? 0 : 1);
    ++tally.lf;
    if (pair) {
      ++tally.crLf;
      if ((lf >= 2 ? next[lf - 2] : held) == kCR) ++tally.crCrLf;
    }
    taken = lf + 1;
  }
  return {taken, emitted};
}

// The first step of a stretch: decides `held` and takes next[0].
std::size_t FirstStep(std::uint8_t before, std::uint8_t held, const std::uint8_t* next,
                      std::uint8_t* out, Tally& tally) {
  if (next[0] == kLF) {
    ++tally.lf;
    if (held == kCR) {
      ++tally.crLf;
      if (before == kCR) ++tally.crCrLf;
      return 0;
    }
  }
  out[0] = held;
  return 1;
}

Stretch PortableStretch(std::uint8_t before, std::uint8_t held, const std::uint8_t* next,
                        std::size_t count, std::uint8_t* out, std::size_t room,
                        Tally& tally) {
  const std::size_t emitted = FirstStep(before, held, next, out, tally);
  return FinishStretch(next, count, out, room, 1, emitted, held, tally);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUELVARA_HAVE_AVX2_STRETCH 1

// The same with AVX2, 32 steps at a time. The 32 steps of a group decide 32
// bytes, from the byte held on; a byte is left out where a CR meets an LF
// right after it. Groups run only while what they read stays inside the
// stretch and what they store inside the chunk; the portable loop does the
// rest. A group with more pairs than it shifts packs each eight bytes
// through a table of shuffles, one per pattern of bytes left out.
struct Packing {
  std::uint8_t shuffle[256][16];
};

constexpr Packing MakePacking() {
  Packing packing{};
  for (int leftOut = 0; leftOut < 256; ++leftOut) {
    int kept = 0;
    for (int i = 0; i < 8; ++i) {
      if (((leftOut >> i) & 1) == 0) packing.shuffle[leftOut][kept++] = static_cast<std::uint8_t>(i);
    }
    for (int i = kept; i < 16; ++i) packing.shuffle[leftOut][i] = 0x80;
  }
  return packing;
}

alignas(16) constexpr Packing kPacking = MakePacking();

// Stores the 32 bytes from `decided` without those `pairs` marks at `to`,
// eight at a time through the table; writes no further than to + 32.
// Returns how many were left out.
__attribute__((target("avx2,bmi,popcnt"), always_inline)) inline std::size_t StoreManyPairs(
    const std::uint8_t* decided, std::uint32_t pairs, std::uint8_t* to) {
  // Where each packed group goes depends only on the marks, not on the
  // stores before it, so the four groups proceed side by side.
  std::size_t at = 0;
  for (int group = 0; group < 4; ++group) {
    const std::uint32_t leftOut = (pairs >> (8 * group)) & 0xFF;
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(decided + 8 * group));
    const __m128i shuffle =
        _mm_load_si128(reinterpret_cast<const __m128i*>(kPacking.shuffle[leftOut]));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to + at), _mm_shuffle_epi8(bytes, shuffle));
    at += 8 - static_cast<std::size_t>(__builtin_popcount(leftOut));
  }
  return static_cast<std::size_t>(__builtin_popcount(pairs));
}

// The groups of the AVX2 pass: each puts its kept bytes together in one
// register and stores them once, with no branch on how many pairs it holds
// up to `kShifts` of them. With pairs at p1 < p2, the bytes from p1 on are
// taken from decided + 1 and those from p2 - 1 on from decided + 2, each
// shift chosen by comparing the byte places with where it starts. A group
// with more pairs packs through the table of shuffles. The LFs and the CR CR
// LF runs are counted in byte counters, drained by the caller at most every
// 255 groups; the pairs as the groups leave bytes out.
//
// Runs `groups` groups from `decided`, the caller having made sure that they
// read no further than decided + 32 * groups + 1, that the byte before
// decided is in memory, and that none can fill the chunk (the output has
// more than 32 bytes of room after the last one starts).
template <int kShifts>
__attribute__((target("avx2,bmi,popcnt"))) std::size_t Avx2Groups(
    const std::uint8_t* decided, std::size_t groups, std::uint8_t* out, std::size_t emitted,
    __m256i& lfCounter, __m256i& crCrLfCounter, std::uint64_t& crLf) {
  const __m256i cr = _mm256_set1_epi8(0x0D);
  const __m256i lfByte = _mm256_set1_epi8(0x0A);
  const __m256i places = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                          16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29,
                                          30, 31);
  __m256i lfs = lfCounter;
  __m256i crCrLfs = crCrLfCounter;
  std::uint64_t pairsSeen = 0;
  for (std::size_t group = 0; group < groups; ++group, decided += 32) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(decided));
    const __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(decided + 1));
    const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(decided - 1));
    const __m256i lfMarks = _mm256_cmpeq_epi8(after, lfByte);
    const __m256i pairMarks = _mm256_and_si256(_mm256_cmpeq_epi8(bytes, cr), lfMarks);
    lfs = _mm256_sub_epi8(lfs, lfMarks);
    crCrLfs =
        _mm256_sub_epi8(crCrLfs, _mm256_and_si256(pairMarks, _mm256_cmpeq_epi8(before, cr)));
    const auto pairs = static_cast<std::uint32_t>(_mm256_movemask_epi8(pairMarks));
    const auto leftOut = static_cast<std::size_t>(__builtin_popcount(pairs));
    if (leftOut > kShifts) {
      StoreManyPairs(decided, pairs, out + emitted);
    } else {
      // Without a pair the first shift starts at 32: nowhere. Without a
      // second, the second starts at 31 after one pair (a byte past those
      // kept) and at 32 without any.
      const auto first = static_cast<int>(_tzcnt_u32(pairs));
      __m256i kept = _mm256_blendv_epi8(
          bytes, after, _mm256_cmpgt_epi8(places, _mm256_set1_epi8(static_cast<char>(first - 1))));
      if constexpr (kShifts == 2) {
        const int second = static_cast<int>(_tzcnt_u32(_blsr_u32(pairs))) - (pairs != 0 ? 1 : 0);
        kept = _mm256_blendv_epi8(
            kept, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(decided + 2)),
            _mm256_cmpgt_epi8(places, _mm256_set1_epi8(static_cast<char>(second - 1))));
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + emitted), kept);
    }
    emitted += 32 - leftOut;
    pairsSeen += leftOut;
  }
  lfCounter = lfs;
  crCrLfCounter = crCrLfs;
  crLf += pairsSeen;
  return emitted;
}

__attribute__((target("avx2"))) void Avx2Drain(__m256i& lfCounter, __m256i& crCrLfCounter,
                                               Tally& tally) {
  const __m256i zero = _mm256_setzero_si256();
  alignas(32) std::uint64_t sums[2][4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(sums[0]), _mm256_sad_epu8(lfCounter, zero));
  _mm256_store_si256(reinterpret_cast<__m256i*>(sums[1]), _mm256_sad_epu8(crCrLfCounter, zero));
  for (int lane = 0; lane < 4; ++lane) {
    tally.lf += sums[0][lane];
    tally.crCrLf += sums[1][lane];
  }
  lfCounter = zero;
  crCrLfCounter = zero;
}

// The stretch: its first two steps one at a time (so that the byte before
// each group's first is in memory), groups while they fit, and the portable
// loop for the rest. The groups shift up to one pair where the first
// kilobyte holds few (random bytes), up to two where it holds more (text).
__attribute__((target("avx2,bmi,popcnt"))) Stretch Avx2Stretch(
    std::uint8_t before, std::uint8_t held, const std::uint8_t* next, std::size_t count,
    std::uint8_t* out, std::size_t room, Tally& tally) {
  std::size_t emitted = FirstStep(before, held, next, out, tally);
  std::size_t taken = 1;
  if (count < 2 || emitted == room) {
    return FinishStretch(next, count, out, room, taken, emitted, held, tally);
  }
  emitted += FirstStep(held, next[0], next + 1, out + emitted, tally);
  taken = 2;
  const auto fitting = [&](std::size_t most) {
    const std::size_t byInput = count >= taken + 34 ? (count - taken - 34) / 32 + 1 : 0;
    const std::size_t byOutput = room > emitted + 32 ? (room - emitted - 33) / 32 + 1 : 0;
    return std::min({byInput, byOutput, most});
  };
  __m256i lfCounter = _mm256_setzero_si256();
  __m256i crCrLfCounter = _mm256_setzero_si256();
  std::size_t groups = fitting(32);
  const std::uint64_t pairsBefore = tally.crLf;
  emitted = Avx2Groups<2>(next + taken - 1, groups, out, emitted, lfCounter, crCrLfCounter,
                          tally.crLf);
  taken += 32 * groups;
  const bool few = tally.crLf - pairsBefore <= 8;
  while ((groups = fitting(255 - 32)) > 0) {
    emitted = few ? Avx2Groups<1>(next + taken - 1, groups, out, emitted, lfCounter, crCrLfCounter,
                                  tally.crLf)
                  : Avx2Groups<2>(next + taken - 1, groups, out, emitted, lfCounter, crCrLfCounter,
                                  tally.crLf);
    taken += 32 * groups;
    Avx2Drain(lfCounter, crCrLfCounter, tally);
  }
  Avx2Drain(lfCounter, crCrLfCounter, tally);
  return FinishStretch(next, count, out, room, taken, emitted, held, tally);
}

#define QUELVARA_HAVE_AVX512_STRETCH 1

// The same with AVX-512BW, 64 steps at a time, for a processor without the
// compress of VBMI2. A group's kept bytes are put together in one register
// and stored with one store: with no pair, the group's own bytes; with pairs
// at p1 < p2, the bytes from p1 on are taken one place further along (the
// bytes read from decided + 1), and those from p2 - 1 on two places (from
// decided + 2). The masks of where each shift starts are made from the pair
// marks alone, in mask registers, so where a group holds up to `kShifts`
// pairs there is no branch on how many it holds. A group with more (rare
// but in runs of pairs) packs each sixteen bytes with a dword compress.
//
// The LFs and the CR CR LF runs are counted in byte counters, a lane per
// byte position, added up every 255 groups; the pairs are counted as the
// groups leave bytes out.
constexpr std::size_t kAvx512CounterGroups = 255;

struct Avx512Counters {
  __m512i lf;
  __m512i crCrLf;
};

__attribute__((target("avx512f,avx512bw"), always_inline)) inline void Avx512Drain(
    Avx512Counters& counters, Tally& tally) {
  const __m512i zero = _mm512_setzero_si512();
  alignas(64) std::uint64_t sums[2][8];
  _mm512_store_si512(sums[0], _mm512_sad_epu8(counters.lf, zero));
  _mm512_store_si512(sums[1], _mm512_sad_epu8(counters.crCrLf, zero));
  for (int lane = 0; lane < 8; ++lane) {
    tally.lf += sums[0][lane];
    tally.crCrLf += sums[1][lane];
  }
  counters.lf = zero;
  counters.crCrLf = zero;
}

// Stores the bytes of `part`, quarter number `quarter` of a group, that
// `keep` marks, packed, at `to` + `at`, and nothing past them; moves `at` on.
__attribute__((target("avx512f,avx512bw,popcnt"), always_inline)) inline void Avx512PackQuarter(
    __m128i part, std::uint64_t keep, int quarter, std::uint8_t* to, std::size_t& at) {
  const auto marks = static_cast<std::uint16_t>(keep >> (16 * quarter));
  const auto kept = static_cast<unsigned>(__builtin_popcount(marks));
  const __m512i packed =
      _mm512_maskz_compress_epi32(marks, _mm512_maskz_cvtepu8_epi32(0xFFFF, part));
  _mm512_mask_cvtepi32_storeu_epi8(to + at, static_cast<__mmask16>((1u << kept) - 1), packed);
  at += kept;
}

// Stores the bytes of `bytes` that `keep` marks, packed, at `to`, and nothing
// past them: each sixteen bytes are widened to dwords, compressed, and
// narrowed back by a masked store.
__attribute__((target("avx512f,avx512bw,popcnt"), always_inline)) inline void Avx512PackByQuarters(
    __m512i bytes, std::uint64_t keep, std::uint8_t* to) {
  std::size_t at = 0;
  Avx512PackQuarter(_mm512_maskz_extracti32x4_epi32(0xF, bytes, 0), keep, 0, to, at);
  Avx512PackQuarter(_mm512_maskz_extracti32x4_epi32(0xF, bytes, 1), keep, 1, to, at);
  Avx512PackQuarter(_mm512_maskz_extracti32x4_epi32(0xF, bytes, 2), keep, 2, to, at);
  Avx512PackQuarter(_mm512_maskz_extracti32x4_epi32(0xF, bytes, 3), keep, 3, to, at);
}

// The kept bytes of a group in one register: `bytes` from decided, `after`
// from decided + 1, `second` from decided + 2 (used only when kShifts is 2),
// `pairs` the group's pairs (at most kShifts of them).
template <int kShifts>
__attribute__((target("avx512f,avx512bw"), always_inline)) inline __m512i Avx512Shifted(
    __m512i bytes, __m512i after, __m512i second, __mmask64 pairs) {
  const __mmask64 all = _cvtu64_mask64(~std::uint64_t{0});
  // ~(x ^ (x - 1)) marks the places above x's lowest mark: shifted down one
  // for the first pair, from p1 on; for the rest (x & (x - 1)) shifted down
  // two, from p2 - 1 on. Without such a pair (x is 0) the mask is empty.
  const __mmask64 fromFirst =
      _kshiftri_mask64(_kxnor_mask64(pairs, _kadd_mask64(pairs, all)), 1);
  __m512i kept = _mm512_mask_blend_epi8(fromFirst, bytes, after);
  if constexpr (kShifts == 2) {
    const __mmask64 rest = _kand_mask64(pairs, _kadd_mask64(pairs, all));
    const __mmask64 fromSecond = _kshiftri_mask64(_kxnor_mask64(rest, _kadd_mask64(rest, all)), 2);
    kept = _mm512_mask_blend_epi8(fromSecond, kept, second);
  }
  return kept;
}

// Runs `groups` whole groups from `decided` (64-byte aligned) into `out` at
// `emitted` on, the caller having made sure that they read no further than
// decided + 64 * groups + 1 and that none can fill the chunk. The byte before
// decided is in memory (the group before it, or the stretch's own bytes).
// Returns the new `emitted`; adds the pairs to `crLf`.
template <int kShifts>
__attribute__((target("avx512f,avx512bw,bmi,bmi2,popcnt"))) std::size_t Avx512Groups(
    const std::uint8_t* decided, std::size_t groups, std::uint8_t* out, std::size_t emitted,
    Avx512Counters& counters, std::uint64_t& crLf) {
  const __m512i cr = _mm512_set1_epi8(0x0D);
  const __m512i lfByte = _mm512_set1_epi8(0x0A);
  const __m512i one = _mm512_set1_epi8(1);
  // In registers for the loop, not through the reference.
  __m512i lfCounter = counters.lf;
  __m512i crCrLfCounter = counters.crCrLf;
  std::uint64_t pairsSeen = 0;
  for (std::size_t group = 0; group < groups; ++group, decided += 64) {
    const __m512i bytes = _mm512_load_si512(decided);
    const __m512i after = _mm512_loadu_si512(decided + 1);
    const __mmask64 crs = _mm512_cmpeq_epi8_mask(bytes, cr);
    const __mmask64 lfs = _mm512_cmpeq_epi8_mask(after, lfByte);
    const __mmask64 pairs = _kand_mask64(crs, lfs);
    lfCounter = _mm512_mask_add_epi8(lfCounter, lfs, lfCounter, one);
    const __mmask64 crCrLf =
        _mm512_mask_cmpeq_epi8_mask(pairs, _mm512_loadu_si512(decided - 1), cr);
    crCrLfCounter = _mm512_mask_add_epi8(crCrLfCounter, crCrLf, crCrLfCounter, one);
    const auto leftOut = static_cast<std::size_t>(__builtin_popcountll(_cvtmask64_u64(pairs)));
    if (leftOut > kShifts) {
      Avx512PackByQuarters(bytes, ~_cvtmask64_u64(pairs), out + emitted);
    } else {
      const __m512i second = kShifts == 2 ? _mm512_loadu_si512(decided + 2) : after;
      _mm512_storeu_si512(out + emitted, Avx512Shifted<kShifts>(bytes, after, second, pairs));
    }
    emitted += 64 - leftOut;
    pairsSeen += leftOut;
  }
  counters.lf = lfCounter;
  counters.crCrLf = crCrLfCounter;
  crLf += pairsSeen;
  return emitted;
}

// One group of the stretch's edges, where whole groups do not fit: the
// `steps` (1 to 64) steps from `decided` on, or fewer if the output fills
// first (`room` bytes left, at least one). Reads nothing past
// decided[steps], writes nothing past the bytes it keeps. `crBefore` is 1
// when the byte before decided[0] is a CR; it becomes the same for the group
// after. Returns the steps taken and adds the bytes kept to `emitted`.
__attribute__((target("avx512f,avx512bw,bmi,bmi2,popcnt"))) std::size_t Avx512EdgeGroup(
    const std::uint8_t* decided, std::size_t steps, std::uint8_t* out, std::size_t room,
    std::size_t& emitted, std::uint64_t& crBefore, Tally& tally) {
  const std::uint64_t inside = _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(steps));
  const __m512i bytes = _mm512_maskz_loadu_epi8(inside, decided);
  const __m512i after = _mm512_maskz_loadu_epi8(inside, decided + 1);
  const std::uint64_t crs = _mm512_cmpeq_epi8_mask(bytes, _mm512_set1_epi8(0x0D)) & inside;
  std::uint64_t lfs = _mm512_cmpeq_epi8_mask(after, _mm512_set1_epi8(0x0A)) & inside;
  std::uint64_t keep = ~(crs & lfs) & inside;
  const std::size_t space = room - emitted;
  if (static_cast<std::size_t>(__builtin_popcountll(keep)) >= space) {
    // The output fills at the kept byte number `space`: the stretch ends
    // with the step that decides it.
    const std::uint64_t last = _pdep_u64(std::uint64_t{1} << (space - 1), keep);
    steps = static_cast<std::size_t>(_tzcnt_u64(last)) + 1;
    const std::uint64_t taken = _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(steps));
    keep &= taken;
    lfs &= taken;
  }
  const std::uint64_t pairs = crs & lfs;
  const auto leftOut = static_cast<std::size_t>(__builtin_popcountll(pairs));
  tally.lf += static_cast<std::uint64_t>(__builtin_popcountll(lfs));
  tally.crLf += leftOut;
  tally.crCrLf += static_cast<std::uint64_t>(__builtin_popcountll(pairs & ((crs << 1) | crBefore)));
  crBefore = (crs >> (steps - 1)) & 1;
  const std::size_t kept = steps - leftOut;
  if (leftOut > 2) {
    Avx512PackByQuarters(bytes, keep, out + emitted);
  } else {
    const __m512i second = _mm512_maskz_loadu_epi8(inside >> 1, decided + 2);
    const __m512i packed = Avx512Shifted<2>(bytes, after, second, _cvtu64_mask64(pairs));
    _mm512_mask_storeu_epi8(
        out + emitted, _bzhi_u64(~std::uint64_t{0}, static_cast<unsigned>(kept)), packed);
  }
  emitted += kept;
  return steps;
}

// The stretch: edge groups up to the first 64-byte boundary of the input,
// whole groups while they fit, edge groups to the end. Each whole group
// stores its 64 bytes whole (the bytes past those it keeps are overwritten
// by the group after), so whole groups run only while the output has more
// than 64 bytes of room; each reads from the byte before its first decided
// one to 65 bytes past that one. The whole groups shift up to one pair where
// the first kilobyte holds few (random bytes: one group in five holds one),
// up to two where it holds more (lines of text).
__attribute__((target("avx512f,avx512bw,bmi,bmi2,popcnt"))) Stretch Avx512Stretch(
    std::uint8_t before, std::uint8_t held, const std::uint8_t* next, std::size_t count,
    std::uint8_t* out, std::size_t room, Tally& tally) {
  std::size_t emitted = FirstStep(before, held, next, out, tally);
  std::size_t taken = 1;
  std::uint64_t crBefore = held == kCR ? 1 : 0;
  if (taken < count && emitted < room) {
    // Step `taken` decides next[taken - 1]; its group ends on a boundary.
    const std::uint8_t* decided = next + taken - 1;
    const std::size_t steps = std::min<std::size_t>(
        count - taken, 64 - (reinterpret_cast<std::uintptr_t>(decided) & 63));
    taken += Avx512EdgeGroup(decided, steps, out, room, emitted, crBefore, tally);
  }
  // Whole groups, while the edge group has left them somewhere to start.
  if (taken < count && emitted < room &&
      (reinterpret_cast<std::uintptr_t>(next + taken - 1) & 63) == 0) {
    Avx512Counters counters{_mm512_setzero_si512(), _mm512_setzero_si512()};
    const auto wholeGroups = [&] {
      const std::size_t byInput = count >= taken + 66 ? (count - taken - 66) / 64 + 1 : 0;
      const std::size_t byOutput = room > emitted + 64 ? (room - emitted - 65) / 64 + 1 : 0;
      return std::min(byInput, byOutput);
    };
    std::size_t groups = std::min<std::size_t>(wholeGroups(), 16);
    const std::uint64_t pairsBefore = tally.crLf;
    emitted = Avx512Groups<2>(next + taken - 1, groups, out, emitted, counters, tally.crLf);
    taken += 64 * groups;
    const bool few = tally.crLf - pairsBefore <= 8;
    while ((groups = std::min(wholeGroups(), kAvx512CounterGroups - 16)) > 0) {
      emitted = few ? Avx512Groups<1>(next + taken - 1, groups, out, emitted, counters, tally.crLf)
                    : Avx512Groups<2>(next + taken - 1, groups, out, emitted, counters, tally.crLf);
      taken += 64 * groups;
      Avx512Drain(counters, tally);
    }
    Avx512Drain(counters, tally);
    if (taken > 1) crBefore = next[taken - 2] == kCR ? 1 : 0;
  }
  while (taken < count && emitted < room) {
    taken += Avx512EdgeGroup(next + taken - 1, std::min<std::size_t>(count - taken, 64), out,
                             room, emitted, crBefore, tally);
  }
  return {taken, emitted};
}

#define QUELVARA_HAVE_COMPRESS_STRETCH 1

// The same with AVX-512, 64 steps at a time and no branch at all: the bytes
// a group keeps are packed together by one compress (vpcompressb) and stored
// whole, whatever pairs the group holds. A group reads 65 bytes from the
// first one it decides and stores 64.
__attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi,popcnt"))) Stretch CompressStretch(
    std::uint8_t before, std::uint8_t held, const std::uint8_t* next, std::size_t count,
    std::uint8_t* out, std::size_t room, Tally& tally) {
  std::size_t emitted = FirstStep(before, held, next, out, tally);
  std::size_t taken = 1;
  std::uint64_t crBefore = held == kCR ? 1 : 0;
  std::uint64_t lf = 0, crLf = 0, crCrLf = 0;
  const __m512i cr = _mm512_set1_epi8(0x0D);
  const __m512i lfByte = _mm512_set1_epi8(0x0A);
  while (taken + 64 <= count && emitted + 64 <= room) {
    const std::uint8_t* decided = next + taken - 1;
    const __m512i bytes = _mm512_loadu_si512(decided);
    const __m512i after = _mm512_loadu_si512(decided + 1);
    const std::uint64_t crs = _mm512_cmpeq_epi8_mask(bytes, cr);
    const std::uint64_t lfs = _mm512_cmpeq_epi8_mask(after, lfByte);
    const std::uint64_t pairs = crs & lfs;
    lf += static_cast<std::uint64_t>(__builtin_popcountll(lfs));
    crLf += static_cast<std::uint64_t>(__builtin_popcountll(pairs));
    crCrLf += static_cast<std::uint64_t>(__builtin_popcountll(pairs & ((crs << 1) | crBefore)));
    crBefore = crs >> 63;
    _mm512_storeu_si512(out + emitted, _mm512_maskz_compress_epi8(~pairs, bytes));
    emitted += 64 - static_cast<std::size_t>(__builtin_popcountll(pairs));
    taken += 64;
  }
  tally.lf += lf;
  tally.crLf += crLf;
  tally.crCrLf += crCrLf;
  return FinishStretch(next, count, out, room, taken, emitted, held, tally);
}
#endif

using StretchFunction = Stretch (*)(std::uint8_t, std::uint8_t, const std::uint8_t*,
                                    std::size_t, std::uint8_t*, std::size_t, Tally&);

StretchFunction StretchOf(ScanMethod method) {
  switch (method) {
#ifdef QUELVARA_HAVE_AVX2_STRETCH
    case ScanMethod::kAvx2: return Avx2Stretch;
#endif
#ifdef QUELVARA_HAVE_AVX512_STRETCH
    case ScanMethod::kAvx512: return Avx512Stretch;
#endif
#ifdef QUELVARA_HAVE_COMPRESS_STRETCH
    case ScanMethod::kCompress: return CompressStretch;
#endif
    default: return PortableStretch;
  }
}

}  // namespace

bool ScanMethodSupported(ScanMethod method) {
  switch (method) {
    case ScanMethod::kAuto:
    case ScanMethod::kPortable: return true;
    case ScanMethod::kAvx2:
#ifdef QUELVARA_HAVE_AVX2_STRETCH
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
             __builtin_cpu_supports("popcnt");
#else
      return false;
#endif
    case ScanMethod::kAvx512:
#ifdef QUELVARA_HAVE_AVX512_STRETCH
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
             __builtin_cpu_supports("popcnt");
#else
      return false;
#endif
    case ScanMethod::kCompress:
#ifdef QUELVARA_HAVE_COMPRESS_STRETCH
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi") &&
             __builtin_cpu_supports("popcnt");
#else
      return false;
#endif
  }
  return false;
}

ScanMethod FastestScanMethod() {
  static const ScanMethod fastest = ScanMethodSupported(ScanMethod::kCompress) ? ScanMethod::kCompress
                                    : ScanMethodSupported(ScanMethod::kAvx512) ? ScanMethod::kAvx512
                                    : ScanMethodSupported(ScanMethod::kAvx2)   ? ScanMethod::kAvx2
                                                                               : ScanMethod::kPortable;
  return fastest;
}

PassFailure RunFastPass(RepairState& s, SafeOutput& output, const ProgressReport& report,
                        std::int64_t* written, DamageCounts* counts, ScanMethod method) {
  if (method == ScanMethod::kAuto || !ScanMethodSupported(method)) {
    method = method == ScanMethod::kAuto ? FastestScanMethod() : ScanMethod::kPortable;
  }
  const StretchFunction stretchOf = StretchOf(method);
  *written = 0;
  *counts = DamageCounts();
  Tally tally;
  // Whatever the outcome, the counts cover the bytes taken so far.
  struct Publish {
    const RepairState& s;
    const Tally& tally;
    DamageCounts* counts;
    ~Publish() {
      counts->bytes = s.InputPosition;
      counts->lf = static_cast<std::int64_t>(tally.lf);
      counts->crLf = static_cast<std::int64_t>(tally.crLf);
      counts->crCrLf = static_cast<std::int64_t>(tally.crCrLf);
      counts->lfWithoutCr = counts->lf - counts->crLf;
    }
  } publish{s, tally, counts};
  if (s.InputSize == 0) return {};

  s.HeldByte = ReadNextByte(s);
  s.InputPosition = 1;
  if (s.HeldByte == kLF) ++tally.lf;
  // The byte before the held one; 0 (neither CR nor LF) before the input.
  std::uint8_t before = 0;
  while (s.InputPosition < s.InputSize) {
    // The chunk is put together where the layer will write it from, when it
    // lends the space.
    std::uint8_t* const lent = output.WriteSpace(WriteChunkLimit);
    std::uint8_t* const chunk = lent != nullptr ? lent : s.WriteBuffer.data();
    std::size_t k = 0;
    while (s.InputPosition < s.InputSize && k < static_cast<std::size_t>(WriteChunkLimit)) {
      const BlockRest rest = PeekBlockRest(s);
      const std::size_t count = static_cast<std::size_t>(
          std::min<std::int64_t>(static_cast<std::int64_t>(rest.size),
                                 s.InputSize - s.InputPosition));
      const Stretch stretch = stretchOf(before, s.HeldByte, rest.data, count,
                                        chunk + k, WriteChunkLimit - k, tally);
      before = stretch.taken >= 2 ? rest.data[stretch.taken - 2] : s.HeldByte;
      s.HeldByte = rest.data[stretch.taken - 1];
      TakeBytes(s, stretch.taken);
      s.InputPosition += static_cast<std::int64_t>(stretch.taken);
      k += stretch.emitted;
    }
    s.CurrentByte = s.HeldByte;
    if (s.ReadError != 0) return {FileOperation::kReadInput, "", s.ReadError};
    if (const int error = lent != nullptr ? output.CommitWrite(k) : output.Write(chunk, k)) {
      return {FileOperation::kWriteOutput, "", error};
    }
    *written += static_cast<std::int64_t>(k);
    if (report) {
      report(Progress{ProgressPhase::kWriting, s.InputPosition, s.InputSize,
                      static_cast<int>(s.InputPosition * 100 / s.InputSize)});
    }
  }

  if (s.ReadError != 0) return {FileOperation::kReadInput, "", s.ReadError};
  if (const int error = output.Write(&s.HeldByte, 1)) {
    return {FileOperation::kWriteOutput, "", error};
  }
  *written += 1;
  return {};
}

}  // namespace quelvara
