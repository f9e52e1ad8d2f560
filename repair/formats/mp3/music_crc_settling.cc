#include "repair/formats/mp3/music_crc_settling.h"

#include <algorithm>
#include <utility>

#include "repair/formats/mp3/mp3_options.h"
#include "repair/formats/mp3/mp3_parts.h"

namespace quelvara::mp3 {

void MusicCrcSettling::StartStream() {
  open_.clear();
  openTooMany_ = false;
  unsettleable_ = false;
  lame_ = false;
}

void MusicCrcSettling::SetLameTag(const LameTag& tag, std::size_t infoEnd) {
  lame_ = true;
  musicLength_ = tag.musicLength;
  musicCrc_ = tag.musicCrc;
  infoEnd_ = infoEnd;
}

void MusicCrcSettling::KeepOpen(OpenFrame frame) {
  if (openTooMany_) return;
  open_.push_back(std::move(frame));
  if (open_.size() > kMaxOpenFrames) {
    openTooMany_ = true;
    open_.clear();
  }
}

void MusicCrcSettling::Settle(std::size_t start, std::size_t end,
                              std::vector<std::size_t>& guessedPlain) {
  if (!lame_) return;
  const std::uint64_t length = (end - start) + pairs_.GenuineIn(start, end);
  if (length != musicLength_ || infoEnd_ > end) return;
  if (!open_.empty() && !openTooMany_) {
    const MusicCrcOutcome outcome = TestMusicCrc(pairs_, infoEnd_, end, open_, musicCrc_);
    budget_.Charge(Work::kCrcCombinations,
                   static_cast<std::int64_t>(std::min<std::uint64_t>(
                       outcome.combinations, kMaxMusicCrcCombinations + 1)));
    if (outcome.combinations > kMaxMusicCrcCombinations) {
      // Too many combinations for a match to prove anything: the
      // matching one the sound likes best is the likelier, and every
      // frame stays guessed. A wrong one that matches by chance and costs
      // less than the right one mostly moves frames the sound could
      // hardly tell apart: measured by bench/music_crc_rank.sh, no bound
      // on the combinations or on the cost pays off.
      std::int64_t alternatives = 0;
      for (const OpenFrame& frame : open_) {
        alternatives += static_cast<std::int64_t>(frame.alternatives.size());
      }
      const std::int64_t steps = alternatives * 65536;
      const auto choice = budget_.Affords(Work::kCrcCombinations, steps)
                              ? (budget_.Charge(Work::kCrcCombinations, steps),
                                 CheapestMusicCrcMatch(pairs_, infoEnd_, end, open_, musicCrc_))
                              : std::nullopt;
      if (choice) {
        for (std::size_t k = 0; k < open_.size(); ++k) {
          ApplyPlacement(pairs_, open_[k].start, open_[k].end,
                         open_[k].alternatives[choice->pick[k]]);
        }
      }
    } else if (outcome.matches == 1) {
      for (std::size_t k = 0; k < open_.size(); ++k) {
        ApplyPlacement(pairs_, open_[k].start, open_[k].end,
                       open_[k].alternatives[outcome.pick[k]]);
      }
      if (!unsettleable_) {
        // Every guessed frame of the stream was open: all now certain.
        const auto settled = static_cast<std::int64_t>(open_.size());
        summary_.Part(kAudioFrames).guessed -= settled;
        summary_.Part(kAudioFrames).certain += settled;
        details_.framesSettledByMusicCrc += settled;
        for (const OpenFrame& frame : open_) {
          guessedPlain.erase(std::remove(guessedPlain.begin(), guessedPlain.end(), frame.start),
                             guessedPlain.end());
        }
      }
    }
  }
  details_.musicCrcMatches = DecidedLameCrc(pairs_, infoEnd_, end) == musicCrc_;
}

}  // namespace quelvara::mp3
