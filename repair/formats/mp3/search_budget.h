// The work budget that bounds the MP3 restoration's time: one allowance,
// proportional to the input plus a small constant, from which every kind of
// work is paid at its own rate in steps (a step is about one probe of the
// search): search steps, bytes inflated, decoder calls and decoded frames,
// music CRC combinations, ranked placements and picture bytes handed to
// the picture restorers. Running out throws BudgetExceeded, which the
// restoration's entry turns into the plain repair (and says so).
#ifndef QUELVARA_REPAIR_FORMATS_MP3_SEARCH_BUDGET_H_
#define QUELVARA_REPAIR_FORMATS_MP3_SEARCH_BUDGET_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace quelvara::mp3 {

struct BudgetExceeded : std::runtime_error {
  BudgetExceeded() : std::runtime_error("work budget exceeded") {}
};

enum class Work : std::uint8_t {
  kSearchStep,       // a probe of a search, a state weighed
  kInflatedBytes,    // bytes out of zlib (compressed tag frames)
  kDecoderCalls,     // frame checks put to a decoder
  kDecodedFrames,    // frames decoded to rank placements by their sound
  kCrcCombinations,  // combinations (or, in the joint search, alternatives
                     // times the 65536 CRC values) the music CRC was run on
  kRankedPlacements, // placements ranked by the decoded sound
  kPictureBytes,     // bytes of pictures handed to a picture restorer
  kCount,
};

// What one unit of each kind costs, in steps per `per` units (a step is
// some 5 to 10 ns on the build machine).
struct WorkRate {
  std::int64_t steps;
  std::int64_t per;
};
inline constexpr std::array<WorkRate, static_cast<std::size_t>(Work::kCount)> kWorkRates = {{
    {1, 1},      // search step
    {1, 16},     // inflated bytes: about 0.5 ns a byte
    // A decode costs some 10 us, but its count is bounded by stretch
    // (kMaxOpenChoicesPerStretch) before the budget: the budget's rate
    // only has to stop what the stretches let through.
    {256, 1},    // decoder call
    {256, 1},    // decoded frame
    {1, 16},     // CRC combination step
    {256, 1},    // ranked placement, on top of its frames
    {4, 1},      // picture byte: a picture restorer's own search
}};

class SearchBudget {
 public:
  explicit SearchBudget(std::int64_t limit) : limit_(limit) {}

  // Search steps.
  void Spend(std::int64_t steps = 1) { Charge(Work::kSearchStep, steps); }
  // `amount` units of `kind`, paid at its rate (rounded up).
  void Charge(Work kind, std::int64_t amount) {
    const std::size_t k = static_cast<std::size_t>(kind);
    done_[k] += amount;
    const WorkRate rate = kWorkRates[k];
    used_ += (amount * rate.steps + rate.per - 1) / rate.per;
    if (used_ > limit_) throw BudgetExceeded();
  }
  // Whether `amount` units of `kind` fit in what is left.
  bool Affords(Work kind, std::int64_t amount) const {
    const WorkRate rate = kWorkRates[static_cast<std::size_t>(kind)];
    return amount <= (limit_ - used_) / rate.steps * rate.per;
  }
  std::int64_t used() const { return used_; }
  std::int64_t limit() const { return limit_; }
  // Units of `kind` done so far.
  std::int64_t done(Work kind) const { return done_[static_cast<std::size_t>(kind)]; }

 private:
  std::int64_t limit_;
  std::int64_t used_ = 0;
  std::array<std::int64_t, static_cast<std::size_t>(Work::kCount)> done_{};
};

}  // namespace quelvara::mp3

#endif  // QUELVARA_REPAIR_FORMATS_MP3_SEARCH_BUDGET_H_
