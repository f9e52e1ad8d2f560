// The JPEG restorer walks the damaged bytes marker by marker.
//
// A marker segment declares its length: for each count g of genuine CRs
// among its pairs the segment ends at one place, and only counts after
// which a marker follows (an SOS header: whose size fits its component
// count) are kept. A unique count with all or none of the pairs genuine
// settles the segment; any other placement is a guess.
//
// The entropy-coded data after an SOS header has no length. Its genuine CRs
// are searched count by count, fewest first: a placement is walked by the
// strict baseline check (baseline_check.h) or, for other kinds of JPEG,
// decoded by libjpeg-turbo (jpeg_read_coefficients, no inverse DCT), and
// rejected when the check or the decoder complains (a warning or an error)
// inside the stretch. Either stops at its first complaint, and the bytes it had read by then
// tell which pairs can be to blame: only pairs before that point are tried
// next, so a wrong placement prunes every placement that shares its start.
// The search is bounded by kMaxDecodes decodes per file and by a work
// budget (bytes fed plus blocks decoded) of kWorkPerByte per input byte
// plus kWorkBase; where it runs out the stretch is reported as guessed. A
// placement with more genuine CRs than the fewest that pass is not looked
// for: a stretch is certain when exactly one placement of that fewest
// count passes and every placement with fewer was rejected.
#include "repair/formats/jpeg/jpeg_restore.h"

#include "repair/plain/crlf.h"
#include "repair/formats/jpeg/baseline_check.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <algorithm>
#include <vector>

extern "C" {
#include <jerror.h>
#include <jpeglib.h>
}

namespace quelvara {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Span = std::span<const std::uint8_t>;

constexpr int kMaxDecodes = 1024;
constexpr std::int64_t kWorkPerByte = 16;
constexpr std::int64_t kWorkBase = std::int64_t{4} << 20;
// Scans beyond this many are not decoded (each decode walks every scan).
constexpr int kMaxScans = 64;
// Placements tried per level of the search are kept to this many states.
constexpr std::size_t kMaxStates = 4096;


// ---- The decoder as an oracle ----

struct Oracle {
  std::int64_t work = 0;  // left
  int decodes = 0;        // left
};

struct DecodeContext {
  jpeg_error_mgr err;
  jpeg_progress_mgr progress;
  std::jmp_buf jump;
  const std::uint8_t* base = nullptr;
  std::size_t from = 0;  // complaints before this offset are let pass
  std::size_t complaintAt = 0;
  bool complained = false;
  bool exhausted = false;
  std::int64_t* work = nullptr;
  std::int64_t blocksPerRow = 0;
};

DecodeContext* ContextOf(j_common_ptr cinfo) {
  return reinterpret_cast<DecodeContext*>(reinterpret_cast<char*>(cinfo->err) - offsetof(DecodeContext, err));
}

std::size_t Consumed(j_common_ptr cinfo, const DecodeContext* c) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  return d->src ? static_cast<std::size_t>(d->src->next_input_byte - c->base) : 0;
}

void OnError(j_common_ptr cinfo) {
  DecodeContext* c = ContextOf(cinfo);
  c->complained = true;
  c->complaintAt = Consumed(cinfo, c);
  std::longjmp(c->jump, 1);
}

void OnMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace messages
  DecodeContext* c = ContextOf(cinfo);
  const std::size_t at = Consumed(cinfo, c);
  if (at < c->from) return;
  c->complained = true;
  c->complaintAt = at;
  std::longjmp(c->jump, 1);
}

void OnProgress(j_common_ptr cinfo) {
  DecodeContext* c = reinterpret_cast<DecodeContext*>(reinterpret_cast<char*>(cinfo->progress) -
                                                      offsetof(DecodeContext, progress));
  *c->work -= c->blocksPerRow;
  if (*c->work < 0) {
    c->exhausted = true;
    std::longjmp(c->jump, 1);
  }
}

enum class Verdict { kClean, kComplaint, kUnavailable };

