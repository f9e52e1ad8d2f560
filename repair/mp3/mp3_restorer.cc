#include "repair/mp3/mp3_restorer.h"

#include "repair/mp3/mp3_texts.h"

namespace quelvara {

RestorationSummary SummarizeMp3(const Mp3RepairSummary& m) {
  RestorationSummary s;
  s.format = "mp3";
  s.recognised = m.mpegStream;
  s.inputSize = m.inputSize;
  s.pairs = m.pairs;
  s.doubledRuns = m.doubledRuns;
  s.plainSize = m.plainSize;
  s.outputSize = m.outputSize;
  s.crsRestored = m.crsRestored;
  if (m.doublingDetected) {
    s.damage = DamageKind::kDoubled;
    s.evidence = DamageEvidence::kStatistics;
  } else if (m.pairs == 0) {
    s.damage = DamageKind::kNoPairs;
  } else if (m.crsRestored > 0) {
    s.damage = DamageKind::kLeftAlone;
    s.evidence = DamageEvidence::kStructure;
  }
  s.audioFrames.count = m.frames;
  s.audioFrames.certain = m.framesCertain;
  s.audioFrames.guessed = m.framesGuessed;
  s.tags.count = m.id3v2Tags + (m.id3v1Tag ? 1 : 0) + (m.apeTag ? 1 : 0);
  s.tags.guessed = m.tagsGuessed;
  s.tags.certain = s.tags.count - s.tags.guessed;
  s.lostStretches.count = m.resyncs;
  s.lostStretches.certain = m.resyncs;
  s.lostStretches.bytes = m.bytesOutsideStream;
  return s;
}

bool Mp3Restorer::Recognises(std::span<const std::uint8_t>, std::int64_t size) const {
  return size > 0;
}

std::vector<std::uint8_t> Mp3Restorer::Restore(const std::vector<std::uint8_t>& damaged,
                                               RestorationSummary* summary) const {
  Mp3RepairSummary local;
  Mp3RepairSummary& mp3 = detail_ ? *detail_ : local;
  std::vector<std::uint8_t> restored = RepairMp3Bytes(damaged, &mp3);
  *summary = SummarizeMp3(mp3);
  return restored;
}

std::string Mp3Restorer::DescribeCheck(const RestorationSummary& summary) const {
  return DescribeMp3Check(summary);
}

std::string Mp3Restorer::DescribeRestoration(const RestorationSummary& summary) const {
  return DescribeMp3Restoration(summary);
}

std::string Mp3Restorer::OptionHelp() const { return Mp3OptionHelp(); }

}  // namespace quelvara
