#include "repair/fast_pass.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "repair/byte_reader.h"

namespace quelvara {
namespace {

constexpr std::uint8_t kCR = 0x0D;
constexpr std::uint8_t kLF = 0x0A;

// What one stretch of the pass did: the input bytes it took and the output
// bytes it appended.
struct Stretch {
  std::size_t taken;
  std::size_t emitted;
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
                      std::size_t room, std::size_t taken, std::size_t emitted) {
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
    emitted += run + (next[lf - 1] != kCR ? 1 : 0);
    taken = lf + 1;
  }
  return {taken, emitted};
}

Stretch PortableStretch(std::uint8_t held, const std::uint8_t* next, std::size_t count,
                        std::uint8_t* out, std::size_t room) {
  const std::size_t emitted = held != kCR || next[0] != kLF ? 1 : 0;
  if (emitted != 0) out[0] = held;
  return FinishStretch(next, count, out, room, 1, emitted);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QUELVARA_HAVE_AVX2_STRETCH 1

// The same with AVX2, 32 steps at a time: the 32 bytes those steps decide
// are stored whole, and for each one left out the bytes after it are stored
// again one place further back. A group of 32 steps may read 63 bytes ahead
// and store 63 bytes ahead, so groups run only while that stays inside the
// stretch and the chunk; the portable loop does the rest.
__attribute__((target("avx2,bmi"))) Stretch Avx2Stretch(std::uint8_t held,
                                                         const std::uint8_t* next,
                                                         std::size_t count, std::uint8_t* out,
                                                         std::size_t room) {
  std::size_t emitted = held != kCR || next[0] != kLF ? 1 : 0;
  if (emitted != 0) out[0] = held;
  std::size_t taken = 1;
  const __m256i cr = _mm256_set1_epi8(static_cast<char>(kCR));
  const __m256i lf = _mm256_set1_epi8(static_cast<char>(kLF));
  while (taken + 64 <= count && emitted + 64 <= room) {
    const std::uint8_t* decided = next + taken - 1;  // held, then 31 more
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(decided));
    const __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(decided + 1));
    std::uint32_t dropped =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, cr))) &
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(after, lf)));
    std::uint8_t* to = out + emitted;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), bytes);
    std::size_t left_out = 0;
    while (dropped != 0) {
      const auto at = static_cast<std::size_t>(__builtin_ctz(dropped));
      dropped &= dropped - 1;
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + at - left_out),
                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(decided + at + 1)));
      ++left_out;
    }
    emitted += 32 - left_out;
    taken += 32;
  }
  return FinishStretch(next, count, out, room, taken, emitted);
}
#endif

using StretchFunction = Stretch (*)(std::uint8_t, const std::uint8_t*, std::size_t,
                                    std::uint8_t*, std::size_t);

StretchFunction PickStretch(ScanMethod method) {
#ifdef QUELVARA_HAVE_AVX2_STRETCH
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (method == ScanMethod::kAuto && avx2) return Avx2Stretch;
#endif
  (void)method;
  return PortableStretch;
}

}  // namespace

PassFailure RunFastPass(RepairState& s, SafeOutput& output, const ProgressReport& report,
                        std::int64_t* written, ScanMethod method) {
  const StretchFunction stretchOf = PickStretch(method);
  *written = 0;
  if (s.InputSize == 0) return {};

  s.HeldByte = ReadNextByte(s);
  s.InputPosition = 1;
  while (s.InputPosition < s.InputSize) {
    std::size_t k = 0;
    while (s.InputPosition < s.InputSize && k < static_cast<std::size_t>(WriteChunkLimit)) {
      const BlockRest rest = PeekBlockRest(s);
      const std::size_t count = static_cast<std::size_t>(
          std::min<std::int64_t>(static_cast<std::int64_t>(rest.size),
                                 s.InputSize - s.InputPosition));
      const Stretch stretch = stretchOf(s.HeldByte, rest.data, count,
                                            s.WriteBuffer.data() + k, WriteChunkLimit - k);
      s.HeldByte = rest.data[stretch.taken - 1];
      TakeBytes(s, stretch.taken);
      s.InputPosition += static_cast<std::int64_t>(stretch.taken);
      k += stretch.emitted;
    }
    s.CurrentByte = s.HeldByte;
    if (s.ReadError != 0) return {FileOperation::kReadInput, s.ReadError};
    if (const int error = output.Write(s.WriteBuffer.data(), k)) {
      return {FileOperation::kWriteOutput, error};
    }
    *written += static_cast<std::int64_t>(k);
    if (report) report(static_cast<int>(s.InputPosition * 100 / s.InputSize));
  }

  if (s.ReadError != 0) return {FileOperation::kReadInput, s.ReadError};
  if (const int error = output.Write(&s.HeldByte, 1)) {
    return {FileOperation::kWriteOutput, error};
  }
  *written += 1;
  return {};
}

}  // namespace quelvara
