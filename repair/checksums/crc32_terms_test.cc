// The CRC-32 algebra against zlib's crc32 of the changed bytes: what the
// terms predict for a message with a byte put in or taken out at a position
// must be the CRC-32 of that message.
#include "repair/checksums/crc32_terms.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace quelvara::checksums {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t ZlibCrc(const Bytes& b) {
  return static_cast<std::uint32_t>(crc32_z(0, b.data(), b.size()));
}

Bytes RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes b(size);
  for (auto& x : b) x = static_cast<std::uint8_t>(random());
  return b;
}

// The CRC-32 of a + middle + b from the terms of its three parts.
std::uint32_t PredictedCrc(const Bytes& a, const Bytes& middle, const Bytes& b) {
  const std::uint32_t term = ShiftTerm(LinearCrc32(a.data(), a.size()), middle.size() + b.size()) ^
                             ShiftTerm(LinearCrc32(middle.data(), middle.size()), b.size()) ^
                             LinearCrc32(b.data(), b.size());
  return term ^ ZerosCrc32(a.size() + middle.size() + b.size());
}

struct Change {
  std::size_t size;      // of the message before the change
  std::size_t position;  // where the byte goes in or comes out
  int inserted;          // the byte put in, or -1 to take the one there out
};

TEST(Crc32TermsTest, PredictsTheCrcAfterAByteIsInsertedOrRemoved) {
  const std::vector<Change> changes = {
      {0, 0, 0x0D},    {1, 0, 0x0D},     {1, 1, 0x0D},       {1, 0, -1},       {2, 1, 0x00},
      {100, 0, 0x0D},  {100, 50, 0x0D},  {100, 100, 0x0D},   {100, 0, -1},     {100, 99, -1},
      {100, 37, -1},   {4096, 4095, 0xFF}, {4096, 1, -1},    {70000, 65536, 0x0D},
      {70000, 3, -1},  {257, 128, 0x80},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE("size " + std::to_string(c.size) + " at " + std::to_string(c.position) + " byte " +
                 std::to_string(c.inserted));
    const Bytes message = RandomBytes(c.size, static_cast<unsigned>(c.size * 31 + c.position));
    const Bytes before(message.begin(), message.begin() + c.position);
    Bytes changed = before;
    Bytes middle;
    Bytes after;
    if (c.inserted >= 0) {
      middle.push_back(static_cast<std::uint8_t>(c.inserted));
      after.assign(message.begin() + c.position, message.end());
    } else {
      after.assign(message.begin() + c.position + 1, message.end());
    }
    changed.insert(changed.end(), middle.begin(), middle.end());
    changed.insert(changed.end(), after.begin(), after.end());
    EXPECT_EQ(PredictedCrc(before, middle, after), ZlibCrc(changed));
    // The message as it stood, from the same terms.
    EXPECT_EQ(PredictedCrc(before, {}, Bytes(message.begin() + c.position, message.end())), ZlibCrc(message));
  }
}

TEST(Crc32TermsTest, PowersAndShiftsAgreeWithEachOther) {
  const std::vector<std::uint64_t> sizes = {0, 1, 2, 7, 64, 1000, 65537, std::uint64_t{1} << 33};
  for (const std::uint64_t a : sizes) {
    SCOPED_TRACE(a);
    const std::uint32_t term = 0x12345678u ^ static_cast<std::uint32_t>(a * 2654435761u);
    EXPECT_EQ(MultiplyTerms(kUnitTerm, term), term);
    EXPECT_EQ(MultiplyTerms(term, kUnitTerm), term);
    EXPECT_EQ(ShiftTermOneByte(ShiftTerm(term, a)), ShiftTerm(term, a + 1));
    for (const std::uint64_t b : {std::uint64_t{0}, std::uint64_t{3}, std::uint64_t{4096}}) {
      EXPECT_EQ(MultiplyTerms(BytePowerTerm(a), BytePowerTerm(b)), BytePowerTerm(a + b));
      EXPECT_EQ(ShiftTerm(ShiftTerm(term, a), b), ShiftTerm(term, a + b));
    }
  }
}

TEST(Crc32TermsTest, ZerosCrcIsTheCrcOfZeroBytes) {
  for (const std::size_t size : {0u, 1u, 4u, 13u, 1024u, 100000u}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(ZerosCrc32(size), ZlibCrc(Bytes(size, 0)));
    // A message's CRC is its linear term and that constant.
    const Bytes message = RandomBytes(size, static_cast<unsigned>(size));
    EXPECT_EQ(LinearCrc32(message.data(), message.size()) ^ ZerosCrc32(size), ZlibCrc(message));
  }
}

}  // namespace
}  // namespace quelvara::checksums
