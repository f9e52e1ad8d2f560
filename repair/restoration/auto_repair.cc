#include "repair/restoration/auto_repair.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "repair/files/chunks.h"
#include "repair/plain/copy_job.h"
#include "repair/plain/crlf.h"
#include "repair/plain/job_files.h"
#include "repair/restoration/auto_choice.h"
#include "repair/restoration/lifted_copy.h"
#include "repair/restoration/picture_summary.h"

namespace quelvara {
namespace {

// Whether `restored` is what the plain repair makes of `damaged`: the input
// without the CR of each CR LF pair. Compared in place, without building
// the plain copy, a stretch between pairs at a time (found by its LF).
bool EqualsPlainRepair(const std::vector<std::uint8_t>& damaged,
                       const std::vector<std::uint8_t>& restored) {
  const std::uint8_t* d = damaged.data();
  const std::size_t n = damaged.size();
  std::size_t out = 0, from = 0, pos = 0;
  // Bytes [from, to) of the input stand in `restored` at `out`.
  const auto same = [&](std::size_t to) {
    const std::size_t count = to - from;
    if (count == 0) return true;
    if (count > restored.size() - out || std::memcmp(restored.data() + out, d + from, count) != 0) {
      return false;
    }
    out += count;
    return true;
  };
  while (pos < n) {
    const void* lf = std::memchr(d + pos, kLF, n - pos);
    if (lf == nullptr) break;
    const auto at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - d);
    if (at > 0 && d[at - 1] == kCR) {
      if (!same(at - 1)) return false;
      from = at;
    }
    pos = at + 1;
  }
  return same(n) && out == restored.size();
}

// The plain repair's reason for a restoration that fell back on a bound:
// its work allowance, its memory or a size; kNone otherwise.
PlainReason BoundReason(const RestorationSummary& s) {
  if (!s.fellBack) return PlainReason::kNone;
  switch (s.fallbackCause) {
    case FallbackCause::kWorkBudget: return PlainReason::kWorkBudget;
    case FallbackCause::kOutOfMemory: return PlainReason::kOutOfMemory;
    case FallbackCause::kTooLarge: return PlainReason::kTooLarge;
    case FallbackCause::kNone:
    case FallbackCause::kStructure: break;
  }
  return PlainReason::kNone;
}

// The choice for an input the check does not call damaged (some LF has no
// CR before it, or there is no LF): it comes back as it is, unless its
// structure proves that genuine CRs were taken out. The restorer walks the
// lifted input; the proof is a walk that recognised the format, did not
// fall back and, by its structure, kept CRs at LFs the input has bare, with
// every other byte of the input as it was.
void ChooseForUndamaged(const Restorer& restorer, AutoChoiceMade& made, AutoRepairResult& out) {
  const DamageCounts& counts = out.counts;
  LiftedCopy lifted = Lift(std::move(made.damaged));
  RestorationSummary walked;
  std::vector<std::uint8_t> restored = restorer.Restore(lifted.bytes, &walked);
  out.restored = true;
  const std::int64_t putBack = CrsPutBack(lifted, restored);
  const bool proof = walked.recognised && !walked.fellBack &&
                     walked.damage == DamageKind::kLeftAlone &&
                     walked.evidence == DamageEvidence::kStructure && putBack > 0;
  const auto size = static_cast<std::int64_t>(lifted.bytes.size()) - lifted.added;
  // The summary speaks of the input, not of the lifted copy.
  out.summary = walked;
  RestorationSummary& s = out.summary;
  s.inputSize = size;
  s.pairs = counts.crLf;
  s.doubledRuns = counts.crCrLf;
  s.plainSize = size - counts.crLf;
  if (proof) {
    lifted = {};
    s.outputSize = static_cast<std::int64_t>(restored.size());
    s.crsRestored = s.outputSize - s.plainSize;
    s.crsPutBack = putBack;
    s.damage = DamageKind::kCrsRemoved;
    s.evidence = DamageEvidence::kStructure;
    made.restored = std::move(restored);
    made.restoration = true;
    return;
  }
  restored = std::vector<std::uint8_t>();
  made.damaged = Unlift(std::move(lifted));
  // Nothing of the walk went into the copy: the input as it is.
  s.outputSize = size;
  s.crsRestored = counts.crLf;
  s.crsPutBack = 0;
  s.damage = counts.crLf == 0 ? DamageKind::kNoPairs : DamageKind::kUnknown;
  s.evidence = DamageEvidence::kNone;
  s.parts.clear();
  if (counts.crLf == 0) {
    out.reason = PlainReason::kNoPairs;
    return;
  }
  made.restored = std::move(made.damaged);
  made.damaged = {};
  made.equalsInput = true;
  made.restoration = true;
}

}  // namespace

