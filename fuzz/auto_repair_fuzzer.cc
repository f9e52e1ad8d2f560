// libFuzzer target: the automatic repair on arbitrary bytes, through the
// in-memory file layer and the program's registry (whose MP3 recognition
// reads the head). Whatever it chooses, the job must succeed, leave one
// copy and no open handle, and the copy must be, per kind:
//   - CRs taken out (and proved by the structure): the input with CRs put
//     in, each only before an LF that had none;
//   - otherwise the input with some of the CRs that stood right before an
//     LF taken out, and none at all from an input the check does not call
//     damaged (it comes back as it is, or from the plain repair where no
//     format knows it).
// A copy from the plain repair must be exactly it. The same bytes with
// their CR LF turned to LF must never gain a CR but before an LF. A file
// healthy by a check of its own (a PNG whose every chunk's CRC holds up to
// IEND, a baseline JPEG the strict walk passes to EOI) comes back as it is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include "repair/formats/jpeg/baseline_check.h"
#include "repair/formats/jpeg/jpeg_restore.h"
#include "repair/plain/repair_state.h"
#include "repair/restoration/auto_repair.h"
#include "repair/restoration/copy_to_stream.h"
#include "repair/restoration/restorer_registry.h"
#include "repair/testing/damage_fixtures.h"
#include "repair/testing/memory_file_api.h"

namespace {

// A PNG whose every chunk's CRC holds, ending with IEND at the end.
bool IsSoundPng(const std::vector<std::uint8_t>& b) {
  static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (b.size() < 8 || std::memcmp(b.data(), kSignature, 8) != 0) return false;
  std::size_t at = 8;
  while (at + 12 <= b.size()) {
    const std::uint32_t length = (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
                                 (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
    if (length > 0x7FFFFFFFu || length > b.size() - at - 12) return false;
    const uLong crc = crc32(0, b.data() + at + 4, length + 4);
    const std::size_t c = at + 8 + length;
    const std::uint32_t stored = (std::uint32_t{b[c]} << 24) | (std::uint32_t{b[c + 1]} << 16) |
                                 (std::uint32_t{b[c + 2]} << 8) | b[c + 3];
    if (crc != stored) return false;
    if (std::memcmp(b.data() + at + 4, "IEND", 4) == 0) return c + 4 == b.size();
    at = c + 4;
  }
  return false;
}

bool IsSoundJpeg(const std::vector<std::uint8_t>& b) {
  return quelvara::LooksLikeJpeg(b) &&
         quelvara::jpeg::CheckBaseline(b, 0).check == quelvara::jpeg::Check::kClean;
}

// The automatic repair of `input` must hold the invariants above; returns
// its copy.
std::vector<std::uint8_t> CheckRepair(const std::vector<std::uint8_t>& input) {
  using quelvara::testing::MemoryFileApi;
  MemoryFileApi files;
  files.files["/d/in.mp3"] = input;
  quelvara::RepairState state;
  const quelvara::AutoRepairResult result = quelvara::AutoRepairFile(
      state, files, quelvara::Restorers(), "/d/in.mp3", "/d/in-fix.mp3", nullptr);
  if (!result.result.ok || files.OpenHandles() != 0 || files.files.size() != 2) std::abort();
  const std::vector<std::uint8_t> copy = files.files["/d/in-fix.mp3"];
  const bool damaged = quelvara::LooksDamaged(quelvara::JudgeDamage(result.counts));
  if (quelvara::PutCrsBack(result)) {
    if (damaged || copy.size() <= input.size() || !quelvara::testing::damage::IsInputPlusCrsBeforeLfs(input, copy)) {
      std::abort();
    }
    if (result.summary.crsPutBack != static_cast<std::int64_t>(copy.size() - input.size())) {
      std::abort();
    }
  } else if (result.choice == quelvara::AutoChoice::kPlain) {
    // The plain repair's bytes, or the input as it is where the check does
    // not call it damaged.
    if (copy != quelvara::testing::pictures::PlainRepair(input) && (damaged || copy != input)) std::abort();
  } else if (!quelvara::testing::pictures::IsInputLessSomeCrs(input, copy) || (!damaged && copy != input)) {
    std::abort();
  }
  if (result.copyEqualsInput != (copy == input)) std::abort();
  if ((IsSoundPng(input) || IsSoundJpeg(input)) && copy != input) std::abort();
  return copy;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quelvara::testing::MemoryFileApi;
  const std::vector<std::uint8_t> input(data, data + size);
  // The recognition alone, on the head as given.
  quelvara::Restorers().FindByContent(input, static_cast<std::int64_t>(size));

  MemoryFileApi files;
  files.files["/d/in.mp3"] = input;
  quelvara::RepairState state;
  const quelvara::AutoRepairResult result = quelvara::AutoRepairFile(
      state, files, quelvara::Restorers(), "/d/in.mp3", "/d/in-fix.mp3", nullptr);
  const std::vector<std::uint8_t> copy = CheckRepair(input);
  if (files.files["/d/in-fix.mp3"] != copy) std::abort();
  // The other direction: the same bytes with every CR LF turned to LF.
  std::vector<std::uint8_t> removed;
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (!(input[i] == 0x0D && i + 1 < input.size() && input[i + 1] == 0x0A)) {
      removed.push_back(input[i]);
    }
  }
  if (removed.size() != input.size()) CheckRepair(removed);
  // The default repair onto a stream ("-o -") chooses as the copy did and
  // gives its bytes; its note is the copy's.
  MemoryFileApi streamFiles;
  streamFiles.files["/d/in.mp3"] = input;
  std::string path;
  quelvara::FileHandle output = quelvara::kNoFile;
  if (streamFiles.CreateTemporary("/o", "sortida", &path, &output) != 0) std::abort();
  const quelvara::AutoRepairResult streamed = quelvara::AutoRepairFileToStream(
      streamFiles, quelvara::Restorers(), "/d/in.mp3", output, "sortida", nullptr);
  if (!streamed.result.ok || streamed.choice != result.choice ||
      streamed.reason != result.reason || *streamFiles.Contents(output) != copy ||
      quelvara::DescribePlainReason(streamed) != quelvara::DescribePlainReason(result)) {
    std::abort();
  }
  streamFiles.Close(output);
  return 0;
}
