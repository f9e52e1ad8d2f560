#include "repair/formats/mp3/side_by_side.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace quelvara::mp3 {
namespace {

// How long a kept thread watches for the next batch before it sleeps, and
// the caller for the last share before it sleeps: waking a sleeping thread
// can take longer than a batch (on virtual machines, a good part of a
// millisecond), and the batches of the music CRC's joint choice come this
// close together; watching longer takes cores from other work.
constexpr auto kWatch = std::chrono::microseconds(100);

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

class KeptThreads {
 public:
  KeptThreads() {
    const std::size_t cores = std::thread::hardware_concurrency();
    const std::size_t wanted = std::min(cores, kMaxSideBySide);
    for (std::size_t t = 1; t < wanted; ++t) {
      try {
        std::thread(&KeptThreads::Work, this).detach();
        ++threads_;
      } catch (const std::system_error&) {
        break;
      }
    }
  }

  // False when there is no kept thread or another batch runs.
  bool Run(std::size_t count, const std::function<void(std::size_t)>& part) {
    std::unique_lock<std::mutex> batch(batch_, std::try_to_lock);
    if (!batch.owns_lock() || threads_ == 0) return false;
    // As many helpers as there are parts beyond the caller's: the others
    // are not woken, and nothing waits for them.
    const std::size_t helpers = std::min(threads_, count - 1);
    part_ = &part;
    count_ = count;
    next_.store(0, std::memory_order_relaxed);
    finished_.store(0, std::memory_order_relaxed);
    seats_.store(helpers, std::memory_order_release);
    {
      // Under the lock, so that a thread about to sleep sees the batch.
      std::lock_guard<std::mutex> lock(mutex_);
      generation_.fetch_add(1, std::memory_order_release);
    }
    for (std::size_t h = 0; h < helpers; ++h) wake_.notify_one();
    Take(part, count);
    // Seats no thread took are taken back: only those that did are waited
    // for, and they mostly end their share about when this one does.
    const std::size_t taken = helpers - seats_.exchange(0, std::memory_order_acq_rel);
    const auto watched = std::chrono::steady_clock::now();
    while (finished_.load(std::memory_order_acquire) != taken &&
           std::chrono::steady_clock::now() - watched < kWatch) {
      Pause();
    }
    if (finished_.load(std::memory_order_acquire) != taken) {
      std::unique_lock<std::mutex> lock(mutex_);
      done_.wait(lock, [&] { return finished_.load(std::memory_order_acquire) == taken; });
    }
    part_ = nullptr;
    return true;
  }

 private:
  void Take(const std::function<void(std::size_t)>& part, std::size_t count) {
    for (std::size_t k = next_.fetch_add(1); k < count; k = next_.fetch_add(1)) part(k);
  }

  // Takes one of the running batch's seats, if one is left.
  bool TakeSeat() {
    std::size_t seats = seats_.load(std::memory_order_acquire);
    while (seats > 0) {
      if (seats_.compare_exchange_weak(seats, seats - 1, std::memory_order_acq_rel)) return true;
    }
    return false;
  }

  void Work() {
    std::uint64_t seen = 0;
    for (;;) {
      const auto watched = std::chrono::steady_clock::now();
      while (generation_.load(std::memory_order_acquire) == seen &&
             std::chrono::steady_clock::now() - watched < kWatch) {
        Pause();
      }
      if (generation_.load(std::memory_order_acquire) == seen) {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return generation_.load(std::memory_order_acquire) != seen; });
      }
      seen = generation_.load(std::memory_order_acquire);
      // The batch is there until every seat taken is finished.
      if (!TakeSeat()) continue;
      Take(*part_, count_);
      finished_.fetch_add(1, std::memory_order_acq_rel);
      // Wakes the caller should it have stopped watching.
      std::lock_guard<std::mutex> lock(mutex_);
      done_.notify_one();
    }
  }

  std::mutex batch_;  // held by the batch that runs
  std::mutex mutex_;  // for the sleepers' wake-up
  std::condition_variable wake_, done_;
  // Set before the generation moves on, read by a thread once it has a
  // seat.
  const std::function<void(std::size_t)>* part_ = nullptr;
  std::size_t count_ = 0;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> seats_{0};     // the batch's helpers yet to come
  std::atomic<std::size_t> finished_{0};  // helpers whose share is done
  std::atomic<std::uint64_t> generation_{0};
  std::size_t threads_ = 0;
};

// A child made by fork() has none of its parent's kept threads.
std::atomic<bool> forked{false};

}  // namespace

void RunSideBySide(std::size_t count, const std::function<void(std::size_t)>& part) {
  if (count > 1 && !forked.load(std::memory_order_relaxed)) {
    // Kept for the life of the process: the threads wait for work until it
    // exits, and are never joined.
    static KeptThreads* const kept = [] {
      ::pthread_atfork(nullptr, nullptr, [] { forked.store(true); });
      return new KeptThreads;
    }();
    if (kept->Run(count, part)) return;
  }
  for (std::size_t k = 0; k < count; ++k) part(k);
}

}  // namespace quelvara::mp3