PlainReason ChooseAfterRestoration(const std::vector<std::uint8_t>& damaged,
                                   const std::vector<std::uint8_t>& restored,
                                   const DamageCounts& counts, const RestorationSummary& s,
                                   bool* equalsInput) {
  *equalsInput = false;
  // The structure, where it decides, is exact; otherwise the statistics.
  const bool byStructure = s.recognised && !s.fellBack && s.evidence == DamageEvidence::kStructure;
  if (s.damage == DamageKind::kDoubled || (!byStructure && CountsShowDoubling(counts))) {
    return PlainReason::kDoubled;
  }
  // A walk cut short by a bound is told as such, whatever it left.
  if (const PlainReason bound = BoundReason(s); bound != PlainReason::kNone) return bound;
  if (EqualsPlainRepair(damaged, restored)) return PlainReason::kSameBytes;
  *equalsInput = restored == damaged;
  const bool restoresLostCrs =
      byStructure && s.damage == DamageKind::kLeftAlone && s.crsRestored > 0;
  const bool givesBackUndamaged = !LooksDamaged(JudgeDamage(counts)) && *equalsInput;
  if (!restoresLostCrs && !givesBackUndamaged) return PlainReason::kUndecided;
  return PlainReason::kNone;
}

bool KeptAsIs(const DamageCounts& counts, const ByteSpread& headSpread) {
  return headSpread.LooksBinary() && JudgeDamage(counts) == DamageVerdict::kNotDamaged &&
         counts.crLf > 0;
}

AsIs AsIsFromHead(const DamageCounts& head, const ByteSpread& headSpread, bool wholeInput) {
  if (!headSpread.LooksBinary()) return AsIs::kNo;
  if (wholeInput) return KeptAsIs(head, headSpread) ? AsIs::kYes : AsIs::kNo;
  // One bare LF anywhere and the whole input is not called damaged.
  return head.lfWithoutCr > 0 ? AsIs::kYes : AsIs::kIfUndamaged;
}

std::int64_t DefaultRestorationLimit() {
  const std::int64_t gib = std::int64_t{1} << 30;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return gib;
  return std::min(gib, static_cast<std::int64_t>(pages) * pageSize / 4);
}

