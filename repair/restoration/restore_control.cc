/*
 * Links a restorer deep in its walk to the runner that started it through a per-thread pointer, so
 * neither has to pass the control along.
 */
#include "repair/restoration/restore_control.h"

#include <utility>

namespace quelvara {
namespace {

thread_local const RestoreControl* current = nullptr;

}  // namespace

RestoreControlScope::RestoreControlScope(RestoreControl control)
    : control_(std::move(control)), previous_(current) {
  // Points into this scope's own member, so it holds until the destructor puts previous_ back.
  current = &control_;
}

RestoreControlScope::~RestoreControlScope() { current = previous_; }

void RestoreCheckpoint() {
  if (current != nullptr && current->cancelled && current->cancelled()) {
    throw RestoreCancelled();
  }
}

void RestoreProgress(std::int64_t done, std::int64_t total) {
  // Comes first, so a cancelled walk reports nothing more.
  RestoreCheckpoint();
  if (current != nullptr && current->progress) current->progress(done, total);
}

}  // namespace quelvara
