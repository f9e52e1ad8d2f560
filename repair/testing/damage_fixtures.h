// Test support for the three kinds of damage on real files: MP3s encoded by
// sox and lame, PNGs and JPEGs drawn by ImageMagick, gzip members and ZIP
// archives packed by gzip and zip, FLAC and Ogg Vorbis streams encoded by
// flac and oggenc, each made at test time, and the conversions that
// damage them (CRs doubled, CR LF left alone, the genuine CRs taken out).
#ifndef QUELVARA_REPAIR_TESTING_DAMAGE_FIXTURES_H_
#define QUELVARA_REPAIR_TESTING_DAMAGE_FIXTURES_H_

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "repair/testing/picture_fixtures.h"

namespace quelvara::testing::damage {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// s/\r\n/\n/g: each CR LF loses its CR, as an ASCII-mode transfer leaves it
// (the same bytes as the plain repair gives).
inline Bytes TakeCrsOut(const Bytes& in) { return pictures::PlainRepair(in); }

using pictures::CountCrLf;

// `copy` is `input` with CRs put in, each only before an LF of `input` that
// had no CR before it.
inline bool IsInputPlusCrsBeforeLfs(const Bytes& input, const Bytes& copy) {
  std::size_t o = 0;
  for (std::size_t i = 0; i < input.size(); ++i) {
    const bool bareLf = input[i] == 0x0A && (i == 0 || input[i - 1] != 0x0D);
    if (bareLf && o + 1 < copy.size() && copy[o] == 0x0D && copy[o + 1] == 0x0A) ++o;
    if (o >= copy.size() || copy[o] != input[i]) return false;
    ++o;
  }
  return o == copy.size();
}

// An ID3v2.3 tag with one text frame (TIT2, Latin-1) holding `title`.
inline Bytes Id3v23Tag(const std::string& title) {
  Bytes frame = {'T', 'I', 'T', '2'};
  const std::uint32_t body = static_cast<std::uint32_t>(title.size() + 1);
  for (int shift : {24, 16, 8, 0}) frame.push_back(static_cast<std::uint8_t>(body >> shift));
  frame.insert(frame.end(), {0, 0, 0});
  frame.insert(frame.end(), title.begin(), title.end());
  Bytes tag = {'I', 'D', '3', 3, 0, 0};
  const auto size = static_cast<std::uint32_t>(frame.size());
  for (int shift : {21, 14, 7, 0}) tag.push_back(static_cast<std::uint8_t>((size >> shift) & 0x7F));
  tag.insert(tag.end(), frame.begin(), frame.end());
  return tag;
}

// Sets an ID3v2 tag's declared size to its own plus `delta`.
inline void ShiftId3v2Size(Bytes& mp3, int delta) {
  std::uint32_t size = 0;
  for (int i = 6; i < 10; ++i) size = size << 7 | mp3[i];
  size = static_cast<std::uint32_t>(static_cast<int>(size) + delta);
  for (int i = 0; i < 4; ++i) mp3[6 + i] = static_cast<std::uint8_t>((size >> (21 - 7 * i)) & 0x7F);
}

// `seconds` of white noise (sox, deterministic) encoded by lame with
// `options`; empty when a tool failed.
inline Bytes LameMp3(const fs::path& dir, const std::string& seconds,
                     const std::vector<std::string>& options) {
  const fs::path wav = dir / "noise.wav", mp3 = dir / "noise.mp3";
  if (!pictures::RunTool({"sox", "-R", "-n", "-r", "44100", "-c", "2", wav.string(), "synth",
                          seconds, "whitenoise", "vol", "0.5"})) {
    return {};
  }
  std::vector<std::string> lame = {"lame", "--quiet"};
  lame.insert(lame.end(), options.begin(), options.end());
  lame.insert(lame.end(), {wav.string(), mp3.string()});
  if (!pictures::RunTool(lame)) return {};
  return pictures::ReadBytes(mp3);
}

// A picture drawn by ImageMagick's convert with `arguments`, into a file of
// extension `extension` ("png", "jpg"); empty when convert failed.
inline Bytes ConvertPicture(const fs::path& dir, const std::vector<std::string>& arguments,
                            const std::string& extension) {
  const fs::path out = dir / ("picture." + extension);
  std::vector<std::string> argv = {"convert"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  argv.push_back(out.string());
  if (!pictures::RunTool(argv)) return {};
  return pictures::ReadBytes(out);
}

// `size` bytes from a fixed generator seeded with `seed`: about one LF in
// 256, and a CR LF now and then.
inline Bytes NoiseBytes(std::uint32_t seed, std::size_t size) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng() >> 24);
  return out;
}