AutoChoiceMade ChooseAutoRepair(FileApi& files, const RestorerRegistry& registry,
                                const std::string& inputPath, const ProgressReport& report,
                                const AutoRepairOptions& options, AutoRepairResult& out) {
  AutoChoiceMade made;
  const auto plain = [&](PlainReason reason, int start) {
    out.reason = reason;
    made.plainStart = start;
    return std::move(made);
  };

  std::vector<std::uint8_t> head;
  if (!LoadInput(files, inputPath, out.result, &head,
                 static_cast<std::int64_t>(kRecognitionHead))) {
    made.failed = true;
    return made;
  }
  const std::int64_t size = out.result.inputSize;
  out.spread.Add(head.data(), head.size());
  out.restorer = registry.FindByContent(head, size);
  if (!out.restorer) {
    // A head whose own CRs were taken out (a PNG signature holds a CR LF)
    // may be recognised with a CR before each bare LF.
    LiftedCopy lifted = Lift(std::vector<std::uint8_t>(head));
    if (lifted.added > 0) out.restorer = registry.FindByContent(lifted.bytes, size + lifted.added);
  }
  // Where the plain repair would run without reading the input whole, the
  // head tells whether the input may come back as it is.
  DamageCounter headCounter;
  headCounter.Add(head.data(), head.size());
  const AsIs asIs = AsIsFromHead(headCounter.counts(), out.spread,
                                 static_cast<std::int64_t>(head.size()) == size);
  head = std::vector<std::uint8_t>();
  if (!out.restorer) {
    made.asIs = asIs;
    return plain(PlainReason::kUnrecognised, 0);
  }
  const std::int64_t limit =
      options.memoryLimit >= 0 ? options.memoryLimit : DefaultRestorationLimit();
  if (size > limit) {
    made.asIs = asIs;
    return plain(PlainReason::kTooLarge, 0);
  }

  made.share = std::clamp(options.analysisShare, 0, 100);
  const int share = made.share;
  try {
    RepairResult loading;
    const bool loaded = LoadInput(
        files, inputPath, loading, &made.damaged, -1,
        [&](std::size_t have) {
          if (report && size > 0) {
            const auto done = static_cast<std::int64_t>(have);
            report(Progress{ProgressPhase::kReading, done, size,
                            static_cast<int>(done * (share / 2) / size)});
          }
        },
        &made.identity);
    if (!loaded) {
      out.result.failure = loading.failure;
      made.failed = true;
      return made;
    }
    DamageCounter counter;
    counter.Add(made.damaged.data(), made.damaged.size());
    out.counts = counter.counts();
    made.counted = true;
    made.read = true;
    if (!LooksDamaged(JudgeDamage(out.counts))) {
      if (out.counts.lf == 0) return plain(PlainReason::kNoPairs, share);
      ChooseForUndamaged(*out.restorer, made, out);
      if (!made.restoration) return plain(out.reason, share);
      if (report) report(Progress{ProgressPhase::kAnalysing, size, size, share});
      out.reason = PlainReason::kNone;
      return made;
    }
    made.restored = out.restorer->Restore(made.damaged, &out.summary);
    out.restored = true;
  } catch (const std::bad_alloc&) {
    made.damaged = std::vector<std::uint8_t>();
    made.restored = std::vector<std::uint8_t>();
    made.read = false;
    // Counted whole: the counts decide.
    if (made.counted && KeptAsIs(out.counts, out.spread)) made.asIs = AsIs::kYes;
    return plain(PlainReason::kOutOfMemory, share);
  }
  if (report) report(Progress{ProgressPhase::kAnalysing, size, size, share});
  if (const PlainReason reason = ChooseAfterRestoration(made.damaged, made.restored, out.counts,
                                                        out.summary, &made.equalsInput);
      reason != PlainReason::kNone) {
    return plain(reason, share);
  }
  out.reason = PlainReason::kNone;
  made.restoration = true;
  return made;
}

AutoRepairResult AutoRepairFile(RepairState& state, FileApi& files,
                                const RestorerRegistry& registry, const std::string& inputPath,
                                const std::string& outputPath, const ProgressReport& report,
                                const SafeOutputOptions& outputOptions,
                                const AutoRepairOptions& options) {
  AutoRepairResult out;
  out.result.inputPath = inputPath;
  out.result.outputPath = outputPath;
  AutoChoiceMade made = ChooseAutoRepair(files, registry, inputPath, report, options, out);
  if (made.failed) return out;
  if (!made.restoration) {
    // The plain repair, with its own reading and writing; its pass counts
    // the damage where the input was not read whole.
    const int start = made.plainStart;
    const bool counted = made.counted;
    const AsIs asIs = made.asIs;
    const ByteSpread headSpread = out.spread;
    made = {};
    out.choice = AutoChoice::kPlain;
    bool discarded = false;
    if (asIs != AsIs::kYes) {
      out.result = RepairFileIf(
          state, files, inputPath, outputPath, ShareOfBar(report, start, 100),
          [&](const DamageCounts& counts) {
            return asIs == AsIs::kNo || !KeptAsIs(counts, headSpread);
          },
          &discarded, outputOptions);
      if (!counted) out.counts = out.result.damage;
    }
    if (asIs == AsIs::kYes || discarded) {
      // The input as it is, in a copy of its own: after a discarded plain
      // pass, a second reading of the input, which must show what the
      // pass did.
      const DamageCounts seen = out.result.damage;
      out.result = CopyFile(
          files, inputPath, outputPath, ShareOfBar(report, discarded ? 100 : start, 100),
          outputOptions, [&](const DamageCounts& counts) {
            // The head's bare LF is still there, or the counts are the pass's.
            return discarded ? counts == seen
                             : JudgeDamage(counts) == DamageVerdict::kNotDamaged;
          });
      out.counts = out.result.damage;
      out.copyEqualsInput = out.result.ok;
      return out;
    }
    out.copyEqualsInput = out.result.ok && out.counts.crLf == 0;
    return out;
  }
  // Freed, not only emptied (`= {}` would keep its memory) before the
  // copy is written.
  made.damaged = std::vector<std::uint8_t>();

  // The restoration's copy, written through the same skeleton as every job.
  out.choice = AutoChoice::kRestoration;
  RepairResult& result = out.result;
  const std::int64_t size = result.inputSize;
  result = {};
  JobFiles job(files, inputPath, outputPath, result, outputOptions);
  if (!job.Start()) return out;
  // The input changed since it was read (another file under its name, or
  // the same one longer or shorter): what was restored is not it.
  if (!job.ExpectInput(size, made.identity)) return out;
  const std::vector<std::uint8_t>& restored = made.restored;
  const int share = made.share;
  const auto total = static_cast<std::int64_t>(restored.size());
  if (const int error = WriteInChunks(
          files, job.output().handle(), restored.data(), restored.size(),
          [&](std::size_t written) {
            result.outputSize = static_cast<std::int64_t>(written);
            if (report) {
              report(Progress{ProgressPhase::kWriting, result.outputSize, total,
                              share + static_cast<int>(result.outputSize * (100 - share) / total)});
            }
          })) {
    job.Fail(FileOperation::kWriteOutput, error);
    return out;
  }
  if (job.Finish()) out.copyEqualsInput = made.equalsInput;
  return out;
}

