// libFuzzer target for the gzip restorer. The input is restored as it is
// and after each of the two damages. When the input is a sound gzip file
// (zlib inflates every member to its end, CRC-32 and size right, nothing
// after the last), both damages must come back as the input itself, every
// member certain: the search must not give up inside its allowance on
// inputs this small. Only where every member's header is settled: an LF in
// a header's fixed fields, extra field, name or comment, with no header
// CRC-16, may have had a CR before it or not, and nothing tells which (the
// member's CRC-32 covers only its data), so that member is rightly guessed.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz/archive_fuzz_checks.h"
#include "repair/formats/gzip/gzip_restore.h"

namespace {

using quelvara::fuzzing::Bytes;

// Whether the header of the member at `at` holds an LF no check settles.
bool HeaderHasUnsettledLf(const Bytes& b, std::size_t at) {
  if (at + 10 > b.size()) return false;
  const std::uint8_t flags = b[at + 3];
  if (flags & 0x02) return false;  // FHCRC: the header's CRC-16 settles it
  std::size_t end = at + 10;
  if ((flags & 0x04) && end + 2 <= b.size()) end += 2 + (b[end] | (b[end + 1] << 8));
  for (const std::uint8_t field : {0x08, 0x10}) {  // FNAME, FCOMMENT
    if (!(flags & field)) continue;
    while (end < b.size() && b[end] != 0) ++end;
    ++end;
  }
  end = std::min(end, b.size());
  return std::find(b.begin() + static_cast<std::ptrdiff_t>(at),
                   b.begin() + static_cast<std::ptrdiff_t>(end), 0x0A) !=
         b.begin() + static_cast<std::ptrdiff_t>(end);
}

// A sound gzip file whose members' headers are all settled.
bool IsSoundGzip(const Bytes& b) {
  if (b.size() < 18 || b[0] != 0x1F || b[1] != 0x8B || b[2] != 0x08) return false;
  std::size_t at = 0;
  std::uint8_t out[16384];
  while (at < b.size()) {
    if (HeaderHasUnsettledLf(b, at)) return false;
    z_stream z{};
    if (inflateInit2(&z, 16 + 15) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(b.data() + at);
    z.avail_in = static_cast<uInt>(b.size() - at);
    int rc = Z_OK;
    while (rc == Z_OK) {
      z.next_out = out;
      z.avail_out = sizeof out;
      rc = inflate(&z, Z_NO_FLUSH);
      if (rc == Z_BUF_ERROR && z.avail_out != 0) break;
      if (rc == Z_BUF_ERROR) rc = Z_OK;
    }
    const std::size_t used = b.size() - at - z.avail_in;
    inflateEnd(&z);
    if (rc != Z_STREAM_END) return false;
    at += used;
    if (at < b.size() && (b.size() - at < 3 || b[at] != 0x1F || b[at + 1] != 0x8B || b[at + 2] != 0x08)) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quelvara;
  const Bytes input(data, data + size);
  fuzzing::CheckEveryArchiveDamage(input, [](const Bytes& b, RestorationSummary* s) { return RestoreGzip(b, s); });
  if (IsSoundGzip(input) && testing::pictures::CountCrLf(input) <= 2) {
    for (const Bytes& damaged :
         {testing::pictures::DamageLeavingCrLf(input), testing::pictures::DamageDoubling(input)}) {
      RestorationSummary s;
      const Bytes copy = RestoreGzip(damaged, &s);
      CHECK(copy == input);
      CHECK(s.AllCertain());
    }
  }
  return 0;
}
