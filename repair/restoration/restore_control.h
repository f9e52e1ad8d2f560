// What a restoration in memory hears from whoever runs it on the same
// thread: where to report how far its walk has got (so the bar moves during
// the analysis) and whether to stop (a close, Ctrl-C, SIGTERM).
//
// The runner opens a RestoreControlScope around Restorer::Restore(); the
// restorers call RestoreProgress() at the natural steps of their top-level
// walk (a frame, a chunk, an entry, a page) and RestoreCheckpoint() inside
// long searches, including nested ones (a picture inside a tag), which must
// not report progress of their own. Without a scope both do nothing, so a
// restorer runs the same in tests and fuzzers.
#ifndef QUELVARA_REPAIR_RESTORATION_RESTORE_CONTROL_H_
#define QUELVARA_REPAIR_RESTORATION_RESTORE_CONTROL_H_

#include <cstdint>
#include <functional>
#include <stdexcept>

namespace quelvara {

// Thrown out of a restorer by RestoreProgress() or RestoreCheckpoint() when
// the runner asked it to stop. Restorers let it pass (they must not turn it
// into a fallback); the runner catches it.
struct RestoreCancelled : std::runtime_error {
  RestoreCancelled() : std::runtime_error("restoration cancelled") {}
};

struct RestoreControl {
  // Input bytes walked so far, of `total`. May be called often: the runner
  // thins it out.
  std::function<void(std::int64_t done, std::int64_t total)> progress;
  // True once the restoration should stop.
  std::function<bool()> cancelled;
};

// Makes `control` the current thread's until the scope ends (scopes nest:
// the previous one comes back).
class RestoreControlScope {
 public:
  explicit RestoreControlScope(RestoreControl control);
  ~RestoreControlScope();
  RestoreControlScope(const RestoreControlScope&) = delete;
  RestoreControlScope& operator=(const RestoreControlScope&) = delete;

 private:
  RestoreControl control_;
  const RestoreControl* previous_;
};

// Throws RestoreCancelled when asked to stop.
void RestoreCheckpoint();

// RestoreCheckpoint(), then reports `done` of `total` input bytes walked.
void RestoreProgress(std::int64_t done, std::int64_t total);

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_RESTORATION_RESTORE_CONTROL_H_
