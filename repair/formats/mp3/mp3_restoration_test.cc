// The bounded MP3 restoration on hostile and unlucky input, and its hooks
// for the checks of other parts (audio frames, pictures), through small
// doubles that know the original.
#include "repair/formats/mp3/mp3_restoration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "repair/formats/mp3/mp3_parts.h"
#include "repair/formats/mp3/pair_set.h"
#include "repair/testing/conversions.h"

namespace quelvara {
namespace {

// The damaging conversions and the plain repair (repair/testing/conversions.h).
constexpr auto& UnixToDos = testing::ConvertLeavingCrLf;
constexpr auto& DoubleCrs = testing::ConvertDoublingCrs;
constexpr auto& PlainRepair = testing::PlainRepairOf;

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint8_t kCR = 0x0D;
constexpr std::uint8_t kLF = 0x0A;

// Whether `out` is `in` less some CRs that stood before an LF.
bool LessSomeCrs(const Bytes& in, const Bytes& out) {
  std::size_t j = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (j < out.size() && out[j] == in[i]) {
      ++j;
      continue;
    }
    if (!(in[i] == kCR && i + 1 < in.size() && in[i + 1] == kLF)) return false;
  }
  return j == out.size();
}

void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }
void Append(Bytes& to, const std::string& more) { to.insert(to.end(), more.begin(), more.end()); }

// MPEG 1 layer III frames of 417 bytes (128 kbps, 44.1 kHz), side
// information zero, main data neither CR, LF nor 0xFF.
Bytes Frames(int count, int seed = 0) {
  Bytes out;
  for (int i = 0; i < count; ++i) {
    Append(out, Bytes{0xFF, 0xFB, 0x90, 0x40});
    for (int j = 0; j < 413; ++j) {
      out.push_back(j < 32 ? 0 : static_cast<std::uint8_t>(0x20 + (i * 7 + j + seed) % 90));
    }
  }
  return out;
}

// MPEG 1 layer II frames of 522 bytes (160 kbps, 44.1 kHz, no CRC).
Bytes LayerTwoFrames(int count) {
  Bytes out;
  for (int i = 0; i < count; ++i) {
    Append(out, Bytes{0xFF, 0xFD, 0x90, 0x00});
    for (int j = 0; j < 518; ++j) out.push_back(static_cast<std::uint8_t>(0x20 + (i * 5 + j) % 90));
  }
  return out;
}

Bytes Be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}
Bytes Le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}
Bytes Syncsafe(std::uint32_t v) {
  return {static_cast<std::uint8_t>((v >> 21) & 0x7F), static_cast<std::uint8_t>((v >> 14) & 0x7F),
          static_cast<std::uint8_t>((v >> 7) & 0x7F), static_cast<std::uint8_t>(v & 0x7F)};
}

// An ID3v2.3 frame and a tag around frames.
Bytes Id3Frame(const std::string& id, const Bytes& body) {
  Bytes f(id.begin(), id.end());
  Append(f, Be32(static_cast<std::uint32_t>(body.size())));
  Append(f, Bytes{0, 0});
  Append(f, body);
  return f;
}
Bytes Id3Tag(const Bytes& frames, std::size_t padding = 0, int sizeError = 0) {
  Bytes t = {'I', 'D', '3', 3, 0, 0};
  Append(t, Syncsafe(static_cast<std::uint32_t>(static_cast<int>(frames.size() + padding) + sizeError)));
  Append(t, frames);
  t.insert(t.end(), padding, 0);
  return t;
}
Bytes Text(const std::string& s) {
  Bytes b = {0};
  Append(b, s);
  return b;
}

