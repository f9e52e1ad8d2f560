// ID3v1 tags: 128 bytes at the end of the file whose text fields are
// padded with zeros; among the placements of the lost CRs, those that keep
// every field's padding at its end fit.
#include <vector>

#include "repair/formats/mp3/frame_chain.h"
#include "repair/formats/mp3/mp3_tags.h"
#include "repair/formats/mp3/tag_units.h"

namespace quelvara::mp3 {
namespace {

bool FieldsPadded(const std::vector<std::uint8_t>& tag) {
  constexpr std::size_t kFields[][2] = {{3, 33}, {33, 63}, {63, 93}, {93, 97}, {97, 125}};
  for (const auto& field : kFields) {
    bool pad = false;
    for (std::size_t i = field[0]; i < field[1] && i < tag.size(); ++i) {
      if (tag[i] == 0) pad = true;
      else if (pad) return false;
    }
  }
  return true;
}

}  // namespace

bool Id3v1At(const PairSet& pairs, std::size_t pos) {
  // The "TAG" inside an APEv2 header or footer is not one.
  return Matches(pairs, pos, "TAG", 3) && !(pos >= 3 && Matches(pairs, pos - 3, "APETAGEX", 8));
}

void SettleId3v1(PairSet& pairs, std::size_t start, std::size_t end, std::size_t genuine,
                 TagTally& tally) {
  const std::vector<std::size_t> cands = pairs.InSpan(start, end, kMaxCombinations);
  const std::size_t n = pairs.Count(start, end);
  bool certain = SettleSpan(pairs, start, end, genuine);
  if (!certain && n == cands.size()) {
    bool complete = false;
    const auto options = Combinations(n, genuine, kMaxCombinations, &complete);
    std::vector<std::size_t> fitting;
    for (std::size_t o = 0; o < options.size(); ++o) {
      std::vector<std::size_t> given;
      for (std::size_t i : options[o]) given.push_back(cands[i]);
      if (FieldsPadded(pairs.Materialize(start, end, given))) fitting.push_back(o);
    }
    if (!fitting.empty()) {
      std::vector<std::size_t> given;
      for (std::size_t i : options[fitting.front()]) given.push_back(cands[i]);
      ApplyPlacement(pairs, start, end, given);
      certain = complete && fitting.size() == 1;
    }
  }
  CountUnit(tally.units, certain, end - start);
}

}  // namespace quelvara::mp3
