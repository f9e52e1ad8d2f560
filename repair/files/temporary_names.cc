#include "repair/files/temporary_names.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

namespace quelvara {
namespace {

// A fixed table, so that the handler needs no allocation and no lock: it
// reads a slot's name only while the slot says the name is complete.
constexpr int kSlots = 64;
enum SlotState : int { kFree, kFilling, kListed };

struct Slot {
  std::atomic<int> state{kFree};
  char name[PATH_MAX];
};

Slot slots[kSlots];
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous[sizeof kSignals / sizeof kSignals[0]];

extern "C" void RemoveListedAndEnd(int signal) {
  const int saved = errno;
  for (Slot& slot : slots) {
    if (slot.state.load(std::memory_order_acquire) == kListed) ::unlink(slot.name);
  }
  // The action that was in place before, then the same signal again: it is
  // blocked while this handler runs and arrives as soon as it returns, so the
  // process ends as it would have (or the earlier handler runs).
  for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
    if (kSignals[i] == signal) ::sigaction(signal, &previous[i], nullptr);
  }
  ::raise(signal);
  errno = saved;
}

void InstallHandlers() {
  for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
    if (::sigaction(kSignals[i], nullptr, &previous[i]) != 0) continue;
    // An ignored signal (nohup, or a shell's background job) stays ignored.
    if (previous[i].sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = RemoveListedAndEnd;
    sigemptyset(&action.sa_mask);
    for (const int other : kSignals) sigaddset(&action.sa_mask, other);
    action.sa_flags = SA_RESTART;
    ::sigaction(kSignals[i], &action, nullptr);
  }
}

}  // namespace

bool ListTemporaryName(const std::string& path) {
  static std::once_flag installed;
  std::call_once(installed, InstallHandlers);
  if (path.empty() || path.size() >= PATH_MAX) return false;
  for (Slot& slot : slots) {
    int expected = kFree;
    if (!slot.state.compare_exchange_strong(expected, kFilling, std::memory_order_acq_rel)) {
      continue;
    }
    std::memcpy(slot.name, path.c_str(), path.size() + 1);
    slot.state.store(kListed, std::memory_order_release);
    return true;
  }
  return false;
}

void UnlistTemporaryName(const std::string& path) {
  for (Slot& slot : slots) {
    if (slot.state.load(std::memory_order_acquire) == kListed && path == slot.name) {
      slot.state.store(kFree, std::memory_order_release);
      return;
    }
  }
}

int ListedTemporaryNames() {
  int count = 0;
  for (const Slot& slot : slots) count += slot.state.load() == kListed;
  return count;
}

}  // namespace quelvara