Bytes ApeTag(const std::string& key, const std::string& value) {
  Bytes items = Le32(static_cast<std::uint32_t>(value.size()));
  Append(items, Le32(0));
  Append(items, key);
  items.push_back(0);
  Append(items, value);
  auto block = [&](bool header) {
    Bytes b;
    Append(b, std::string("APETAGEX"));
    Append(b, Le32(2000));
    Append(b, Le32(static_cast<std::uint32_t>(items.size() + 32)));
    Append(b, Le32(1));
    Append(b, Le32(0x80000000u | (header ? 0x20000000u : 0)));
    b.insert(b.end(), 8, 0);
    return b;
  };
  Bytes tag = block(true);
  Append(tag, items);
  Append(tag, block(false));
  return tag;
}

Bytes Id3v1(const std::string& title) {
  Bytes t = {'T', 'A', 'G'};
  Bytes rest(125, 0);
  std::copy(title.begin(), title.end(), rest.begin());
  Append(t, rest);
  return t;
}

struct Outcome {
  Bytes out;
  RestorationSummary summary;
  mp3::Mp3Details details;
};

Outcome Restore(const Bytes& damaged, const Mp3RestoreHooks& hooks = {}) {
  Outcome r;
  r.out = RestoreMp3(damaged, hooks, &r.summary, &r.details);
  return r;
}

void ExpectInvariants(const Bytes& damaged, const Outcome& r) {
  EXPECT_TRUE(LessSomeCrs(damaged, r.out));
  for (const PartTally* t : {&r.summary.Part(kAudioFrames), &r.summary.Part(kTags), &r.summary.Part(kPictures),
                             &r.summary.Part(kLostStretches)}) {
    EXPECT_EQ(t->count, t->certain + t->guessed);
  }
  EXPECT_EQ(r.summary.outputSize, static_cast<std::int64_t>(r.out.size()));
  EXPECT_EQ(r.summary.crsRestored, r.summary.outputSize - r.summary.plainSize);
}

// Inputs that once made the search blow up, and tags in odd places. Each
// must stay within its probe budget (no fallback), keep the invariants,
// and give the original back, or count what it could not decide.
struct HostileCase {
  const char* name;
  std::function<Bytes()> original;
  // The damage, and whether the restoration must give the original back
  // byte for byte (else: the plain repair at the least, with guesses).
  bool doubled = false;
  bool exact = true;
};