PossibleLoss PossibleCrLoss(const AutoRepairResult& result) {
  PossibleLoss loss;
  if (result.choice != AutoChoice::kPlain || !result.result.ok) return loss;
  const DamageCounts& counts = result.counts;
  const StatisticsShow statistics = ReadStatistics(counts, result.spread);
  const bool damaged = counts.crLf > 0 && JudgeDamage(counts) == DamageVerdict::kDamagedMaybeInexact;
  switch (result.reason) {
    case PlainReason::kUndecided: {
      // The format was walked, but nothing showed which conversion it was:
      // the plain repair is exact for one and loses genuine CRs in the other.
      const RestorationSummary& s = result.summary;
      if (!result.restored || s.fellBack) return loss;
      loss.crs = std::max<std::int64_t>(0, s.crsRestored);
      loss.byStatistics =
          s.damage == DamageKind::kLeftAlone && s.evidence == DamageEvidence::kStatistics;
      break;
    }
    case PlainReason::kTooLarge:
    case PlainReason::kOutOfMemory:
    case PlainReason::kWorkBudget:
      // A known format, never walked, or walked only in part.
      if (!damaged) return loss;
      loss.crs = counts.crLf;
      loss.byStatistics = statistics == StatisticsShow::kLeftAlone;
      break;
    case PlainReason::kUnrecognised:
    case PlainReason::kStreamed:
      if (!damaged || !(statistics == StatisticsShow::kLeftAlone || result.spread.LooksBinary())) {
        return loss;
      }
      loss.crs = counts.crLf;
      loss.byStatistics = statistics == StatisticsShow::kLeftAlone;
      break;
    case PlainReason::kSameBytes: {
      // The walk kept no CR, so its copy is the plain repair's: exact only
      // where every choice it made was settled by a check.
      const RestorationSummary& s = result.summary;
      if (!result.restored || !damaged) return loss;
      if (s.fellBack || !s.recognised) {
        // Its structure not found or lost: as good as an unknown format,
        // though one whose head a binary format's restorer recognised.
        if (s.fallbackCause != FallbackCause::kStructure && s.fallbackCause != FallbackCause::kNone) {
          return loss;
        }
        loss.crs = counts.crLf;
        loss.byStatistics = statistics == StatisticsShow::kLeftAlone;
        loss.structureLost = true;
        break;
      }
      if (s.AllCertain()) return loss;
      const std::int64_t guessedPairs = s.Part(kEntropyPairs).guessed;
      loss.crs = guessedPairs > 0 ? std::min(guessedPairs, counts.crLf) : counts.crLf;
      loss.byStatistics =
          s.damage == DamageKind::kLeftAlone && s.evidence == DamageEvidence::kStatistics;
      break;
    }
    default:
      return loss;
  }
  if (loss.crs > 0) loss.reason = result.reason;
  return loss;
}

std::int64_t CrsMaybeLost(const AutoRepairResult& result) { return PossibleCrLoss(result).crs; }

