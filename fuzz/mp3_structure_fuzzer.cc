// Structure-aware libFuzzer target for the MP3 restoration. The fuzzer's
// bytes do not become the file: they drive a builder that puts together an
// MP3 from real frames (taken at start-up from the files of
// fuzz/mp3_corpus, one stream per file) and tags around them: an ID3v2.2,
// 2.3 or 2.4 tag with text frames, covers (JPEG and PNG, in APIC or PIC),
// compressed frames whose declared size is right, wrong or huge, and
// chapters holding frames of their own; an APEv2 tag with text and a
// binary cover item; an ID3v1 tag. Line ends are sown into texts, covers
// and audio. The file is then damaged (left alone, doubled, or not at all)
// and mutated at a few places, and restored with the real checks or with
// hooks that decide from a hash. Checks, on every run: the copy is the
// input less some CRs that stood before an LF; the counts add up; a
// fallback says why and gives the plain repair, as doubled damage does.
#include <fuzzer/FuzzedDataProvider.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "repair/formats/jpeg/jpeg_restore.h"
#include "repair/formats/mp3/audio_hooks.h"
#include "repair/formats/mp3/mp3_restoration.h"
#include "repair/formats/mp3/mpeg_header.h"
#include "repair/formats/png/png_restore.h"
#include "repair/testing/picture_fixtures.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using quelvara::testing::pictures::IsInputLessSomeCrs;
using quelvara::testing::pictures::PlainRepair;
constexpr std::uint8_t kCR = 0x0D;
constexpr std::uint8_t kLF = 0x0A;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "mp3 structure: %s\n", what);
    std::abort();
  }
}

// The frames of one stream of a corpus file, each as it stands.
using Stream = std::vector<Bytes>;

std::vector<Stream> LoadStreams() {
  std::vector<Stream> streams;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator(QUELVARA_MP3_CORPUS_DIR, error)) {
    std::ifstream in(entry.path(), std::ios::binary);
    Bytes file{std::istreambuf_iterator<char>(in), {}};
    // Only the corpus's undamaged files (mode byte 0).
    if (file.size() < 2 || file[0] != 0) continue;
    file.erase(file.begin());
    Stream stream;
    for (std::size_t pos = 0; pos + 4 <= file.size() && stream.size() < 64;) {
      const auto h = quelvara::mp3::ParseFrameHeader(file.data() + pos, file.size() - pos);
      if (!h || h->frameLength <= 4 || pos + static_cast<std::size_t>(h->frameLength) > file.size()) {
        if (!stream.empty()) break;
        ++pos;
        continue;
      }
      const std::size_t end = pos + static_cast<std::size_t>(h->frameLength);
      stream.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(pos),
                          file.begin() + static_cast<std::ptrdiff_t>(end));
      pos = end;
    }
    if (stream.size() >= 2) streams.push_back(std::move(stream));
  }
  return streams;
}

const std::vector<Stream>& Streams() {
  static const std::vector<Stream> streams = LoadStreams();
  return streams;
}

void Put(Bytes& to, const Bytes& b) { to.insert(to.end(), b.begin(), b.end()); }
void Put(Bytes& to, const std::string& s) { to.insert(to.end(), s.begin(), s.end()); }
void Be(Bytes& to, std::uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i) to.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void Le32(Bytes& to, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) to.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void Syncsafe(Bytes& to, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) to.push_back(static_cast<std::uint8_t>((v >> (7 * i)) & 0x7F));
}

// Bytes with line ends among them: CR LF, bare LF, lone CR.
Bytes Text(FuzzedDataProvider& fdp, std::size_t most) {
  Bytes text;
  const std::size_t n = fdp.ConsumeIntegralInRange<std::size_t>(0, most);
  for (std::size_t i = 0; i < n && fdp.remaining_bytes() > 0; ++i) {
    switch (fdp.ConsumeIntegralInRange(0, 7)) {
      case 0: text.insert(text.end(), {kCR, kLF}); break;
      case 1: text.push_back(kLF); break;
      case 2: text.push_back(kCR); break;
      default: text.push_back(static_cast<std::uint8_t>('a' + fdp.ConsumeIntegralInRange(0, 25)));
    }
  }
  return text;
}

// A picture that begins as a JPEG or a PNG does, then bytes with line ends.
Bytes Cover(FuzzedDataProvider& fdp) {
  Bytes cover = fdp.ConsumeBool() ? Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F'}
                                  : Bytes{0x89, 'P', 'N', 'G', kCR, kLF, 0x1A, kLF};
  Put(cover, Text(fdp, 200));
  if (cover[0] == 0xFF) cover.insert(cover.end(), {0xFF, 0xD9});
  return cover;
}