// The gzip member (gzip -n -9) of the first NoiseBytes(seed, size), for a
// seed from 1 on, that holds between `fewest` and `most` CR LF pairs;
// empty when gzip failed or no seed below 1000 gave one.
inline Bytes GzipOfNoise(const fs::path& dir, std::size_t size, std::size_t fewest,
                         std::size_t most) {
  const fs::path in = dir / "noise.bin", out = dir / "noise.bin.gz";
  for (std::uint32_t seed = 1; seed < 1000; ++seed) {
    pictures::WriteBytes(in, NoiseBytes(seed, size));
    fs::remove(out);
    if (!pictures::RunTool({"gzip", "-n", "-9", "-k", in.string()})) return {};
    Bytes gz = pictures::ReadBytes(out);
    const std::size_t pairs = CountCrLf(gz);
    if (pairs >= fewest && pairs <= most) return gz;
  }
  return {};
}

// A ZIP archive (zip -X) with `stored` kept as it is (zip -0) and a text of
// LF lines deflated (zip -9) after it; empty when zip failed.
inline Bytes ZipStoredAndDeflated(const fs::path& dir, const std::string& stored) {
  const fs::path content = dir / "zip-content", out = dir / "archive.zip";
  fs::create_directories(content);
  pictures::WriteBytes(content / "stored.txt", Bytes(stored.begin(), stored.end()));
  std::string lines;
  for (int i = 0; i < 80; ++i) lines += "línia " + std::to_string(i * 37 % 101) + " de text\n";
  pictures::WriteBytes(content / "deflated.txt", Bytes(lines.begin(), lines.end()));
  fs::remove(out);
  if (!pictures::RunTool({"zip", "-q", "-X", "-j", "-0", out.string(),
                          (content / "stored.txt").string()}) ||
      !pictures::RunTool({"zip", "-q", "-X", "-j", "-9", out.string(),
                          (content / "deflated.txt").string()})) {
    return {};
  }
  return pictures::ReadBytes(out);
}

// `seconds` of white noise (sox, deterministic, 16-bit) in `channels`
// channels at `volume`, written as `wav`; false when sox failed.
inline bool NoiseWav(const fs::path& wav, const std::string& seconds, const std::string& channels,
                     const std::string& volume = "0.5") {
  return pictures::RunTool({"sox", "-R", "-n", "-r", "44100", "-c", channels, "-b", "16",
                            wav.string(), "synth", seconds, "whitenoise", "vol", volume});
}

// `seconds` of mono noise at `volume` encoded by flac; empty when a tool
// failed.
inline Bytes FlacOfNoise(const fs::path& dir, const std::string& seconds,
                         const std::string& volume = "0.5") {
  const fs::path wav = dir / "flac-noise.wav", flac = dir / "noise.flac";
  if (!NoiseWav(wav, seconds, "1", volume) ||
      !pictures::RunTool({"flac", "-s", "-f", wav.string(), "-o", flac.string()})) {
    return {};
  }
  return pictures::ReadBytes(flac);
}

// `seconds` of stereo noise encoded by oggenc as Vorbis, with the comments
// `comments` ("NAME=value"); empty when a tool failed.
inline Bytes VorbisOfNoise(const fs::path& dir, const std::string& seconds,
                           const std::vector<std::string>& comments) {
  const fs::path wav = dir / "vorbis-noise.wav", ogg = dir / "noise.ogg";
  if (!NoiseWav(wav, seconds, "2")) return {};
  std::vector<std::string> argv = {"oggenc", "-Q", "-q", "3"};
  for (const std::string& c : comments) argv.insert(argv.end(), {"-c", c});
  argv.insert(argv.end(), {wav.string(), "-o", ogg.string()});
  if (!pictures::RunTool(argv)) return {};
  return pictures::ReadBytes(ogg);
}

}  // namespace quelvara::testing::damage

#endif  // QUELVARA_REPAIR_TESTING_DAMAGE_FIXTURES_H_
