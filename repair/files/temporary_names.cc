#include "repair/files/temporary_names.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pthread.h>
#include <time.h>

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
  bool identified = false;  // removed only while it names this file
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  char name[PATH_MAX];
};

Slot slots[kSlots];

// Held by the threads that list and unlist names (several copies may be made
// at once), never by the signal handler, which only reads listed slots.
std::mutex listing;

// Set by the handler before it looks at the list; counted by each thread
// inside a TemporaryNameCreation. Both sequentially consistent: either the
// handler sees a creation in progress and waits for it, or the creation sees
// the handler and makes nothing.
std::atomic<bool> ending{false};
std::atomic<int> creating{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// Long enough for any open or link to end, short enough that a thread stuck
// in one cannot hold the process for long.
constexpr int kCreationWaitMilliseconds = 2000;

void SleepOneMillisecond() {
  struct timespec pause {0, 1000000};
  ::nanosleep(&pause, nullptr);
}

void RemoveListed() {
  ending.store(true);
  for (int waited = 0; waited < kCreationWaitMilliseconds && creating.load() != 0; ++waited) {
    SleepOneMillisecond();
  }
  for (Slot& slot : slots) {
    if (slot.state.load(std::memory_order_acquire) != kListed) continue;
    if (slot.identified) {
      struct stat info {};
      if (::lstat(slot.name, &info) != 0) continue;  // not made yet
      if (static_cast<std::uint64_t>(info.st_dev) != slot.device ||
          static_cast<std::uint64_t>(info.st_ino) != slot.inode) {
        continue;  // another file's
      }
    }
    ::unlink(slot.name);
  }
}

void InstallHandlers() { ChainSignalHandler({SIGINT, SIGTERM, SIGHUP}, RemoveListed); }

bool List(const std::string& path, bool identified, std::uint64_t device,
          std::uint64_t inode) {
  static std::once_flag installed;
  std::call_once(installed, InstallHandlers);
  if (path.empty() || path.size() >= PATH_MAX) return false;
  const std::lock_guard<std::mutex> lock(listing);
  for (Slot& slot : slots) {
    int expected = kFree;
    if (!slot.state.compare_exchange_strong(expected, kFilling, std::memory_order_acq_rel)) {
      continue;
    }
    std::memcpy(slot.name, path.c_str(), path.size() + 1);
    slot.identified = identified;
    slot.device = device;
    slot.inode = inode;
    slot.state.store(kListed, std::memory_order_release);
    return true;
  }
  return false;
}

}  // namespace

bool ListTemporaryName(const std::string& path) { return List(path, false, 0, 0); }

bool ListTemporaryName(const std::string& path, std::uint64_t device, std::uint64_t inode) {
  return List(path, true, device, inode);
}

void UnlistTemporaryName(const std::string& path) {
  const std::lock_guard<std::mutex> lock(listing);
  for (Slot& slot : slots) {
    if (slot.state.load(std::memory_order_acquire) == kListed && path == slot.name) {
      slot.state.store(kFree, std::memory_order_release);
      return;
    }
  }
}

TemporaryNameCreation::TemporaryNameCreation() {
  sigset_t block;
  sigemptyset(&block);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&block, signal);
  ::pthread_sigmask(SIG_BLOCK, &block, &savedMask_);
  creating.fetch_add(1);
  counted_ = true;
  if (!ending.load()) {
    allowed_ = true;
    return;
  }
  // A handler is at work on another thread and the process is about to end.
  creating.fetch_sub(1);
  counted_ = false;
  for (int waited = 0; waited < kCreationWaitMilliseconds; ++waited) SleepOneMillisecond();
}

TemporaryNameCreation::~TemporaryNameCreation() {
  if (counted_) creating.fetch_sub(1);
  ::pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
}

int ListedTemporaryNames() {
  int count = 0;
  for (const Slot& slot : slots) count += slot.state.load() == kListed;
  return count;
}

}  // namespace quelvara