Bytes FrameHeader(int major, const std::string& id, std::size_t size, std::uint8_t format) {
  Bytes f(id.begin(), id.end());
  if (major == 2) {
    Be(f, static_cast<std::uint32_t>(size), 3);
    return f;
  }
  if (major == 4) Syncsafe(f, static_cast<std::uint32_t>(size));
  else Be(f, static_cast<std::uint32_t>(size), 4);
  f.push_back(0);
  f.push_back(format);
  return f;
}

Bytes TagFrame(FuzzedDataProvider& fdp, int major, int depth) {
  const int kind = fdp.ConsumeIntegralInRange(0, depth > 0 ? 2 : 3);
  Bytes body, frame;
  if (kind == 0) {  // text
    body.push_back(0);
    Put(body, Text(fdp, 40));
    frame = FrameHeader(major, major == 2 ? "TT2" : "TIT2", body.size(), 0);
  } else if (kind == 1) {  // cover
    const Bytes cover = Cover(fdp);
    body.push_back(0);
    if (major == 2) {
      Put(body, std::string(cover[0] == 0xFF ? "JPG" : "PNG"));
    } else {
      Put(body, std::string(cover[0] == 0xFF ? "image/jpeg" : "image/png"));
      body.push_back(0);
    }
    body.push_back(3);
    Put(body, Text(fdp, 6));
    body.push_back(0);
    Put(body, cover);
    frame = FrameHeader(major, major == 2 ? "PIC" : "APIC", body.size(), 0);
  } else if (kind == 2 && major > 2) {  // compressed, its size right, wrong or huge
    const Bytes plain = Text(fdp, 120);
    uLongf length = compressBound(plain.size());
    Bytes z(length);
    compress2(z.data(), &length, plain.data(), plain.size(), 9);
    z.resize(length);
    std::uint32_t declared = static_cast<std::uint32_t>(plain.size());
    switch (fdp.ConsumeIntegralInRange(0, 2)) {
      case 1: declared += fdp.ConsumeIntegralInRange<std::uint32_t>(1, 3); break;
      case 2: declared = fdp.ConsumeIntegralInRange<std::uint32_t>(1u << 20, 0x0FFFFFFF); break;
      default: break;
    }
    Put(body, Text(fdp, 2));  // a stray LF between the size and the stream, or not
    Bytes sized;
    if (major == 4) Syncsafe(sized, declared);
    else Be(sized, declared, 4);
    body.insert(body.begin(), sized.begin(), sized.end());
    Put(body, z);
    frame = FrameHeader(major, "PRIV", body.size(), major == 3 ? 0x80 : 0x09);
  } else if (major > 2) {  // a chapter of frames
    Put(body, std::string("ch"));
    body.push_back(0);
    for (int i = 0; i < 16; ++i) body.push_back(static_cast<std::uint8_t>(i == 3 ? kLF : 0));
    const int inner = fdp.ConsumeIntegralInRange(0, 3);
    for (int i = 0; i < inner; ++i) Put(body, TagFrame(fdp, major, depth + 1));
    frame = FrameHeader(major, "CHAP", body.size(), 0);
  } else {
    body.push_back(0);
    Put(body, Text(fdp, 10));
    frame = FrameHeader(major, "COM", body.size(), 0);
  }
  Put(frame, body);
  return frame;
}

Bytes Id3v2(FuzzedDataProvider& fdp) {
  const int major = fdp.ConsumeIntegralInRange(2, 4);
  Bytes frames;
  const int count = fdp.ConsumeIntegralInRange(0, 5);
  for (int i = 0; i < count; ++i) Put(frames, TagFrame(fdp, major, 0));
  frames.insert(frames.end(), fdp.ConsumeIntegralInRange<std::size_t>(0, 16), 0);
  Bytes tag = {'I', 'D', '3', static_cast<std::uint8_t>(major), 0, 0};
  Syncsafe(tag, static_cast<std::uint32_t>(frames.size()));
  Put(tag, frames);
  return tag;
}

Bytes Ape(FuzzedDataProvider& fdp) {
  Bytes items;
  const int count = fdp.ConsumeIntegralInRange(1, 3);
  for (int i = 0; i < count; ++i) {
    const bool cover = fdp.ConsumeBool();
    Bytes value;
    if (cover) {
      Put(value, std::string("c.jpg"));
      value.push_back(0);
      Put(value, Cover(fdp));
    } else {
      value = Text(fdp, 30);
    }
    Le32(items, static_cast<std::uint32_t>(value.size()));
    Le32(items, cover ? 2 : 0);
    Put(items, std::string(cover ? "Cover Art (Front)" : "Title"));
    items.push_back(0);
    Put(items, value);
  }
  const bool header = fdp.ConsumeBool();
  auto block = [&](bool isHeader) {
    Bytes b;
    Put(b, std::string("APETAGEX"));
    Le32(b, 2000);
    Le32(b, static_cast<std::uint32_t>(items.size() + 32));
    Le32(b, static_cast<std::uint32_t>(count));
    Le32(b, (header ? 0x80000000u : 0u) | (isHeader ? 0x20000000u : 0u));
    b.insert(b.end(), 8, 0);
    return b;
  };
  Bytes tag = header ? block(true) : Bytes{};
  Put(tag, items);
  Put(tag, block(false));
  return tag;
}

