// Test support for the archive restorers: content whose bytes hold CR LF
// and lone LF (text lines of both kinds, random bytes), written to files
// for Debian's archivers to pack.
#ifndef QUELVARA_REPAIR_FORMATS_DEFLATE_ARCHIVE_FIXTURES_TEST_H_
#define QUELVARA_REPAIR_FORMATS_DEFLATE_ARCHIVE_FIXTURES_TEST_H_

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace quelvara::testing::archives {

using Bytes = std::vector<std::uint8_t>;

// `lines` text lines, a third ending in CR LF and the rest in LF.
inline Bytes TextLines(std::uint32_t seed, std::size_t lines) {
  std::mt19937 rng(seed);
  static const char* kWords[] = {"arxiu", "línia", "text", "dades", "prova", "CRC", "membre", "entrada"};
  Bytes out;
  for (std::size_t i = 0; i < lines; ++i) {
    std::string line;
    for (int w = 0; w < 6; ++w) line += std::string(kWords[rng() % 8]) + " " + std::to_string(rng() % 97) + " ";
    out.insert(out.end(), line.begin(), line.end());
    if (rng() % 3 == 0) out.push_back(0x0D);
    out.push_back(0x0A);
  }
  return out;
}

// `size` random bytes (about one LF in 256, and CR LF now and then).
inline Bytes RandomBytes(std::uint32_t seed, std::size_t size) {
  std::mt19937 rng(seed * 7919u + 1);
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// Lines, then random bytes, then lines: both kinds of content in one file.
inline Bytes Mixed(std::uint32_t seed, std::size_t lines, std::size_t random) {
  Bytes out = TextLines(seed, lines);
  const Bytes r = RandomBytes(seed, random);
  out.insert(out.end(), r.begin(), r.end());
  const Bytes more = TextLines(seed + 1000, lines / 2);
  out.insert(out.end(), more.begin(), more.end());
  return out;
}

}  // namespace quelvara::testing::archives

#endif  // QUELVARA_REPAIR_FORMATS_DEFLATE_ARCHIVE_FIXTURES_TEST_H_