namespace {

// The sentence for CRs the plain repair's copy may lack, or "".
std::string DescribeLoss(const AutoRepairResult& result) {
  const PossibleLoss loss = PossibleCrLoss(result);
  if (loss.crs == 0) return "";
  const std::string statistics =
      "per l'estadística, la conversió va deixar com estaven els CR LF que ja hi havia";
  const std::string taken = "s'ha fet la reparació normal, que n'ha tret " +
                            std::to_string(loss.crs) + " CR" +
                            (loss.byStatistics ? ", i alguns hi eren de l'original"
                                               : " que potser hi eren de l'original");
  switch (loss.reason) {
    case PlainReason::kTooLarge:
      return "l'arxiu és massa gran per reparar-lo seguint-ne el format; " +
             (loss.byStatistics ? statistics + "; " : std::string()) + taken;
    case PlainReason::kOutOfMemory:
      return "no hi havia prou memòria per reparar l'arxiu seguint-ne el format; " +
             (loss.byStatistics ? statistics + "; " : std::string()) + taken;
    case PlainReason::kWorkBudget:
      return "reparar l'arxiu seguint-ne el format demanava més feina de la que es permet per a "
             "un arxiu de la seva mida; " +
             (loss.byStatistics ? statistics + "; " : std::string()) + taken;
    case PlainReason::kUnrecognised:
      return loss.byStatistics
                 ? "no se'n coneix el format, i " + statistics + "; " + taken
                 : "no se'n coneix el format ni s'ha pogut decidir si la conversió va deixar com "
                   "estaven els CR LF que ja hi havia; " + taken;
    case PlainReason::kStreamed:
      return loss.byStatistics
                 ? "s'ha reparat tal com arribava, sense seguir-ne el format, i " + statistics +
                       "; " + taken
                 : "s'ha reparat tal com arribava, sense seguir-ne el format, i no s'ha pogut "
                   "decidir si la conversió va deixar com estaven els CR LF que ja hi havia; " +
                       taken;
    case PlainReason::kSameBytes: {
      if (loss.structureLost) {
        return loss.byStatistics
                   ? "no s'ha pogut seguir l'estructura del format, i " + statistics + "; " + taken
                   : "no s'ha pogut seguir l'estructura del format ni decidir si la conversió va "
                     "deixar com estaven els CR LF que ja hi havia; " + taken;
      }
      const std::string walk =
          result.restorer ? result.restorer->DescribeRestoration(result.summary) : std::string();
      return (walk.empty() ? std::string("seguint-ne el format no s'hi ha tornat cap CR, però "
                                         "alguna part s'ha hagut d'endevinar")
                           : "seguint-ne el format, " + walk) +
             "; la còpia és la de la reparació normal, que n'hi pot haver tret " +
             (loss.crs == 1 ? std::string("1 CR genuí")
                            : "fins a " + std::to_string(loss.crs) + " CR genuïns");
    }
    case PlainReason::kUndecided:
      return (loss.byStatistics
                  ? statistics + ", però l'estructura no ho ha confirmat"
                  : std::string("no s'ha pogut decidir si la conversió va deixar com estaven els "
                                "CR LF que ja hi havia")) +
             "; s'ha fet la reparació normal, que n'hi pot haver tret " +
             std::to_string(loss.crs) + (loss.crs == 1 ? " CR genuí" : " CR genuïns") +
             " (els que la reparació seguint-ne el format hi tornaria)";
    default:
      return "";
  }
}

// The sentence for a bound a walk of the format ran into, where no CR is
// at stake in the copy.
std::string DescribeBound(const AutoRepairResult& result, FallbackCause cause) {
  std::string text;
  switch (cause) {
    case FallbackCause::kTooLarge:
      text = "l'arxiu és massa gran per seguir-ne el format";
      break;
    case FallbackCause::kOutOfMemory:
      text = "no hi havia prou memòria per seguir-ne el format";
      break;
    case FallbackCause::kWorkBudget:
      text = "seguir-ne el format demanava més feina de la que es permet per a un arxiu de la "
             "seva mida";
      break;
    case FallbackCause::kNone:
    case FallbackCause::kStructure:
      return "";
  }
  const DamageCounts& counts = result.counts;
  if (!LooksDamaged(JudgeDamage(counts))) {
    return text + ", i no s'ha pogut comprovar si se n'havien tret CR genuïns";
  }
  if (CountsShowDoubling(counts)) {
    return text + "; per l'estadística, la conversió també va doblar els CR que ja hi eren, i la "
                  "reparació normal és exacta";
  }
  return text;
}

}  // namespace

