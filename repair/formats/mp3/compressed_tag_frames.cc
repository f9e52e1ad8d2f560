#include "repair/formats/mp3/compressed_tag_frames.h"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include <zlib.h>

#include "repair/formats/mp3/frame_chain.h"
#include "repair/formats/mp3/mp3_options.h"
#include "repair/restoration/restore_control.h"

namespace quelvara::mp3 {
namespace {

// Whether `z` is one whole zlib stream (its Adler-32 checked) that inflates
// to exactly `size` bytes. Inflates no more than `size` + 1 bytes: the first
// byte past the declared size already refuses the stream. `produced` gets
// the bytes inflated on the way.
bool InflatesTo(const std::vector<std::uint8_t>& zlibStream, std::uint64_t size,
                std::uint64_t* produced) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return false;
  std::array<std::uint8_t, 16384> scratch;
  stream.next_in = const_cast<Bytef*>(zlibStream.data());
  stream.avail_in = static_cast<uInt>(zlibStream.size());
  int status = Z_OK;
  while (status == Z_OK && stream.total_out <= size) {
    stream.next_out = scratch.data();
    stream.avail_out = static_cast<uInt>(
        std::min<std::uint64_t>(scratch.size(), size + 1 - stream.total_out));
    status = inflate(&stream, Z_NO_FLUSH);
    if (status == Z_BUF_ERROR && stream.avail_in == 0) break;
  }
  const bool whole = status == Z_STREAM_END && stream.avail_in == 0 && stream.total_out == size;
  *produced = stream.total_out;
  inflateEnd(&stream);
  return whole;
}

}  // namespace

std::optional<bool> SettleInflated(PairSet& pairs, std::size_t start, std::size_t end,
                                   std::size_t genuine, std::uint64_t size, SearchBudget& budget) {
  constexpr std::size_t kMostCandidates = 4096;
  const std::size_t n = pairs.Count(start, end);
  if (genuine > n || n > kMostCandidates || end - start > std::numeric_limits<uInt>::max()) {
    return std::nullopt;
  }
  const std::vector<std::size_t> candidates = pairs.InSpan(start, end, n);
  bool complete = false;
  const auto options = Combinations(n, genuine, kMaxCombinations, &complete);
  // Every placement may inflate to the declared size: past the frame's own
  // bound, or what is left of the budget, the frame is not inflated at all.
  const std::uint64_t most = static_cast<std::uint64_t>(options.size()) * (size + 1);
  const std::uint64_t bound = kInflatedPerCompressedByte * (end - start) + kInflatedPerFrame;
  if (size > kMostInflatedFrame || most > bound ||
      !budget.Affords(Work::kInflatedBytes, static_cast<std::int64_t>(most))) {
    return std::nullopt;
  }
  std::vector<std::size_t> first;
  std::size_t fitting = 0;
  for (const auto& option : options) {
    RestoreCheckpoint();
    std::vector<std::size_t> given;
    for (std::size_t i : option) given.push_back(candidates[i]);
    std::uint64_t produced = 0;
    const bool whole = InflatesTo(pairs.Materialize(start, end, given), size, &produced);
    budget.Spend(static_cast<std::int64_t>((end - start) / 16 + 1));
    budget.Charge(Work::kInflatedBytes, static_cast<std::int64_t>(produced));
    if (!whole) continue;
    if (fitting++ == 0) first = given;
    else break;
  }
  if (fitting == 0) return std::nullopt;
  ApplyPlacement(pairs, start, end, first);
  return complete && fitting == 1;
}

}  // namespace quelvara::mp3
