/*
 * Classifies a file by the bytes in front of its LFs. DamageCounter tallies the LFs block by
 * block, and JudgeDamage turns the totals into a verdict. The totals come either from a separate
 * check, where CheckFile opens and closes around CheckOpenFile's read loop, or from
 * CountingFileApi, which forwards calls to another layer and counts the input's bytes as they are
 * read. Counting relies on the blocks arriving in file order.
 */
#include "repair/damage_check.h"

#include <cstring>
#include <vector>

namespace quelvara {
namespace {

constexpr std::uint8_t kCR = 0x0D;
constexpr std::uint8_t kLF = 0x0A;

// Bytes asked for by each read of a check.
constexpr std::size_t kCheckBlock = 256 * 1024;

}  // namespace

// Splitting the input differently doesn't change the totals, because last_ and before_ carry the
// two latest bytes between calls. An empty block leaves both untouched.
void DamageCounter::Add(const std::uint8_t* data, std::size_t count) {
  if (count == 0) return;
  const std::uint8_t* const end = data + count;
  const std::uint8_t* p = data;
  while (p < end) {
    const void* found = std::memchr(p, kLF, static_cast<std::size_t>(end - p));
    if (found == nullptr) break;
    const auto* lf = static_cast<const std::uint8_t*>(found);
    const std::size_t i = static_cast<std::size_t>(lf - data);
    const std::uint8_t one = i >= 1 ? data[i - 1] : last_;
    // With CR CR at the end of one block and LF first in the next, i is 0, so one comes from
    // last_, two from before_, and the LF counts as CR CR LF.
    const std::uint8_t two = i >= 2 ? data[i - 2] : (i == 1 ? last_ : before_);
    ++counts_.lf;
    if (one == kCR) {
      ++counts_.crLf;
      if (two == kCR) ++counts_.crCrLf;
    } else {
      ++counts_.lfWithoutCr;
    }
    p = lf + 1;
  }
  if (count >= 2) {
    before_ = data[count - 2];
  } else {
    // Must run before last_ is overwritten: after a one-byte block the old last byte is the second
    // latest.
    before_ = last_;
  }
  last_ = data[count - 1];
  counts_.bytes += static_cast<std::int64_t>(count);
}

DamageVerdict JudgeDamage(const DamageCounts& counts) {
  if (counts.lf == 0) return DamageVerdict::kNothingToRepair;
  // Tested before crCrLf: with 5 LFs of which 4 follow a CR, the single bare LF settles the
  // verdict, even if CR CR LF also occurs.
  if (counts.lfWithoutCr > 0) return DamageVerdict::kNotDamaged;
  return counts.crCrLf > 0 ? DamageVerdict::kDamagedExact
                           : DamageVerdict::kDamagedMaybeInexact;
}

// Leaves the handle open on every path; closing it is the caller's job.
CheckResult CheckOpenFile(FileApi& files, FileHandle handle, const std::string& name,
                          const CheckProgress& progress) {
  CheckResult result;
  result.path = name;
  auto fail = [&](FileOperation operation, int error) {
    result.ok = false;
    result.operation = operation;
    result.error = error;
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
      // Keeps the totals of the blocks read before the failure.
      result.counts = counter.counts();
      return fail(FileOperation::kReadInput, error);
    }
    counter.Add(buffer.data(), delivered);
    // An empty file still gets one call, with both values 0 if it measured 0, so a callback must
    // not divide by the size unchecked.
    if (progress) progress(counter.counts().bytes, result.size);
    // The file layer delivers less than was asked for only at the end.
    if (delivered < buffer.size()) break;
  }
  result.counts = counter.counts();
  result.ok = true;
  return result;
}

CheckResult CheckFile(FileApi& files, const std::string& path,
                      const CheckProgress& progress) {
  FileHandle handle = kNoFile;
  if (const int error = files.OpenForReading(path, &handle)) {
    CheckResult result;
    result.path = path;
    result.operation = FileOperation::kOpenInput;
    result.error = error;
    return result;
  }
  CheckResult result = CheckOpenFile(files, handle, path, progress);
  const int closeError = files.Close(handle);
  // An earlier measure or read error takes precedence over a close error.
  if (result.ok && closeError != 0) {
    result.ok = false;
    result.operation = FileOperation::kCloseInput;
    result.error = closeError;
  }
  return result;
}

int CountingFileApi::OpenForReading(const std::string& path, FileHandle* handle) {
  const int error = inner_.OpenForReading(path, handle);
  // Only the first file opened successfully is counted; inputDone_ keeps one opened after its
  // close from being taken as the input.
  if (error == 0 && input_ == kNoFile && !inputDone_) input_ = *handle;
  return error;
}

int CountingFileApi::CreateTemporary(const std::string& folder, const std::string& stem,
                                     std::string* path, FileHandle* handle) {
  return inner_.CreateTemporary(folder, stem, path, handle);
}

int CountingFileApi::Read(FileHandle handle, std::uint8_t* buffer, std::size_t count,
                          std::size_t* delivered) {
  const int error = inner_.Read(handle, buffer, count, delivered);
  if (error == 0 && handle == input_ && input_ != kNoFile) {
    std::size_t counted = *delivered;
    // A negative limit_ means no cap. With a limit of 100 and 90 bytes counted, a read of 32 adds
    // 10 and later ones nothing, while the caller still receives every delivered byte.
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

int CountingFileApi::Write(FileHandle handle, const std::uint8_t* buffer,
                           std::size_t count) {
  return inner_.Write(handle, buffer, count);
}

int CountingFileApi::Measure(FileHandle handle, std::int64_t* size) {
  const int error = inner_.Measure(handle, size);
  if (error == 0 && handle == input_ && input_ != kNoFile) limit_ = *size;
  return error;
}

int CountingFileApi::Close(FileHandle handle) {
  if (handle == input_ && input_ != kNoFile) {
    // Forgotten even if the close below fails, so a later file given the same handle value isn't
    // counted.
    input_ = kNoFile;
    inputDone_ = true;
  }
  return inner_.Close(handle);
}

int CountingFileApi::Rename(const std::string& from, const std::string& to) {
  return inner_.Rename(from, to);
}

int CountingFileApi::Remove(const std::string& path) { return inner_.Remove(path); }

}  // namespace quelvara