bool PutCrsBack(const AutoRepairResult& result) {
  return result.choice == AutoChoice::kRestoration && result.restored &&
         result.summary.damage == DamageKind::kCrsRemoved && result.summary.crsPutBack > 0;
}

FallbackNotice NoticeOfFallback(const AutoRepairResult& result) {
  FallbackNotice notice;
  switch (result.reason) {
    case PlainReason::kTooLarge: notice.cause = FallbackCause::kTooLarge; break;
    case PlainReason::kOutOfMemory: notice.cause = FallbackCause::kOutOfMemory; break;
    case PlainReason::kWorkBudget: notice.cause = FallbackCause::kWorkBudget; break;
    default: break;
  }
  if (result.restored) {
    const RestorationSummary& s = result.summary;
    if (notice.cause == FallbackCause::kNone && BoundReason(s) != PlainReason::kNone) {
      notice.cause = s.fallbackCause;
    }
    notice.checksWeakened = s.checksWeakened;
  }
  return notice;
}

namespace {

const char kWeakenedChecks[] =
    "no s'ha pogut carregar el descodificador que fan servir algunes comprovacions del format, "
    "i s'ha reparat amb menys comprovacions: hi ha menys parts segures";

}  // namespace

std::string DescribePlainReason(const AutoRepairResult& result) {
  if (!result.result.ok) return "";
  std::string text = DescribeLoss(result);
  const FallbackNotice notice = NoticeOfFallback(result);
  if (text.empty()) text = DescribeBound(result, notice.cause);
  if (notice.checksWeakened) text += (text.empty() ? "" : "; ") + std::string(kWeakenedChecks);
  return text;
}

std::string DescribeRestorationFallback(const RestorationSummary& summary) {
  std::string text;
  if (BoundReason(summary) != PlainReason::kNone) {
    switch (summary.fallbackCause) {
      case FallbackCause::kTooLarge: text = "l'arxiu és massa gran per seguir-ne el format"; break;
      case FallbackCause::kOutOfMemory:
        text = "no hi havia prou memòria per seguir-ne el format";
        break;
      default:
        text = "seguir-ne el format demanava més feina de la que es permet per a un arxiu de la "
               "seva mida";
        break;
    }
    text += ", i la còpia és la de la reparació normal";
  }
  if (summary.checksWeakened) text += (text.empty() ? "" : "; ") + std::string(kWeakenedChecks);
  return text;
}

std::string DescribeAutomaticRestoration(const AutoRepairResult& result) {
  if (!result.restorer) return "";
  if (!PutCrsBack(result)) return result.restorer->DescribeRestoration(result.summary);
  // The restorer tells the CRs it gave back: here, those put back.
  RestorationSummary putBack = result.summary;
  putBack.crsRestored = putBack.crsPutBack;
  return "se n'havien tret CR genuïns; " + result.restorer->DescribeRestoration(putBack);
}

AutoRepairResult AnalyzeAutomatically(FileApi& files, const RestorerRegistry& registry,
                                      const std::string& inputPath,
                                      const AutoRepairOptions& options) {
  AutoRepairResult out;
  out.result.inputPath = inputPath;
  AutoChoiceMade made = ChooseAutoRepair(files, registry, inputPath, nullptr, options, out);
  if (made.failed) return out;
  out.result.ok = true;
  if (made.restoration) {
    out.choice = AutoChoice::kRestoration;
    out.result.outputSize = static_cast<std::int64_t>(made.restored.size());
    out.copyEqualsInput = made.equalsInput;
  } else {
    out.choice = AutoChoice::kPlain;
    if (!made.counted) {
      // Counted here as the plain repair's pass would.
      const CheckResult check = CheckFile(files, inputPath);
      if (!check.ok) {
        out.result.ok = false;
        out.result.failure = check.failure;
        return out;
      }
      out.counts = check.counts;
    }
    out.result.outputSize = out.counts.bytes - out.counts.crLf;
    out.copyEqualsInput = out.counts.crLf == 0;
    if (made.asIs == AsIs::kYes ||
        (made.asIs == AsIs::kIfUndamaged && KeptAsIs(out.counts, out.spread))) {
      out.result.outputSize = out.counts.bytes;
      out.copyEqualsInput = true;
    }
  }
  return out;
}

}  // namespace quelvara
