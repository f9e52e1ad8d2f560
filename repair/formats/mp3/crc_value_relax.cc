/*
 * Lowers a table of costs in blocks, using that xor with `d` splits in two: the high bits of `d`
 * choose which block of `from` is read, the low bits only reorder the lanes inside it. The
 * portable form takes blocks of four with the order fixed at compile time, the AVX2 form blocks of
 * eight permuted at run time. Callers get either through one function pointer, chosen by what the
 * processor supports. `from` and `to` must be separate arrays, since a block written early may be
 * read later.
 */
#include "repair/formats/mp3/crc_value_relax.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QUELVARA_RELAX_AVX2 1
#endif

namespace quelvara::mp3 {
namespace {

using Lanes = std::uint32_t __attribute__((vector_size(16)));

// Four values at a time without a branch on the comparison (it goes
// either way, at random); kLow is d & 3, the lanes' order within a block.
template <unsigned kLow>
void RelaxBlocks(const std::uint32_t* from, std::uint32_t* to, std::uint8_t* pick,
                 std::size_t high, std::uint32_t step, std::uint8_t alternative,
                 std::size_t begin, std::size_t end) {
  // Example: d = 6 gives high = 4 and kLow = 2, so at w = 8 the source is from + 12 and the lanes
  // read 14, 15, 12, 13, which are 8 ^ 6 to 11 ^ 6.
  const Lanes steps = {step, step, step, step};
  const Lanes unreached = {kUnreachedValue, kUnreachedValue, kUnreachedValue, kUnreachedValue};
  // Repeats the byte in all four places: 42 (0x2A) becomes 0x2A2A2A2A.
  const std::uint32_t alternatives = alternative * 0x01010101u;
  constexpr Lanes kByteOfLane = std::endian::native == std::endian::little
                                    ? Lanes{0xFF, 0xFF00, 0xFF0000, 0xFF000000}
                                    : Lanes{0xFF000000, 0xFF0000, 0xFF00, 0xFF};
  // There is no tail loop: `begin` and `end` must be multiples of the block size, which the
  // multiples of 16 asked of callers cover for both forms.
  for (std::size_t w = begin; w < end; w += 4) {
    const std::uint32_t* source = from + (w ^ high);
    const Lanes c = {source[0 ^ kLow], source[1 ^ kLow], source[2 ^ kLow], source[3 ^ kLow]};
    Lanes now;
    std::memcpy(&now, to + w, sizeof now);
    const Lanes reached = reinterpret_cast<Lanes>(c != unreached);
    // An unreached cost plus a step would wrap to a tiny one (all ones + 7 = 6) and win, so those
    // lanes stay all ones, which is never below `now`.
    const Lanes candidate = ((c + steps) & reached) | (unreached & ~reached);
    // Strictly below: on a tie the earlier pick stays.
    const Lanes better = reinterpret_cast<Lanes>(candidate < now);
    const Lanes kept = (candidate & better) | (now & ~better);
    std::memcpy(to + w, &kept, sizeof kept);
    // The four picks at once: lane l's mask in the byte at pick + w + l.
    const Lanes bytes = better & kByteOfLane;
    const std::uint32_t mask = bytes[0] | bytes[1] | bytes[2] | bytes[3];
    std::uint32_t picks;
    std::memcpy(&picks, pick + w, sizeof picks);
    picks = (alternatives & mask) | (picks & ~mask);
    std::memcpy(pick + w, &picks, sizeof picks);
  }
}

#ifdef QUELVARA_RELAX_AVX2
// Eight values at a time: the block of eight at w ^ (d & ~7), its lanes
// permuted by d & 7.
__attribute__((target("avx2"))) void RelaxAvx2(const std::uint32_t* from, std::uint32_t* to,
                                               std::uint8_t* pick, std::uint16_t d,
                                               std::uint32_t step, std::uint8_t alternative,
                                               std::size_t begin, std::size_t end) {
  const std::size_t high = d & ~std::size_t{7};
  const int low = d & 7;
  // Lane l reads l ^ low: for low = 5 the order is 5, 4, 7, 6, 1, 0, 3, 2.
  const __m256i order = _mm256_xor_si256(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7),
                                         _mm256_set1_epi32(low));
  const __m256i steps = _mm256_set1_epi32(static_cast<int>(step));
  const __m256i unreached = _mm256_set1_epi32(-1);
  const __m128i alternatives = _mm_set1_epi8(static_cast<char>(alternative));
  // Lane l's mask byte to byte l of the low eight bytes.
  const __m256i gather =
      _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                       0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  for (std::size_t w = begin; w < end; w += 8) {
    const __m256i block =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + (w ^ high)));
    const __m256i c = _mm256_permutevar8x32_epi32(block, order);
    const __m256i now = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(to + w));
    // Not reached stays all ones: the sum is or-ed with the lanes' mask.
    const __m256i candidate =
        _mm256_or_si256(_mm256_add_epi32(c, steps), _mm256_cmpeq_epi32(c, unreached));
    // The minimum must be unsigned, so that all ones counts as the largest cost.
    const __m256i kept = _mm256_min_epu32(candidate, now);
    // Lowered: kept differs from now (then candidate < now).
    const __m256i better = _mm256_xor_si256(_mm256_cmpeq_epi32(kept, now), unreached);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + w), kept);
    const __m256i bytes = _mm256_shuffle_epi8(better, gather);
    // The byte shuffle works within each 128-bit half, leaving four mask bytes in each; this joins
    // them into eight in lane order.
    const __m128i mask = _mm_unpacklo_epi32(_mm256_castsi256_si128(bytes),
                                            _mm256_extracti128_si256(bytes, 1));
    const __m128i picks = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pick + w));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(pick + w),
                     _mm_blendv_epi8(picks, alternatives, mask));
  }
}
#endif

}  // namespace

void RelaxValuesPortable(const std::uint32_t* from, std::uint32_t* to, std::uint8_t* pick,
                         std::uint16_t d, std::uint32_t step, std::uint8_t alternative,
                         std::size_t begin, std::size_t end) {
  // The switch turns the low two bits of `d` into a template argument, so the lane indices are
  // constants inside the loop.
  const std::size_t high = d & ~std::size_t{3};
  switch (d & 3) {
    case 0: RelaxBlocks<0>(from, to, pick, high, step, alternative, begin, end); break;
    case 1: RelaxBlocks<1>(from, to, pick, high, step, alternative, begin, end); break;
    case 2: RelaxBlocks<2>(from, to, pick, high, step, alternative, begin, end); break;
    default: RelaxBlocks<3>(from, to, pick, high, step, alternative, begin, end); break;
  }
}

RelaxValuesFn RelaxValuesAvx2() {
#ifdef QUELVARA_RELAX_AVX2
  // RelaxAvx2 is compiled for AVX2 whatever the build's flags, so its pointer is given out only
  // after the processor is asked.
  if (__builtin_cpu_supports("avx2")) return RelaxAvx2;
#endif
  return nullptr;
}

RelaxValuesFn RelaxValuesBest() {
  // Chosen once, at the first call; never null, as the portable form stands in.
  static const RelaxValuesFn best = RelaxValuesAvx2() != nullptr ? RelaxValuesAvx2()
                                                                  : RelaxValuesPortable;
  return best;
}

}  // namespace quelvara::mp3