Bytes Build(FuzzedDataProvider& fdp) {
  Bytes file;
  if (fdp.ConsumeBool()) Put(file, Id3v2(fdp));
  const auto& streams = Streams();
  if (!streams.empty()) {
    const Stream& stream = streams[fdp.ConsumeIntegralInRange<std::size_t>(0, streams.size() - 1)];
    const std::size_t frames = fdp.ConsumeIntegralInRange<std::size_t>(0, 24);
    for (std::size_t i = 0; i < frames; ++i) {
      Bytes frame = stream[i % stream.size()];
      // Line ends sown into the frame's audio.
      const int sown = fdp.ConsumeIntegralInRange(0, 2);
      for (int k = 0; k < sown && frame.size() > 8; ++k) {
        const std::size_t at = fdp.ConsumeIntegralInRange<std::size_t>(6, frame.size() - 2);
        if (fdp.ConsumeBool()) frame[at] = kCR;
        frame[at + 1] = kLF;
      }
      Put(file, frame);
    }
  }
  if (fdp.ConsumeBool()) Put(file, Ape(fdp));
  if (fdp.ConsumeBool()) {
    Bytes v1 = {'T', 'A', 'G'};
    Put(v1, Text(fdp, 30));
    v1.resize(128, 0);
    Put(file, v1);
  }
  return file;
}

Bytes Damage(const Bytes& in, int kind) {
  Bytes out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == kLF && (kind == 2 || (kind == 1 && !(i > 0 && in[i - 1] == kCR)))) {
      out.push_back(kCR);
    }
    out.push_back(in[i]);
  }
  return out;
}

std::uint32_t Hash(const std::uint8_t* b, std::size_t n) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 16777619u;
  return h;
}

quelvara::FrameCheck HashLayer12(const std::uint8_t* frame, std::size_t size) {
  return static_cast<quelvara::FrameCheck>(Hash(frame, size) % 3);
}
quelvara::FrameCheck HashLayer3(const std::uint8_t* frame, std::size_t size, const std::uint8_t*,
                                std::size_t) {
  return static_cast<quelvara::FrameCheck>(Hash(frame, size) % 3);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fdp(data, size);
  const int damage = fdp.ConsumeIntegralInRange(0, 2);
  const bool realChecks = fdp.ConsumeBool();
  Bytes file = Damage(Build(fdp), damage);
  // Mutations after the damage: a byte changed, put in or taken out.
  const int mutations = fdp.ConsumeIntegralInRange(0, 3);
  for (int m = 0; m < mutations && !file.empty(); ++m) {
    const std::size_t at = fdp.ConsumeIntegralInRange<std::size_t>(0, file.size() - 1);
    const std::uint8_t value = fdp.ConsumeIntegral<std::uint8_t>();
    switch (fdp.ConsumeIntegralInRange(0, 2)) {
      case 0: file[at] = value; break;
      case 1: file.insert(file.begin() + static_cast<std::ptrdiff_t>(at), value); break;
      default: file.erase(file.begin() + static_cast<std::ptrdiff_t>(at)); break;
    }
  }
  quelvara::Mp3RestoreHooks hooks;
  if (realChecks) {
    hooks = quelvara::Mp3AudioHooks();
  } else {
    hooks.layer12 = HashLayer12;
    hooks.layer3 = HashLayer3;
  }
  hooks.png = quelvara::RestorePng;
  hooks.jpeg = quelvara::RestoreJpeg;
  quelvara::RestorationSummary s;
  quelvara::mp3::Mp3Details d;
  const Bytes out = quelvara::RestoreMp3(file, hooks, &s, &d);
  Check(IsInputLessSomeCrs(file, out), "output is not the input less some CRs before an LF");
  for (const quelvara::SummaryPart& part : s.parts) {
    const quelvara::PartTally& t = part.tally;
    Check(t.count == t.certain + t.guessed && t.guessed >= 0 && t.certain >= 0, "tally");
  }
  Check(s.outputSize == static_cast<std::int64_t>(out.size()), "output size");
  Check(s.crsRestored == s.outputSize - s.plainSize, "CRs given back");
  Check(s.crsRestored >= 0 && s.crsRestored <= s.pairs, "CRs given back within the pairs");
  Check(s.fellBack == (s.fallbackCause != quelvara::FallbackCause::kNone), "fallback said");
  if (s.fellBack || s.damage == quelvara::DamageKind::kDoubled) {
    Check(out == PlainRepair(file), "fallback or doubled damage is not the plain repair");
  }
  if (s.pairs == 0) Check(out == file && s.AllCertain(), "an input without pairs changed");
  return 0;
}
