// libFuzzer target for the gzip restorer. The input is restored as it is
// and after each of the two damages. When the input is a sound gzip file
// (zlib inflates every member to its end, CRC-32 and size right, nothing
// after the last), both damages must come back as the input itself, every
// member certain: the search must not give up inside its allowance on
// inputs this small.
#include <zlib.h>

#include <cstddef>
#include <cstdint>

#include "fuzz/archive_fuzz_checks.h"
#include "repair/formats/gzip/gzip_restore.h"

namespace {

using quelvara::fuzzing::Bytes;

bool IsSoundGzip(const Bytes& b) {
  if (b.size() < 18 || b[0] != 0x1F || b[1] != 0x8B || b[2] != 0x08) return false;
  std::size_t at = 0;
  std::uint8_t out[16384];
  while (at < b.size()) {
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
