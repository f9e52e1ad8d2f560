// The probe budget that bounds the MP3 restoration's time: every step of a
// search spends from it, and running out throws BudgetExceeded, which the
// restoration's entry turns into the plain repair.
#ifndef QUELVARA_REPAIR_FORMATS_MP3_SEARCH_BUDGET_H_
#define QUELVARA_REPAIR_FORMATS_MP3_SEARCH_BUDGET_H_

#include <cstdint>
#include <stdexcept>

namespace quelvara::mp3 {

struct BudgetExceeded : std::runtime_error {
  BudgetExceeded() : std::runtime_error("search budget exceeded") {}
};

class SearchBudget {
 public:
  explicit SearchBudget(std::int64_t limit) : limit_(limit) {}
  void Spend(std::int64_t steps = 1) {
    used_ += steps;
    if (used_ > limit_) throw BudgetExceeded();
  }
  std::int64_t used() const { return used_; }

 private:
  std::int64_t limit_;
  std::int64_t used_ = 0;
};

}  // namespace quelvara::mp3

#endif  // QUELVARA_REPAIR_FORMATS_MP3_SEARCH_BUDGET_H_