struct Decoded {
  Verdict verdict = Verdict::kUnavailable;
  std::size_t at = 0;  // where the first complaint at or after `from` came
};

// Plain C flow between setjmp and longjmp: nothing here has a destructor.
Decoded Decode(const Bytes& jpeg, std::size_t from, std::int64_t memoryLimit, Oracle& oracle) {
  Decoded result;
  if (oracle.decodes <= 0 || oracle.work <= 0) return result;
  --oracle.decodes;
  oracle.work -= static_cast<std::int64_t>(jpeg.size());
  jpeg_decompress_struct cinfo;
  DecodeContext ctx;
  ctx.base = jpeg.data();
  ctx.from = from;
  ctx.work = &oracle.work;
  cinfo.err = jpeg_std_error(&ctx.err);
  ctx.err.error_exit = OnError;
  ctx.err.emit_message = OnMessage;
  ctx.progress.progress_monitor = OnProgress;
  if (setjmp(ctx.jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    if (ctx.exhausted) return result;
    result.verdict = ctx.complaintAt >= from ? Verdict::kComplaint : Verdict::kUnavailable;
    result.at = ctx.complaintAt;
    return result;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = static_cast<long>(memoryLimit);
  cinfo.progress = &ctx.progress;
  jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  ctx.blocksPerRow = 1;
  for (int i = 0; i < cinfo.num_components; ++i) {
    ctx.blocksPerRow += static_cast<std::int64_t>(cinfo.image_width / 8 + 1) * cinfo.comp_info[i].h_samp_factor *
                        cinfo.comp_info[i].v_samp_factor;
  }
  jpeg_read_coefficients(&cinfo);
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  result.verdict = Verdict::kClean;
  return result;
}

// ---- The walk ----

struct Reading {
  std::uint8_t bytes[2] = {0, 0};
  std::size_t end = 0;
  std::vector<std::size_t> genuineAt;
};

// Every way to read a 2-byte field at `at`.
std::vector<Reading> ReadLength(Span d, std::size_t at) {
  std::vector<Reading> out;
  std::vector<Reading> partial(1);
  partial[0].end = at;
  for (int filled = 0; filled < 2; ++filled) {
    std::vector<Reading> next;
    for (Reading& r : partial) {
      if (r.end >= d.size()) continue;
      if (IsCrLfAt(d, r.end)) {
        Reading kept = r;
        kept.bytes[filled] = kCR;
        kept.genuineAt.push_back(r.end);
        kept.end = r.end + 1;
        next.push_back(kept);
        r.bytes[filled] = kLF;
        r.end += 2;
        next.push_back(r);
      } else {
        r.bytes[filled] = d[r.end];
        ++r.end;
        next.push_back(r);
      }
    }
    partial.swap(next);
  }
  return partial;
}

class JpegWalk {
 public:
  JpegWalk(Span d, std::int64_t genuineCrs) : d_(d), given_(genuineCrs) {
    for (std::size_t i = 0; i + 1 < d.size(); ++i) {
      if (d[i] == kCR && d[i + 1] == kLF) pairs_.push_back(i);
    }
    oracle_.decodes = kMaxDecodes;
    oracle_.work = kWorkPerByte * static_cast<std::int64_t>(d.size()) + kWorkBase;
    memoryLimit_ = 64 * static_cast<std::int64_t>(d.size()) + (std::int64_t{16} << 20);
    for (std::size_t i = 0; i + 1 < d.size(); ++i) scans_ += d[i] == 0xFF && d[i + 1] == 0xDA;
  }

  PictureRestoration Run();

 private:
  std::size_t FirstPair(std::size_t pos) const {
    return static_cast<std::size_t>(std::lower_bound(pairs_.begin(), pairs_.end(), pos) - pairs_.begin());
  }
  bool Segment(std::size_t& at, std::uint8_t marker);
  void Stretch(std::size_t& at);
  void Emit(std::size_t from, std::size_t to, const std::vector<std::size_t>& genuine);

  Span d_;
  std::int64_t given_;
  std::vector<std::size_t> pairs_;
  Oracle oracle_;
  std::int64_t memoryLimit_ = 0;
  int scans_ = 0;
  PictureRestoration r_;
};

// Appends d_[from, to) with the CRs at `genuine` kept and every other pair's
// CR dropped.
void JpegWalk::Emit(std::size_t from, std::size_t to, const std::vector<std::size_t>& genuine) {
  std::size_t at = from;
  for (std::size_t g : genuine) {
    AppendWithoutPairCrs(d_, at, g, r_.bytes);
    r_.bytes.push_back(kCR);
    at = g + 1;
  }
  AppendWithoutPairCrs(d_, at, to, r_.bytes);
  r_.crsRestored += static_cast<std::int64_t>(genuine.size());
}

// A marker segment at `at` (the FF); false when no count fits.
bool JpegWalk::Segment(std::size_t& at, std::uint8_t marker) {
  struct Fit {
    std::vector<std::size_t> genuine;
    std::size_t end;
    bool allOrNone;
  };
  std::vector<Fit> fits;
  for (const Reading& len : ReadLength(d_, at + 2)) {
    const std::size_t declared = (std::size_t{len.bytes[0]} << 8) | len.bytes[1];
    if (declared < 2) continue;
    const std::size_t L = declared - 2;
    const std::size_t q = len.end;
    const std::size_t k = FirstPair(q);
    for (std::size_t g = 0; g <= L; ++g) {
      const std::size_t need = q + L - g;
      std::size_t lo = 0, hi = pairs_.size() - k;
      while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (pairs_[k + mid] - mid >= need) hi = mid; else lo = mid + 1;
      }
      const std::size_t m = lo;
      if (m < g) break;
      const std::size_t e = need + m;
      if (e > d_.size()) continue;
      bool fitsHere;
      if (marker == 0xDA) {
        // SOS: 1 + 2 * Ns + 3 bytes after the length, Ns the first of them.
        std::size_t ns = q < d_.size() ? d_[q] : 0;
        if (IsCrLfAt(d_, q)) ns = g > 0 ? kCR : kLF;  // the first pair kept or not
        fitsHere = ns >= 1 && ns <= 4 && L == 4 + 2 * ns && e < d_.size();
      } else {
        fitsHere = e < d_.size() && d_[e] == 0xFF;
      }
      if (!fitsHere) continue;
      Fit f;
      f.genuine = len.genuineAt;
      for (std::size_t i = 0; i < g; ++i) f.genuine.push_back(pairs_[k + i]);
      f.end = e;
      f.allOrNone = g == 0 || g == m;
      fits.push_back(std::move(f));
      if (fits.size() > 16) break;
    }
  }
  if (fits.empty()) return false;
  // Fewest genuine CRs first: a doubled damage then reads as it stands.
  std::stable_sort(fits.begin(), fits.end(),
                   [](const Fit& a, const Fit& b) { return a.genuine.size() < b.genuine.size(); });
  const Fit& f = fits.front();
  if (fits.size() == 1 && f.allOrNone) {
    ++r_.unitsCertain;
  } else {
    ++r_.unitsGuessed;
  }
  Emit(at, f.end, f.genuine);
  at = f.end;
  return true;
}

// The entropy-coded data from `at` to the next marker other than RSTn.
void JpegWalk::Stretch(std::size_t& at) {
  const std::size_t s = at;
  std::size_t end = s;
  while (end + 1 < d_.size()) {
    if (d_[end] == 0xFF) {
      const std::uint8_t x = d_[end + 1];
      if (x != 0x00 && x != 0xFF && !(x >= 0xD0 && x <= 0xD7)) break;
    }
    ++end;
  }
  if (end + 1 >= d_.size()) end = d_.size();
  const std::size_t k0 = FirstPair(s);
  std::size_t p = 0;
  while (k0 + p < pairs_.size() && pairs_[k0 + p] < end) ++p;
  const std::size_t* pr = pairs_.data() + k0;
  at = end;
  if (p == 0) {
    ++r_.unitsCertain;
    Emit(s, end, {});
    return;
  }
  // The count is known when this stretch is the last part before EOI.
  std::int64_t wanted = -1;
  if (given_ >= 0 && end + 1 < d_.size() && d_[end] == 0xFF && d_[end + 1] == 0xD9) {
    wanted = given_ - r_.crsRestored;
    if (wanted < 0 || wanted > static_cast<std::int64_t>(p)) wanted = -1;
  }
  if (wanted == 0) {
    ++r_.unitsCertain;
    Emit(s, end, {});
    return;
  }
  const std::size_t prefixSize = r_.bytes.size();
  Bytes rest;
  AppendWithoutPairCrs(d_, end, d_.size(), rest);

  struct State {
    std::vector<std::size_t> chosen;  // indices into pr, ascending
    std::size_t next = 0;             // first undecided index
    std::size_t blame = 0;            // pairs before the complaint
    std::size_t complaintAt = 0;
  };
  // Decodes the stretch with `chosen` kept; fills blame, or returns true
  // when clean within the stretch. `ok` false when the oracle gave out.
  Bytes candidate;
  auto judge = [&](State& st, bool& ok) -> bool {
    candidate.assign(r_.bytes.begin(), r_.bytes.end());
    std::size_t from = s;
    for (std::size_t i : st.chosen) {
      AppendWithoutPairCrs(d_, from, pr[i], candidate);
      candidate.push_back(kCR);
      from = pr[i] + 1;
    }
    AppendWithoutPairCrs(d_, from, end, candidate);
    const std::size_t stretchEnd = candidate.size();
    candidate.insert(candidate.end(), rest.begin(), rest.end());
    Decoded dec;
    const jpeg::CheckResult strict = oracle_.decodes > 0 && oracle_.work > 0
                                         ? jpeg::CheckBaseline(candidate, prefixSize)
                                         : jpeg::CheckResult{};
    if (strict.check != jpeg::Check::kUnsupported) {
      --oracle_.decodes;
      oracle_.work -= static_cast<std::int64_t>(candidate.size());
      dec.verdict = strict.check == jpeg::Check::kClean ? Verdict::kClean : Verdict::kComplaint;
      dec.at = strict.at;
    } else {
      dec = Decode(candidate, prefixSize, memoryLimit_, oracle_);
    }
    if (dec.verdict == Verdict::kUnavailable) {
      ok = false;
      return false;
    }
    ok = true;
    if (dec.verdict == Verdict::kClean || dec.at > stretchEnd + 2) {
      st.blame = p;
      st.complaintAt = SIZE_MAX;
      return true;
    }
    st.complaintAt = dec.at;
    // Pairs whose CR stands before the complaint (output offsets).
    const std::size_t r = dec.at - prefixSize;
    std::size_t blame = 0, chosenBefore = 0, c = 0;
    for (std::size_t i = 0; i < p; ++i) {
      while (c < st.chosen.size() && st.chosen[c] < i) ++c, ++chosenBefore;
      const std::size_t outAt = (pr[i] - s) - (i - chosenBefore);
      if (outAt >= r) break;
      blame = i + 1;
    }
    st.blame = blame;
    return false;
  };

  // Level c holds placements with c genuine CRs; each is judged when made.
  // The search stops one level past the first that passes (or at the
  // given count), so that a second passing count shows as ambiguity.
  bool ok = true;
  bool complete = scans_ <= kMaxScans;
  std::vector<State> level;
  std::vector<State> passing;  // at the first passing level
  std::size_t passingLater = 0;  // at the level after it
  std::size_t firstPassing = SIZE_MAX;
  State best;
  best.complaintAt = 0;
  bool haveBest = false;
  auto consider = [&](State& st, std::size_t c, std::vector<State>& into) {
    const bool clean = judge(st, ok);
    if (!ok) {
      complete = false;
      return;
    }
    if (!haveBest || st.complaintAt > best.complaintAt) {
      best = st;
      haveBest = true;
    }
    const bool counted = wanted < 0 || c == static_cast<std::size_t>(wanted);
    if (clean && counted) {
      if (firstPassing == SIZE_MAX || firstPassing == c) {
        firstPassing = c;
        passing.push_back(st);
      } else {
        ++passingLater;
      }
    }
    if (st.blame > st.next) {
      if (into.size() >= kMaxStates) {
        complete = false;
        return;
      }
      into.push_back(std::move(st));
    }
  };
  // Without a count, settling needs at least every single placement
  // judged: where the budget cannot cover that, the search is not begun.
  const std::int64_t onePass = static_cast<std::int64_t>(d_.size());
  if (wanted < 0 && (static_cast<std::int64_t>(p) + 1 > oracle_.decodes ||
                     (static_cast<std::int64_t>(p) + 1) * onePass > oracle_.work)) {
    complete = false;
  }
  if (complete) {
    State root;
    consider(root, 0, level);
  }
  for (std::size_t c = 0; complete && !level.empty(); ++c) {
    if (firstPassing != SIZE_MAX && c > firstPassing) break;  // the level after it is judged
    if (wanted >= 0 && c >= static_cast<std::size_t>(wanted)) break;
    std::vector<State> next;
    for (const State& st : level) {
      for (std::size_t i = st.next; i < st.blame && complete; ++i) {
        State child;
        child.chosen = st.chosen;
        child.chosen.push_back(i);
        child.next = i + 1;
        consider(child, c + 1, next);
      }
      if (!complete) break;
    }
    level.swap(next);
  }
  std::vector<std::size_t> genuine;
  if (!passing.empty()) {
    for (std::size_t i : passing.front().chosen) genuine.push_back(pr[i]);
  } else if (haveBest) {
    for (std::size_t i : best.chosen) genuine.push_back(pr[i]);
  }
  if (complete && passing.size() == 1 && passingLater == 0) {
    ++r_.unitsCertain;
  } else {
    ++r_.unitsGuessed;
  }
  Emit(s, end, genuine);
}

PictureRestoration JpegWalk::Run() {
  r_.pairs = static_cast<std::int64_t>(pairs_.size());
  r_.recognised = true;
  r_.bytes.reserve(d_.size());
  r_.bytes.push_back(0xFF);
  r_.bytes.push_back(0xD8);
  std::size_t at = 2;
  while (at + 1 < d_.size() && d_[at] == 0xFF) {
    while (at + 2 < d_.size() && d_[at + 1] == 0xFF) {
      r_.bytes.push_back(0xFF);  // fill bytes
      ++at;
    }
    const std::uint8_t marker = d_[at + 1];
    if (marker == 0xD9) {
      Emit(at, at + 2, {});
      at += 2;
      r_.complete = true;
      break;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      Emit(at, at + 2, {});
      at += 2;
      continue;
    }
    if (marker == 0x00 || marker == 0xD8 || !Segment(at, marker)) break;
    if (marker == 0xDA) Stretch(at);
  }
  Emit(at, d_.size(), {});
  // Bytes after the end marker, or after the point where the walk stopped,
  // got the plain repair; their CRs are not counted as restored.
  if (given_ >= 0) r_.matchesGivenCount = r_.crsRestored == given_;
  return r_;
}

}  // namespace

bool LooksLikeJpeg(std::span<const std::uint8_t> head) {
  return head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

PictureRestoration RestoreJpeg(std::span<const std::uint8_t> damaged, std::int64_t genuineCrs) {
  if (!LooksLikeJpeg(damaged)) {
    PictureRestoration result;
    AppendWithoutPairCrs(damaged, 0, damaged.size(), result.bytes);
    return result;
  }
  return JpegWalk(damaged, genuineCrs).Run();
}

}  // namespace quelvara