const std::vector<HostileCase>& HostileCases() {
  static const std::vector<HostileCase> cases = {
      {"ape_footer_declares_four_gibibytes",
       [] {
         Bytes b = Frames(12);
         b[5 * 417 + 100] = kLF;
         Bytes footer;
         Append(footer, std::string("APETAGEX"));
         Append(footer, Le32(2000));
         Append(footer, Le32(0xFFFFFFFFu));
         Append(footer, Le32(1));
         Append(footer, Le32(0));
         footer.insert(footer.end(), 8, 0);
         Append(b, footer);
         return b;
       },
       false, false},
      {"id3v2_frames_whose_readings_rejoin",
       [] {
         // Each frame's body is ten bare LFs and a whole empty frame: read
         // with ten lost CRs it ends where that empty frame begins, and both
         // readings meet again at the next frame.
         Bytes frames;
         for (int i = 0; i < 40; ++i) {
           Bytes body(10, kLF);
           Append(body, Id3Frame("FAKE", {}));
           Append(frames, Id3Frame("TXXX", body));
         }
         Bytes last = Text("");
         for (int i = 0; i < 400; ++i) Append(last, std::string("x\r\n"));
         Append(frames, Id3Frame("TIT2", last));
         Bytes b = Id3Tag(frames);
         Append(b, Frames(8));
         return b;
       },
       false, true},
      {"false_frame_headers_among_pairs",
       [] {
         Bytes b;
         // As dense as the 34 KB file that once took two minutes.
         for (int i = 0; i < 1400; ++i) {
           Append(b, Bytes{0xFF, 0xFB, 0x90, 0x40, kCR, kLF, 'a', '\n'});
           Append(b, std::string("0123456789abcdef"));
         }
         Append(b, Frames(10));
         return b;
       },
       false, false},
      {"eighty_thousand_empty_id3v2_frames",
       [] {
         Bytes frames;
         for (int i = 0; i < 80000; ++i) Append(frames, Id3Frame("TXXX", {}));
         Append(frames, Id3Frame("TIT2", Text("a\r\nb\nc")));
         Bytes b = Id3Tag(frames);
         Append(b, Frames(6));
         return b;
       },
       false, false},
      {"cr_lf_dense_input",
       [] {
         Bytes b;
         for (int i = 0; i < 60000; ++i) Append(b, Bytes{kCR, kLF, kLF, 0xFF});
         return b;
       },
       false, false},
      {"id3v2_size_a_few_bytes_off_on_doubled_damage",
       [] {
         Bytes frames = Id3Frame("TIT2", Text("one\r\ntwo\nthree"));
         Bytes b = Id3Tag(frames, 0, -3);
         Bytes audio = Frames(30);
         for (int i = 0; i < 30; ++i) audio[static_cast<std::size_t>(i) * 417 + 200] = kLF;
         audio[3 * 417 + 300] = kCR;
         audio[3 * 417 + 301] = kLF;
         Append(b, audio);
         return b;
       },
       true, true},
      {"id3v1_and_ape_in_the_middle_and_at_the_start",
       [] {
         Bytes b = Id3v1("start\r\n");
         Append(b, ApeTag("Title", "a\r\nb"));
         Bytes first = Frames(6);
         first[2 * 417 + 90] = kLF;
         Append(b, first);
         Append(b, Id3v1("mid\r\ndle"));
         Append(b, ApeTag("Comment", "x\ny"));
         Append(b, Frames(6, 3));
         return b;
       },
       false, true},
      {"junk_after_the_last_frame",
       [] {
         Bytes b = Frames(8);
         Append(b, std::string("trailing junk\r\nwith a line end\n"));
         return b;
       },
       false, false},
      {"concatenated_tagged_copies",
       [] {
         Bytes one = Id3Tag(Id3Frame("TIT2", Text("song\r\n")));
         Bytes audio = Frames(5);
         audio[417 + 60] = kLF;
         Append(one, audio);
         Append(one, Id3v1("end"));
         Bytes b;
         for (int i = 0; i < 60; ++i) Append(b, one);
         return b;
       },
       false, true},
  };
  return cases;
}

class HostileInputTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(HostileInputTest, StaysWithinItsBoundsAndKeepsTheInvariants) {
  const HostileCase& c = HostileCases()[GetParam()];
  const Bytes original = c.original();
  const Bytes damaged = c.doubled ? DoubleCrs(original) : UnixToDos(original);
  const Outcome r = Restore(damaged);
  EXPECT_FALSE(r.summary.fellBack) << r.summary.fallbackReason;
  ExpectInvariants(damaged, r);
  // Far below the budget: a few steps per byte.
  EXPECT_LT(r.details.probes, 16 * static_cast<std::int64_t>(damaged.size()) + 100000);
  if (c.doubled) {
    EXPECT_EQ(r.out, PlainRepair(damaged));
    EXPECT_EQ(r.summary.damage, DamageKind::kDoubled);
  }
  if (c.exact) {
    EXPECT_EQ(r.out, original);
  } else if (r.out != original) {
    // Whatever differs from the original is counted as a guess.
    EXPECT_FALSE(r.summary.AllCertain());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileInputTest,
                         ::testing::Range<std::size_t>(0, HostileCases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return std::string(HostileCases()[info.param].name);
                         });

TEST(Mp3RestorerTest, MorePossiblePartStartsThanTheMemoryBoundFallsBack) {
  // A frame header every eight bytes: more states than one per sixteen
  // bytes of input, so the search is not started.
  Bytes b;
  for (int i = 0; i < 4000; ++i) Append(b, Bytes{0xFF, 0xFB, 0x90, 0x40, kCR, kLF, 'a', 'b'});
  const Outcome r = Restore(b);
  EXPECT_TRUE(r.summary.fellBack);
  EXPECT_FALSE(r.summary.fallbackReason.empty());
  EXPECT_EQ(r.out, PlainRepair(b));
  EXPECT_EQ(r.summary.Part(kLostStretches).guessed, 1);
  EXPECT_FALSE(r.summary.AllCertain());
}

TEST(Mp3RestorerTest, ConcatenatedCopiesAreWalkedAsStreams) {
  Bytes one = Id3Tag(Id3Frame("TIT2", Text("song\r\n")));
  Append(one, Frames(5));
  Bytes b;
  for (int i = 0; i < 20; ++i) Append(b, one);
  const Outcome r = Restore(UnixToDos(b));
  EXPECT_EQ(r.out, b);
  EXPECT_EQ(r.details.streams, 20);
  EXPECT_EQ(r.details.id3v2Tags, 20);
  EXPECT_EQ(r.summary.Part(kAudioFrames).count, 100);
  EXPECT_TRUE(r.summary.AllCertain());
  EXPECT_EQ(r.summary.damage, DamageKind::kLeftAlone);
  EXPECT_EQ(r.summary.evidence, DamageEvidence::kStructure);
}

TEST(Mp3RestorerTest, NothingToChangeReportsNothingGuessed) {
  const Bytes b = Frames(10);
  const Outcome r = Restore(b);
  EXPECT_EQ(r.out, b);
  EXPECT_TRUE(r.summary.AllCertain());
  EXPECT_EQ(r.summary.damage, DamageKind::kNoPairs);
  EXPECT_EQ(r.summary.Part(kAudioFrames).count, 10);
}

TEST(Mp3RestorerTest, LostStretchWithPairsIsGuessed) {
  Bytes b;
  Append(b, std::string("no audio here\r\nat all\n"));
  const Outcome r = Restore(UnixToDos(b));
  EXPECT_EQ(r.out, PlainRepair(UnixToDos(b)));
  EXPECT_FALSE(r.summary.recognised);
  EXPECT_EQ(r.summary.Part(kLostStretches).guessed, 1);
}

// unix2dos leaves CR LF alone but makes CR CR CR LF of CR CR LF: the
// structure then takes out the pair of that run and keeps genuine CRs
// elsewhere. Too few such runs for doubling: the damage is the left-alone
// kind, decided by the structure, and the copy is the original. Doubling
// the same original is still doubling.
TEST(Mp3RestorerTest, UnixToDosOnARunOfTwoCrsIsStillLeftAloneDamage) {
  // Frames each with one line end in its main data: a lone LF, a genuine
  // CR LF in every 40th, a CR CR LF in one. Fewer pairs than the
  // statistics need (and a run of two CRs among them), and more.
  for (const std::size_t frames : {std::size_t{300}, std::size_t{2200}, std::size_t{4400}}) {
    SCOPED_TRACE(frames);
    Bytes original = Frames(static_cast<int>(frames));
    std::int64_t genuine = 0;
    for (std::size_t i = 0; i < frames; ++i) {
      Bytes::iterator at = original.begin() + static_cast<std::ptrdiff_t>(i * 417 + 200);
      if (i == frames / 2) {
        at[0] = kCR, at[1] = kCR, at[2] = kLF;
      } else if (i % 40 == 7) {
        at[0] = kCR, at[1] = kLF;
        ++genuine;
      } else {
        at[0] = kLF;
      }
    }
    const Bytes byUnixToDos = testing::ConvertLikeUnixToDos(original);
    ASSERT_EQ(byUnixToDos.size(), original.size() + frames - static_cast<std::size_t>(genuine));
    const Outcome r = Restore(byUnixToDos);
    ExpectInvariants(byUnixToDos, r);
    EXPECT_EQ(r.out, original);
    EXPECT_EQ(r.summary.damage, DamageKind::kLeftAlone);
    EXPECT_EQ(r.summary.evidence, DamageEvidence::kStructure);
    EXPECT_EQ(r.summary.crsRestored, genuine);
    EXPECT_TRUE(r.summary.AllCertain());

    const Bytes doubled = DoubleCrs(original);
    const Outcome d = Restore(doubled);
    ExpectInvariants(doubled, d);
    EXPECT_EQ(d.out, PlainRepair(doubled));
    EXPECT_EQ(d.summary.damage, DamageKind::kDoubled);
  }
}

TEST(Mp3RestorerTest, AHeaderByteOfCrProvesItsCrGenuine) {
  // Header byte 3 is 0x0D (stereo, copyright, original, emphasis 50/15)
  // and the side information's first byte an LF.
  Bytes b = Frames(8);
  for (int i = 0; i < 8; ++i) {
    b[static_cast<std::size_t>(i) * 417 + 3] = 0x0D;
    b[static_cast<std::size_t>(i) * 417 + 4] = kLF;
  }
  const Bytes damaged = UnixToDos(b);
  ASSERT_EQ(damaged, b);  // unix2dos leaves the CR LF alone
  const Outcome r = Restore(damaged);
  EXPECT_EQ(r.out, b);
  EXPECT_EQ(r.summary.Part(kAudioFrames).count, 8);
  EXPECT_TRUE(r.summary.AllCertain());
  EXPECT_EQ(r.details.resyncs, 0);
}

TEST(Mp3RestorerTest, FreeFormatIsWalkedWithTheMeasuredLength) {
  // Bitrate index 0, frames of 300 bytes; a pair in some frames.
  Bytes b;
  for (int i = 0; i < 12; ++i) {
    Append(b, Bytes{0xFF, 0xFD, 0x00, 0x00});
    for (int j = 0; j < 296; ++j) b.push_back(static_cast<std::uint8_t>(0x20 + (i + j) % 90));
    if (i % 3 == 1) {
      b[b.size() - 100] = kCR;
      b[b.size() - 99] = kLF;
    }
  }
  const Outcome r = Restore(UnixToDos(b));
  EXPECT_EQ(r.out, b);
  EXPECT_EQ(r.summary.Part(kAudioFrames).count, 12);
  EXPECT_TRUE(r.summary.AllCertain());
}

// The original frames a layer I/II double accepts.
const std::vector<Bytes>* gTrueFrames = nullptr;

FrameCheck TrueFramesOnly(const std::uint8_t* frame, std::size_t size) {
  for (const Bytes& f : *gTrueFrames) {
    if (f.size() == size && std::equal(f.begin(), f.end(), frame)) return FrameCheck::kPasses;
  }
  return FrameCheck::kFails;
}

TEST(Mp3RestorerTest, LayerTwoCheckSettlesWhatIsOpenWithoutIt) {
  Bytes b = LayerTwoFrames(10);
  // Frame 4: one genuine CR LF and one bare LF.
  b[4 * 522 + 100] = kCR;
  b[4 * 522 + 101] = kLF;
  b[4 * 522 + 300] = kLF;
  std::vector<Bytes> truth;
  for (int i = 0; i < 10; ++i) {
    truth.emplace_back(b.begin() + i * 522, b.begin() + (i + 1) * 522);
  }
  gTrueFrames = &truth;
  const Bytes damaged = UnixToDos(b);

  const Outcome without = Restore(damaged);
  EXPECT_EQ(without.summary.Part(kAudioFrames).guessed, 1);
  EXPECT_EQ(without.out.size(), b.size());

  Mp3RestoreHooks hooks;
  hooks.layer12 = TrueFramesOnly;
  const Outcome with = Restore(damaged, hooks);
  EXPECT_EQ(with.out, b);
  EXPECT_TRUE(with.summary.AllCertain());
  EXPECT_EQ(with.details.framesSettledByStructure, 1);
  gTrueFrames = nullptr;
}

// A picture double: gives back the original picture when asked for the
// count of genuine CRs it holds.
const Bytes* gTruePicture = nullptr;

PictureRestoration TruePicture(std::span<const std::uint8_t> damaged, std::int64_t genuineCrs) {
  PictureRestoration r;
  r.recognised = true;
  r.bytes = *gTruePicture;
  r.complete = true;
  r.pairs = static_cast<std::int64_t>(PlainRepair(Bytes(damaged.begin(), damaged.end())).size());
  r.crsRestored = static_cast<std::int64_t>(gTruePicture->size() -
                                            PlainRepair(Bytes(damaged.begin(), damaged.end())).size());
  r.matchesGivenCount = r.crsRestored == genuineCrs;
  return r;
}

TEST(Mp3RestorerTest, PictureHookSettlesACoverInsideTheTag) {
  Bytes png = {0x89, 'P', 'N', 'G', kCR, kLF, 0x1A, kLF};
  for (int i = 0; i < 50; ++i) png.push_back(static_cast<std::uint8_t>(0x20 + i));
  png.push_back(kLF);
  png.push_back('z');
  Bytes apic = {0};
  Append(apic, std::string("image/png"));
  Append(apic, Bytes{0, 3});
  Append(apic, std::string("cover"));
  apic.push_back(0);
  Append(apic, png);
  Bytes b = Id3Tag(Id3Frame("APIC", apic), 16);
  Append(b, Frames(6));
  const Bytes damaged = UnixToDos(b);
  gTruePicture = &png;

  const Outcome without = Restore(damaged);
  EXPECT_EQ(without.summary.Part(kPictures).count, 1);
  EXPECT_EQ(without.summary.Part(kPictures).guessed, 1);

  Mp3RestoreHooks hooks;
  hooks.png = TruePicture;
  const Outcome with = Restore(damaged, hooks);
  EXPECT_EQ(with.out, b);
  EXPECT_EQ(with.summary.Part(kPictures).certain, 1);
  EXPECT_TRUE(with.summary.AllCertain());
  gTruePicture = nullptr;
}

TEST(Mp3RestorerTest, OpenChoicesWithoutAnyCheckAreGuessed) {
  // Ten frames each with one genuine CR LF among three pairs, no CRC, no
  // LAME tag, no hook: the lengths are sure, the placements are not.
  Bytes b = Frames(10);
  for (int i = 0; i < 10; ++i) {
    const std::size_t f = static_cast<std::size_t>(i) * 417;
    b[f + 100] = kLF;
    b[f + 200] = kCR;
    b[f + 201] = kLF;
    b[f + 300] = kLF;
  }
  const Outcome r = Restore(UnixToDos(b));
  EXPECT_EQ(r.summary.Part(kAudioFrames).guessed, 10);
  EXPECT_EQ(r.summary.crsRestored, 10);
  EXPECT_EQ(r.details.guessedFrameOffsets.size(), 10u);
  EXPECT_EQ(r.out.size(), b.size());
}

TEST(Mp3RestorerTest, PairSetRanksAndMaterialises) {
  const Bytes damaged = {'a', kCR, kLF, 'b', kCR, kCR, kLF, kLF, 'c', kCR, kLF};
  mp3::PairSet pairs(damaged);
  EXPECT_EQ(pairs.pairs(), 3u);
  EXPECT_EQ(pairs.doubledRuns(), 1);
  EXPECT_EQ(pairs.size(), 8u);
  EXPECT_EQ(pairs.Count(0, pairs.size()), 3u);
  EXPECT_EQ(pairs.Rank(4), 1u);
  EXPECT_TRUE(pairs.IsCandidate(1));
  pairs.SetGenuine(1, true);
  EXPECT_EQ(pairs.Output(damaged), (Bytes{'a', kLF, 'b', kCR, kCR, kLF, kLF, 'c', kLF}));
  EXPECT_EQ(pairs.MaterializeDecided(0, pairs.size()), pairs.Output(damaged));
}

}  // namespace
}  // namespace quelvara
