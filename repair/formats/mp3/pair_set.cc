/*
 * Drops the CR of each CR LF pair and indexes the LFs that lost one, so a restoration can count,
 * list and decide them. The constructor builds the plain bytes and the index as bits or as
 * offsets; Rank turns a plain offset into a candidate index, which is also the bit number in
 * genuine_. Spans are rebuilt from the plain bytes by Materialize, while Output scans the damaged
 * bytes again and so still works after ReleasePlain. Both number the pairs in ascending order, so
 * Output must get the same bytes the set was built from.
 */
#include "repair/formats/mp3/pair_set.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "repair/plain/crlf.h"

namespace quelvara::mp3 {
namespace {

// memcpy of `count` bytes, none where there are none (either may be null).
void CopyBytes(std::uint8_t* to, const std::uint8_t* from, std::size_t count) {
  if (count > 0) std::memcpy(to, from, count);
}

}  // namespace

PairSet::PairSet(const std::vector<std::uint8_t>& damaged, Form form) {
  const std::size_t n = damaged.size();
  const std::uint8_t* d = damaged.data();
  std::size_t pairCount = 0;
  ForEachPair(d, n, [&](std::size_t) { ++pairCount; });
  const std::size_t plainSize = n - pairCount;
  const bool fitsOffsets = plainSize <= std::numeric_limits<std::uint32_t>::max();
  // An offset takes 32 bits and the other form one bit per plain byte, hence the 32. The division
  // rounds down: 1000 plain bytes give 31, so up to 30 pairs go to offsets, while under 32 plain
  // bytes kSmaller takes bits even without pairs.
  asOffsets_ = form == Form::kOffsets ||
               (form == Form::kSmaller && fitsOffsets && pairCount < plainSize / 32);
  if (asOffsets_ && !fitsOffsets) throw std::length_error("plain bytes beyond 32-bit offsets");
  plain_.resize(plainSize);
  if (asOffsets_) {
    offsets_.reserve(pairCount);
  } else {
    bits_.assign(plainSize / 64 + 1, 0);
  }
  // The bytes between pairs copied whole; each pair's LF is a candidate.
  std::size_t out = 0, from = 0;
  ForEachPair(d, n, [&](std::size_t i) {
    if (i > 0 && d[i - 1] == kCR) ++doubledRuns_;
    CopyBytes(plain_.data() + out, d + from, i - from);
    // i is the CR's offset, so out is now where its LF will land, and the next copy starts at that
    // LF. For 'a' CR LF 'b', i = 1 gives out = 1 and from = 2, and the copy after the loop writes
    // LF 'b' at offset 1.
    out += i - from;
    from = i + 1;
    if (asOffsets_) {
      offsets_.push_back(static_cast<std::uint32_t>(out));
    } else {
      bits_[out >> 6] |= std::uint64_t{1} << (out & 63);
    }
    ++pairs_;
  });
  CopyBytes(plain_.data() + out, d + from, n - from);
  if (asOffsets_) {
    const std::size_t blocks = (plainSize >> kBlockShift) + 1;
    // RankOfOffset reads entry b + 1 as its upper bound, so there is one entry past the last
    // block. With 5000 plain bytes, blocks is 2 and the three entries stand for offsets 0, 4096
    // and 8192.
    blockFirst_.assign(blocks + 1, 0);
    std::size_t k = 0;
    for (std::size_t b = 0; b <= blocks; ++b) {
      const std::size_t blockStart = b << kBlockShift;
      while (k < offsets_.size() && offsets_[k] < blockStart) ++k;
      blockFirst_[b] = static_cast<std::uint32_t>(k);
    }
  } else {
    rank_.assign(bits_.size() / 8 + 2, 0);
    std::uint64_t total = 0;
    for (std::size_t w = 0; w < bits_.size(); ++w) {
      // Stored before this word is added, so the entry leaves out its own block.
      if (w % 8 == 0) rank_[w / 8] = total;
      total += static_cast<std::uint64_t>(std::popcount(bits_[w]));
    }
    rank_[bits_.size() / 8 + 1] = total;
  }
  // All bits start at 0: until decided otherwise, every pair loses its CR.
  genuine_.assign(pairs_ / 64 + 1, 0);
}

// Searches one block only. If no candidate there is at or after pos, the result is the block's
// end, which is the index of the next candidate further on.
std::size_t PairSet::RankOfOffset(std::size_t pos) const {
  const std::size_t b = pos >> kBlockShift;
  const auto first = offsets_.begin() + blockFirst_[b];
  const auto last = offsets_.begin() + blockFirst_[b + 1];
  return static_cast<std::size_t>(std::lower_bound(first, last, pos) - offsets_.begin());
}

bool PairSet::IsOffset(std::size_t pos) const {
  const std::size_t r = RankOfOffset(pos);
  return r < offsets_.size() && offsets_[r] == pos;
}

std::size_t PairSet::Rank(std::size_t pos) const {
  if (pos >= plain_.size()) return pairs_;
  if (asOffsets_) return RankOfOffset(pos);
  const std::size_t word = pos >> 6;
  std::size_t r = rank_[word / 8];
  // Adds the whole words between the block's start and pos. For pos 1000, word is 15: rank_[1]
  // covers words 0 to 7, the loop adds 8 to 14, and the mask keeps the low 40 bits of word 15.
  for (std::size_t w = word & ~std::size_t{7}; w < word; ++w) {
    r += static_cast<std::size_t>(std::popcount(bits_[w]));
  }
  const std::uint64_t mask = (std::uint64_t{1} << (pos & 63)) - 1;
  return r + static_cast<std::size_t>(std::popcount(bits_[word] & mask));
}

std::vector<std::size_t> PairSet::InSpan(std::size_t start, std::size_t end,
                                         std::size_t limit) const {
  std::vector<std::size_t> out;
  if (end > plain_.size()) end = plain_.size();
  if (asOffsets_) {
    // The test comes first because a start past the plain bytes has no entry in blockFirst_.
    for (std::size_t k = start < end ? RankOfOffset(start) : offsets_.size();
         k < offsets_.size() && offsets_[k] < end && out.size() < limit; ++k) {
      out.push_back(offsets_[k]);
    }
    return out;
  }
  std::size_t pos = start;
  while (pos < end && out.size() < limit) {
    const std::uint64_t word = bits_[pos >> 6] >> (pos & 63);
    if (word == 0) {
      // On to the first bit of the next word: 70 | 63 is 127, so pos becomes 128.
      pos = (pos | 63) + 1;
      continue;
    }
    pos += static_cast<std::size_t>(std::countr_zero(word));
    // The bit found may lie past end in the same word.
    if (pos < end) out.push_back(pos);
    ++pos;
  }
  return out;
}

void PairSet::SetGenuine(std::size_t index, bool genuine) {
  const std::uint64_t bit = std::uint64_t{1} << (index & 63);
  if (genuine) genuine_[index >> 6] |= bit;
  else genuine_[index >> 6] &= ~bit;
}

void PairSet::ClearAll() {
  for (auto& w : genuine_) w = 0;
}

std::size_t PairSet::GenuineCount() const {
  std::size_t n = 0;
  for (auto w : genuine_) n += static_cast<std::size_t>(std::popcount(w));
  return n;
}

std::size_t PairSet::GenuineIn(std::size_t start, std::size_t end) const {
  std::size_t n = 0;
  // A reversed span gives 0, since the loop never starts.
  for (std::size_t k = Rank(start), e = Rank(end); k < e; ++k) n += Genuine(k);
  return n;
}

std::vector<std::uint8_t> PairSet::Materialize(std::size_t start, std::size_t end,
                                               const std::vector<std::size_t>& given) const {
  std::vector<std::uint8_t> out;
  if (end > plain_.size()) end = plain_.size();
  if (end <= start) return out;
  out.resize(end - start + given.size());
  std::uint8_t* to = out.data();
  std::size_t from = start;
  for (std::size_t g : given) {
    // Offsets outside the span are skipped. The list must be ascending without repeats, as a
    // repeated offset equals from and would put in a second CR.
    if (g < from || g >= end) continue;
    std::memcpy(to, plain_.data() + from, g - from);
    to += g - from;
    *to++ = kCR;
    from = g;
  }
  std::memcpy(to, plain_.data() + from, end - from);
  to += end - from;
  out.resize(static_cast<std::size_t>(to - out.data()));
  return out;
}

std::vector<std::uint8_t> PairSet::MaterializeDecided(std::size_t start, std::size_t end) const {
  std::vector<std::size_t> given;
  // InSpan lists candidates in index order, so k keeps step with pos from here.
  std::size_t k = Rank(start);
  for (std::size_t pos : InSpan(start, end, static_cast<std::size_t>(-1))) {
    if (Genuine(k)) given.push_back(pos);
    ++k;
  }
  return Materialize(start, end, given);
}

// Swapping with empty vectors gives the memory back, which clear() need not do. Afterwards size()
// is 0 and Rank returns pairs_ for any position, so questions by plain offset must come before
// this.
void PairSet::ReleasePlain() {
  std::vector<std::uint8_t>().swap(plain_);
  std::vector<std::uint64_t>().swap(bits_);
  std::vector<std::uint64_t>().swap(rank_);
  std::vector<std::uint32_t>().swap(offsets_);
  std::vector<std::uint32_t>().swap(blockFirst_);
}

std::vector<std::uint8_t> PairSet::Output(const std::vector<std::uint8_t>& damaged) const {
  const std::size_t n = damaged.size();
  const std::uint8_t* d = damaged.data();
  std::vector<std::uint8_t> out(n - pairs_ + GenuineCount());
  std::uint8_t* to = out.data();
  std::size_t k = 0, from = 0;
  ForEachPair(d, n, [&](std::size_t i) {
    CopyBytes(to, d + from, i - from);
    to += i - from;
    if (Genuine(k++)) *to++ = kCR;
    from = i + 1;
  });
  CopyBytes(to, d + from, n - from);
  to += n - from;
  out.resize(static_cast<std::size_t>(to - out.data()));
  return out;
}

void ApplyPlacement(PairSet& pairs, std::size_t start, std::size_t end,
                    const std::vector<std::size_t>& given) {
  std::size_t index = pairs.Rank(start);
  std::size_t next = 0;
  // Both lists ascend, so one pass matches them. Candidates 10, 20 and 30 with 20 given become
  // false, true, false: earlier decisions in the span are overwritten, and given offsets that are
  // no candidates have no effect.
  for (std::size_t pos : pairs.InSpan(start, end, static_cast<std::size_t>(-1))) {
    while (next < given.size() && given[next] < pos) ++next;
    pairs.SetGenuine(index++, next < given.size() && given[next] == pos);
  }
}

}  // namespace quelvara::mp3
