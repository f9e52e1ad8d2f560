// The CR LF pairs of a damaged file, shared by every part of the MP3
// restoration. The plain repair's bytes (every CR of a CR LF pair taken out)
// are what the walk reads; each LF that lost a CR there is a candidate, and
// a restoration decides for each candidate whether its CR was genuine.
//
// Memory: the plain bytes (at most the input's size), the candidates and one
// bit per candidate for the decision. The candidates are kept in the smaller
// of two forms: one bit per plain byte with a count per 512 bits to rank
// them (about 0.14 times the input), or, where they are sparse (fewer than
// one in 32 plain bytes, as in MPEG audio, whose LFs are as rare as any
// other byte), their plain offsets with the index of the first one in each
// block of 4096 plain bytes (4 bytes per candidate and 1/1024 of the input).
// Both forms answer every question the same way.
#ifndef QUELVARA_REPAIR_FORMATS_MP3_PAIR_SET_H_
#define QUELVARA_REPAIR_FORMATS_MP3_PAIR_SET_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quelvara::mp3 {

// Calls `f(i)` for the offset i of the CR of each CR LF pair of `bytes`
// (`size` of them), in ascending order; found by their LFs, which memchr
// finds faster than a loop over every byte.
template <typename F>
void ForEachPair(const std::uint8_t* bytes, std::size_t size, F&& f) {
  std::size_t pos = 0;
  while (pos < size) {
    const void* lf = std::memchr(bytes + pos, '\n', size - pos);
    if (lf == nullptr) return;
    const auto at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - bytes);
    if (at > 0 && bytes[at - 1] == '\r') f(at - 1);
    pos = at + 1;
  }
}

class PairSet {
 public:
  // How the candidates are kept: the smaller form, or one of them.
  enum class Form { kSmaller, kBits, kOffsets };

  // Throws std::bad_alloc when memory runs out.
  explicit PairSet(const std::vector<std::uint8_t>& damaged, Form form = Form::kSmaller);

  // Whether the candidates are kept as plain offsets.
  bool keptAsOffsets() const { return asOffsets_; }

  const std::uint8_t* plain() const { return plain_.data(); }
  std::size_t size() const { return plain_.size(); }
  std::uint8_t at(std::size_t pos) const { return plain_[pos]; }
  std::size_t pairs() const { return pairs_; }
  std::int64_t doubledRuns() const { return doubledRuns_; }

  // Whether the LF at plain offset `pos` lost a CR.
  bool IsCandidate(std::size_t pos) const {
    if (pos >= plain_.size()) return false;
    if (asOffsets_) return IsOffset(pos);
    return ((bits_[pos >> 6] >> (pos & 63)) & 1) != 0;
  }
  // Candidates before plain offset `pos` (the index of the first at or after it).
  std::size_t Rank(std::size_t pos) const;
  // Candidates in plain span [start, end).
  std::size_t Count(std::size_t start, std::size_t end) const {
    return end <= start ? 0 : Rank(end) - Rank(start);
  }
  // Plain offsets of the candidates in [start, end), at most `limit` of them.
  std::vector<std::size_t> InSpan(std::size_t start, std::size_t end, std::size_t limit) const;

  // Decisions, by candidate index: its CR goes back.
  void SetGenuine(std::size_t index, bool genuine);
  bool Genuine(std::size_t index) const {
    return ((genuine_[index >> 6] >> (index & 63)) & 1) != 0;
  }
  void ClearAll();
  std::size_t GenuineCount() const;
  std::size_t GenuineIn(std::size_t start, std::size_t end) const;

  // The original bytes of plain span [start, end) with the CRs before the
  // candidates at plain offsets `given` (ascending) put back.
  std::vector<std::uint8_t> Materialize(std::size_t start, std::size_t end,
                                        const std::vector<std::size_t>& given) const;
  // Same, with the current decisions.
  std::vector<std::uint8_t> MaterializeDecided(std::size_t start, std::size_t end) const;

  // Frees the plain bytes and candidate bits; the decisions stay.
  void ReleasePlain();

  // The output: `damaged` less the CRs of its CR LF pairs not decided genuine.
  std::vector<std::uint8_t> Output(const std::vector<std::uint8_t>& damaged) const;

 private:
  static constexpr unsigned kBlockShift = 12;  // blocks of 4096 plain bytes

  bool IsOffset(std::size_t pos) const;
  std::size_t RankOfOffset(std::size_t pos) const;

  std::vector<std::uint8_t> plain_;
  bool asOffsets_ = false;
  // Bits form.
  std::vector<std::uint64_t> bits_;
  std::vector<std::uint64_t> rank_;  // candidates before each block of 8 words
  // Offsets form: each candidate's plain offset, ascending, and the index of
  // the first candidate at or after the start of each block (one more entry
  // for the end).
  std::vector<std::uint32_t> offsets_;
  std::vector<std::uint32_t> blockFirst_;
  std::vector<std::uint64_t> genuine_;
  std::size_t pairs_ = 0;
  std::int64_t doubledRuns_ = 0;
};

// Decides every candidate of plain span [start, end): genuine exactly when
// its plain offset is in `given` (ascending).
void ApplyPlacement(PairSet& pairs, std::size_t start, std::size_t end,
                    const std::vector<std::size_t>& given);

}  // namespace quelvara::mp3

#endif  // QUELVARA_REPAIR_FORMATS_MP3_PAIR_SET_H_
