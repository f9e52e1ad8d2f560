// Tells whether a file shows the damage the repair undoes, without writing
// anything: counts its LFs and the CRs in front of them and turns the counts
// into a verdict. The counting also runs alongside a repair (CountingFileApi),
// so a job can say afterwards whether its input looked damaged without
// reading the file a second time.
#ifndef QUELVARA_REPAIR_PLAIN_DAMAGE_CHECK_H_
#define QUELVARA_REPAIR_PLAIN_DAMAGE_CHECK_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "repair/files/file_api.h"
#include "repair/files/file_failure.h"
#include "repair/plain/damage_counts.h"
#include "repair/plain/progress.h"

namespace quelvara {

// How widely a byte sequence spreads over the 256 byte values, from a
// sample: every kSpreadStride-th byte of the sequence (by its position in
// the whole sequence, however it is handed over). Compressed data, sound and
// pictures spread nearly evenly (close to 8 bits a byte); text does not
// (about 4 to 5). Flat memory, and a few operations per stride.
class ByteSpread {
 public:
  static constexpr std::int64_t kSpreadStride = 16;

  // Adds the bytes that follow those added so far.
  void Add(const std::uint8_t* data, std::size_t count);
  std::int64_t sampled() const { return sampled_; }
  // The entropy of the sample's byte values, in bits a byte (0 when empty).
  double BitsPerByte() const;
  // Enough of a sample spread so evenly that the byte before an LF is
  // close to any byte value: about 1 in 256 of the LFs had a CR before them
  // by chance, as in compressed data.
  bool LooksCompressed() const;
  // Enough of a sample spread more widely than any text: binary data, where
  // CR LF pairs stand by chance and a genuine one is as likely as not.
  bool LooksBinary() const;

 private:
  std::array<std::int64_t, 256> histogram_{};
  std::int64_t position_ = 0;  // bytes added so far
  std::int64_t sampled_ = 0;
};

// Counts over a byte sequence handed over in pieces of any size; pairs and
// runs that straddle two pieces are counted like any other.
class DamageCounter {
 public:
  void Add(const std::uint8_t* data, std::size_t count);
  const DamageCounts& counts() const { return counts_; }
  // The spread of the bytes added, from a sample.
  const ByteSpread& spread() const { return spread_; }
  void Reset() { *this = DamageCounter(); }

 private:
  DamageCounts counts_;
  ByteSpread spread_;
  std::uint8_t last_ = 0;    // the last byte added (0 before any)
  std::uint8_t before_ = 0;  // the byte before that
};

enum class DamageVerdict {
  kNothingToRepair,     // no LF at all: a repair gives an identical copy
  kNotDamaged,          // some LF has no CR before it: the file was not converted
  kDamagedExact,        // every LF has a CR, and there are far more CR CR LF runs
                        // than chance leaves: the conversion also doubled the CRs
                        // already in front of an LF, and the repair is exact
  kDamagedMaybeInexact, // every LF has a CR, and the counts do not show doubling:
                        // if the conversion left existing CR LF pairs alone,
                        // their genuine CRs go too
};

DamageVerdict JudgeDamage(const DamageCounts& counts);

// The CR CR LF runs a conversion that left existing CR LF pairs alone would
// leave by chance: those the original held itself, about one for every LF
// that has two CRs before it by chance. Doubling turns every original CR LF
// into CR CR LF instead, far more. The LF frequency stands in for the CR
// frequency (in compressed data both are about 1/256; in text LFs are far
// more common than CRs, which only raises the figure).
double ChanceCrCrLfRuns(const DamageCounts& counts);

// True when the file's CR CR LF runs are so many more than chance leaves
// (a Poisson tail below one in a million) that the damage must have doubled
// the CRs.
bool CountsShowDoubling(const DamageCounts& counts);

// The probability that a Poisson variable of mean `mean` is `count` or more.
double PoissonTailAtLeast(std::int64_t count, double mean);

// The probability that a Poisson variable of mean `mean` is `count` or less;
// from the mean on (about half the mass or more) it is given as 1.
double PoissonTailAtMost(std::int64_t count, double mean);

// The CR CR LF runs a doubling conversion leaves in data whose bytes spread
// evenly: one for each LF that had a CR before it in the original, about
// one LF in 256.
double DoubledRunsOfEvenBytes(const DamageCounts& counts);

// What the statistics say of a file whose every LF has a CR before it.
enum class StatisticsShow {
  kNothing,    // neither kind of conversion stands out
  kDoubling,   // far more CR CR LF runs than chance leaves (CountsShowDoubling)
  kLeftAlone,  // bytes spread like compressed data, and so few CR CR LF runs
               // (none, mostly) that a doubling conversion cannot have left
               // them: its chance CR LF pairs were genuine and left alone
};

// Reads the counts both ways; `spread` is a sample of the same bytes. Each
// verdict stands only where chance would give it less than one in a million.
StatisticsShow ReadStatistics(const DamageCounts& counts, const ByteSpread& spread);

// True for the verdicts that say the file looks damaged.
inline bool LooksDamaged(DamageVerdict verdict) {
  return verdict == DamageVerdict::kDamagedExact ||
         verdict == DamageVerdict::kDamagedMaybeInexact;
}

struct CheckResult {
  bool ok = false;
  // On failure: what failed, on which file (the name given), and why.
  FileFailure failure;
  std::int64_t size = 0;  // as measured when the file was opened
  DamageCounts counts;
  ByteSpread spread;  // a sample of the bytes read
};

// Reads the whole file at `path` through `files` and counts it, reporting
// after each read the bytes read so far of the size measured at the start
// (kReading).
CheckResult CheckFile(FileApi& files, const std::string& path,
                      const ProgressReport& progress = nullptr);

// The same on a handle that is already open (standard input, for one);
// `name` is what failures mention. The handle is left open.
CheckResult CheckOpenFile(FileApi& files, FileHandle handle, const std::string& name,
                          const ProgressReport& progress = nullptr);

// A file layer that passes every call through to another one and counts the
// bytes read from the first file opened for reading, up to the size the
// job measured for it. Run a repair job through it to learn, at no extra
// read, whether the input looked damaged.
class CountingFileApi : public ForwardingFileApi {
 public:
  explicit CountingFileApi(FileApi& inner) : ForwardingFileApi(inner) {}

  const DamageCounts& counts() const { return counter_.counts(); }
  const ByteSpread& spread() const { return counter_.spread(); }
  // The bytes read from the input so far. (A job's own reports say how far
  // it has come; this layer is for what the input's bytes showed.)
  std::int64_t bytesRead() const { return counter_.counts().bytes; }

  int OpenForReading(const std::string& path, FileHandle* handle) override;
  int Read(FileHandle handle, std::uint8_t* buffer, std::size_t count,
           std::size_t* delivered) override;
  int Measure(FileHandle handle, std::int64_t* size) override;
  int Close(FileHandle handle) override;

 private:
  DamageCounter counter_;
  FileHandle input_ = kNoFile;
  bool inputDone_ = false;   // the input was closed: later files are not counted
  std::int64_t limit_ = -1;  // the input's measured size, once known
};

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_PLAIN_DAMAGE_CHECK_H_
