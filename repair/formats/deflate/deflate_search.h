// The inflate-guided search for the genuine CRs of one raw deflate stream
// (a gzip member's, a ZIP entry's). Of the stream's CR LF pairs some had
// their CR before the damage and the others did not; the search finds the
// CRs to keep so that the stream inflates without an error, ends where the
// caller's check says it may, and gives the data the caller's CRC-32 and
// size describe.
//
// It inflates with every CR dropped first. A wrong choice (a genuine CR
// dropped, an added one kept) shifts the stream by a byte, which inflate
// refuses soon after in many cases (a bad code, a distance too far back, a
// garbled block header) and otherwise only at the end, where the CRC-32 and
// the size disagree. On a failure the pairs before it are tried one at a
// time from saved inflate states, newest first, each with its CR kept and
// every later one dropped, and the search goes on from the first that
// succeeds; so on, depth first, with one more kept CR allowed per round.
//
// A stored block (raw bytes behind a length) would defeat that: a wrong
// choice inside it shows only at the next block's header, tens of kilobytes
// on. Its length tells instead how many of its pairs kept their CR, where
// just one such count lets the stream go on (the next block's header reads
// right and inflates a little way, or the stream ends as the caller's check
// says); the search then takes the block whole, with that many CRs kept,
// and never chooses among its pairs. Which of them kept one is a guess
// where the count leaves a choice (StreamEnd::crcUnknown).
//
// Bounded: the bytes fed to inflate are capped by an allowance shared by
// every search of one file (a share per input byte plus a constant, set by
// the restorer), at most kCheckpoints inflate states are kept per level
// (spread over the pairs, the states between them made again from the
// nearest one before), and at most kMaxKept CRs are kept per stream.
#ifndef QUELVARA_REPAIR_FORMATS_DEFLATE_DEFLATE_SEARCH_H_
#define QUELVARA_REPAIR_FORMATS_DEFLATE_DEFLATE_SEARCH_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace quelvara::archive {

// The search's limits.
inline constexpr std::size_t kCheckpoints = 64;
inline constexpr int kMaxKept = 8;

// Bytes that may be fed to inflate, all searches of a file together.
class InflateAllowance {
 public:
  explicit InflateAllowance(std::int64_t bytes) : left_(bytes) {}
  void Spend(std::int64_t bytes) { left_ -= bytes; }
  bool Exhausted() const { return left_ < 0; }
  std::int64_t left() const { return left_; }

 private:
  std::int64_t left_;
};

// Where and how a stream ended, for the caller's check.
struct StreamEnd {
  std::size_t end = 0;          // damaged position after the stream's last byte
  std::uint64_t compressed = 0; // restored bytes of the stream
  std::uint32_t crc = 0;        // CRC-32 of the inflated data
  std::uint64_t size = 0;       // bytes inflated
  // Which pairs of a stored block kept their CR is a guess (its length
  // fixed only how many): `crc` tells nothing, and the check takes the
  // stream on its lengths alone.
  bool crcUnknown = false;
};

struct DeflateQuery {
  std::span<const std::uint8_t> bytes;  // the whole damaged input
  std::span<const std::size_t> pairs;   // CR positions of all its pairs, ascending
  std::size_t start = 0;                // where the stream begins
  std::size_t limit = 0;                // no byte of the stream is at or past this
  // Whether the stream may end so; the search goes on past a stream that
  // ends where this says no.
  std::function<bool(const StreamEnd&)> accept;
  // How many CRs a placement may keep: the search tries fewer first.
  int minKept = 0;
  int maxKept = kMaxKept;
};

enum class SearchStatus {
  kFound,      // a placement met the check
  kNotFound,   // none did, within maxKept kept CRs
  kExhausted,  // the allowance ran out first
};

struct DeflateOutcome {
  SearchStatus status = SearchStatus::kNotFound;
  std::vector<std::size_t> kept;  // CR positions kept, ascending (kFound)
  StreamEnd end;                  // how the stream ended (kFound)
  // Not found, but a placement keeping more CRs might be (kNotFound).
  bool deeper = false;
};

// Runs the search, spending from `allowance`.
DeflateOutcome SearchDeflate(const DeflateQuery& query, InflateAllowance& allowance);

}  // namespace quelvara::archive

#endif  // QUELVARA_REPAIR_FORMATS_DEFLATE_DEFLATE_SEARCH_H_
