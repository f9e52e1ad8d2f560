#include "repair/files/temporary_names.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>

#include "repair/files/signal_chain.h"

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

void RemoveListed() {
  for (Slot& slot : slots) {
    if (slot.state.load(std::memory_order_acquire) == kListed) ::unlink(slot.name);
  }
}

void InstallHandlers() { ChainSignalHandler({SIGINT, SIGTERM, SIGHUP}, RemoveListed); }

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
