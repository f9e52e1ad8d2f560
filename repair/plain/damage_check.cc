#include "repair/plain/damage_check.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "repair/plain/crlf.h"

namespace quelvara {
namespace {

// Bytes asked for by each read of a check.
constexpr std::size_t kCheckBlock = 256 * 1024;

// The smallest sample the spread is read from, and the entropies (bits a
// byte) above which it counts as compressed or as binary. An even spread
// sampled 4096 times measures about 7.95 bits; text stays below 6.
constexpr std::int64_t kLeastSample = 4096;
constexpr std::int64_t kLeastBinarySample = 256;
constexpr double kCompressedBits = 7.8;
constexpr double kBinaryBits = 6.5;

// Chance below which a statistic decides.
constexpr double kDecidingChance = 1e-6;

}  // namespace

void ByteSpread::Add(const std::uint8_t* data, std::size_t count) {
  const std::int64_t skip = (kSpreadStride - position_ % kSpreadStride) % kSpreadStride;
  for (auto i = static_cast<std::size_t>(skip); i < count;
       i += static_cast<std::size_t>(kSpreadStride)) {
    ++histogram_[data[i]];
    ++sampled_;
  }
  position_ += static_cast<std::int64_t>(count);
}

double ByteSpread::BitsPerByte() const {
  if (sampled_ == 0) return 0;
  const double total = static_cast<double>(sampled_);
  double bits = 0;
  for (const std::int64_t n : histogram_) {
    if (n == 0) continue;
    const double p = static_cast<double>(n) / total;
    bits -= p * std::log2(p);
  }
  return bits;
}

bool ByteSpread::LooksCompressed() const {
  return sampled_ >= kLeastSample && BitsPerByte() >= kCompressedBits;
}

bool ByteSpread::LooksBinary() const {
  // A small sample cannot measure a wide spread: 256 evenly spread bytes
  // measure about 7 bits.
  return sampled_ >= kLeastBinarySample && BitsPerByte() >= kBinaryBits;
}

void DamageCounter::Add(const std::uint8_t* data, std::size_t count) {
  if (count == 0) return;
  spread_.Add(data, count);
  // The first two bytes look back into the previous piece.
  std::uint64_t lf = 0, crLf = 0, crCrLf = 0;
  const auto tally = [&](std::uint8_t byte, std::uint8_t one, std::uint8_t two) {
    if (byte != kLF) return;
    ++lf;
    if (one == kCR) {
      ++crLf;
      if (two == kCR) ++crCrLf;
    }
  };
  tally(data[0], last_, before_);
  if (count >= 2) tally(data[1], data[0], last_);

  std::size_t i = 2;
#if defined(__SSE2__)
  // Sixteen bytes at a time: each lane compares a byte and the two before
  // it, and byte-wide counters (emptied before they can overflow) add up
  // the matches.
  const __m128i lfs = _mm_set1_epi8(static_cast<char>(kLF));
  const __m128i crs = _mm_set1_epi8(static_cast<char>(kCR));
  const __m128i zero = _mm_setzero_si128();
  const auto total = [&](__m128i counters) {
    const __m128i sums = _mm_sad_epu8(counters, zero);
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
           static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  };
  while (i + 16 <= count) {
    const std::size_t rounds = std::min<std::size_t>((count - i) / 16, 255);
    __m128i lfCounters = zero, crLfCounters = zero, crCrLfCounters = zero;
    for (std::size_t r = 0; r < rounds; ++r, i += 16) {
      const auto load = [&](std::size_t at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
      };
      const __m128i isLf = _mm_cmpeq_epi8(load(i), lfs);
      const __m128i afterCr = _mm_and_si128(isLf, _mm_cmpeq_epi8(load(i - 1), crs));
      const __m128i afterCrCr = _mm_and_si128(afterCr, _mm_cmpeq_epi8(load(i - 2), crs));
      lfCounters = _mm_sub_epi8(lfCounters, isLf);
      crLfCounters = _mm_sub_epi8(crLfCounters, afterCr);
      crCrLfCounters = _mm_sub_epi8(crCrLfCounters, afterCrCr);
    }
    lf += total(lfCounters);
    crLf += total(crLfCounters);
    crCrLf += total(crCrLfCounters);
  }
#endif
  for (; i < count; ++i) tally(data[i], data[i - 1], data[i - 2]);

  counts_.lf += static_cast<std::int64_t>(lf);
  counts_.crLf += static_cast<std::int64_t>(crLf);
  counts_.crCrLf += static_cast<std::int64_t>(crCrLf);
  counts_.lfWithoutCr += static_cast<std::int64_t>(lf - crLf);
  before_ = count >= 2 ? data[count - 2] : last_;
  last_ = data[count - 1];
  counts_.bytes += static_cast<std::int64_t>(count);
}

double PoissonTailAtLeast(std::int64_t count, double mean) {
  if (count <= 0) return 1.0;
  if (mean <= 0) return 0.0;
  // Up to the mean the tail holds about half the mass or more.
  if (static_cast<double>(count) <= mean) return 1.0;
  // Past the mean the terms only fall: add them from `count` on until they
  // no longer matter. Far past it (a large input's doubled runs against a
  // mean of a few) the first term is below the smallest double already, and
  // so is every one after it: the sum stays 0 and nothing is gained by
  // going on.
  const double logMean = std::log(mean);
  double sum = 0;
  for (std::int64_t i = count; i < count + 100000; ++i) {
    const double term =
        std::exp(-mean + static_cast<double>(i) * logMean - std::lgamma(static_cast<double>(i) + 1));
    sum += term;
    if (term == 0 || term < sum * 1e-12) break;
  }
  return std::min(sum, 1.0);
}

double PoissonTailAtMost(std::int64_t count, double mean) {
  if (count < 0) return 0.0;
  if (mean <= 0) return 1.0;
  if (static_cast<double>(count) >= mean) return 1.0;
  // Below the mean the terms rise with i: add them from 0 to `count`.
  const double logMean = std::log(mean);
  double sum = 0;
  for (std::int64_t i = 0; i <= count; ++i) {
    sum += std::exp(-mean + static_cast<double>(i) * logMean -
                    std::lgamma(static_cast<double>(i) + 1));
  }
  return std::min(sum, 1.0);
}

double DoubledRunsOfEvenBytes(const DamageCounts& counts) {
  return static_cast<double>(std::max<std::int64_t>(0, counts.lf)) / 256;
}

StatisticsShow ReadStatistics(const DamageCounts& counts, const ByteSpread& spread) {
  if (counts.lf == 0 || counts.lfWithoutCr > 0) return StatisticsShow::kNothing;
  if (CountsShowDoubling(counts)) return StatisticsShow::kDoubling;
  if (spread.LooksCompressed() &&
      PoissonTailAtMost(counts.crCrLf, DoubledRunsOfEvenBytes(counts)) < kDecidingChance) {
    return StatisticsShow::kLeftAlone;
  }
  return StatisticsShow::kNothing;
}

double ChanceCrCrLfRuns(const DamageCounts& counts) {
  if (counts.bytes <= 0 || counts.lf <= 0) return 0;
  const double frequency = std::max(static_cast<double>(counts.lf) / static_cast<double>(counts.bytes),
                                    1.0 / 256);
  return static_cast<double>(counts.lf) * frequency * frequency;
}

bool CountsShowDoubling(const DamageCounts& counts) {
  if (counts.crCrLf <= 0) return false;
  return PoissonTailAtLeast(counts.crCrLf, ChanceCrCrLfRuns(counts)) < kDecidingChance;
}

DamageVerdict JudgeDamage(const DamageCounts& counts) {
  if (counts.lf == 0) return DamageVerdict::kNothingToRepair;
  if (counts.lfWithoutCr > 0) return DamageVerdict::kNotDamaged;
  return CountsShowDoubling(counts) ? DamageVerdict::kDamagedExact
                                    : DamageVerdict::kDamagedMaybeInexact;
}

CheckResult CheckOpenFile(FileApi& files, FileHandle handle, const std::string& name,
                          const ProgressReport& progress) {
  CheckResult result;
  auto fail = [&](FileOperation operation, int error) {
    result.ok = false;
    result.failure = {operation, name, error};
    return result;
  };
  if (const int error = files.Measure(handle, &result.size)) {
    return fail(FileOperation::kMeasureInput, error);
  }
  std::vector<std::uint8_t> buffer(kCheckBlock);
  DamageCounter counter;
  for (;;) {
    std::size_t delivered = 0;
    if (const int error = files.Read(handle, buffer.data(), buffer.size(), &delivered)) {
      result.counts = counter.counts();
      result.spread = counter.spread();
      return fail(FileOperation::kReadInput, error);
    }
    counter.Add(buffer.data(), delivered);
    if (progress) {
      const std::int64_t done = counter.counts().bytes;
      progress(Progress{ProgressPhase::kReading, done, result.size, PercentOf(done, result.size)});
    }
    // The file layer delivers less than was asked for only at the end.
    if (delivered < buffer.size()) break;
  }
  result.counts = counter.counts();
  result.spread = counter.spread();
  result.ok = true;
  return result;
}

CheckResult CheckFile(FileApi& files, const std::string& path,
                      const ProgressReport& progress) {
  FileHandle handle = kNoFile;
  if (const int error = files.OpenForReading(path, &handle)) {
    CheckResult result;
    result.failure = {FileOperation::kOpenInput, path, error};
    return result;
  }
  CheckResult result = CheckOpenFile(files, handle, path, progress);
  const int closeError = files.Close(handle);
  if (result.ok && closeError != 0) {
    result.ok = false;
    result.failure = {FileOperation::kCloseInput, path, closeError};
  }
  return result;
}

int CountingFileApi::OpenForReading(const std::string& path, FileHandle* handle) {
  const int error = inner().OpenForReading(path, handle);
  if (error == 0 && input_ == kNoFile && !inputDone_) input_ = *handle;
  return error;
}

int CountingFileApi::Read(FileHandle handle, std::uint8_t* buffer, std::size_t count,
                          std::size_t* delivered) {
  const int error = inner().Read(handle, buffer, count, delivered);
  if (error == 0 && handle == input_ && input_ != kNoFile) {
    std::size_t counted = *delivered;
    if (limit_ >= 0) {
      // Bytes past the measured size (a file that grew) are not the job's.
      const std::int64_t room = limit_ - counter_.counts().bytes;
      if (room <= 0) {
        counted = 0;
      } else if (static_cast<std::int64_t>(counted) > room) {
        counted = static_cast<std::size_t>(room);
      }
    }
    counter_.Add(buffer, counted);
  }
  return error;
}

int CountingFileApi::Measure(FileHandle handle, std::int64_t* size) {
  const int error = inner().Measure(handle, size);
  if (error == 0 && handle == input_ && input_ != kNoFile) limit_ = *size;
  return error;
}

int CountingFileApi::Close(FileHandle handle) {
  if (handle == input_ && input_ != kNoFile) {
    input_ = kNoFile;
    inputDone_ = true;
  }
  return inner().Close(handle);
}

}  // namespace quelvara
