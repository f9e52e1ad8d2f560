/*
 * Workers take job numbers from a shared counter under one mutex, run the job unlocked, then mark
 * it ended. The calling thread waits on the same condition variable and passes on the longest
 * ended run from the front of the list, ticking in between. It joins the workers only after the
 * last delivery.
 */
#include "cli/job_pool.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quelvara {

void RunJobs(std::size_t count, const JobPoolOptions& options,
             const std::function<void(std::size_t)>& work,
             const std::function<void(std::size_t)>& finished,
             const std::function<void()>& tick) {
  // A thread count below 1 is taken as 1, and an empty list also comes this way, where the loop
  // does nothing.
  if (std::min<std::size_t>(static_cast<std::size_t>(std::max(1, options.threads)), count) <= 1) {
    // One at a time: on the calling thread, so that a tracer that follows
    // the process's first thread sees every call of the jobs.
    for (std::size_t i = 0; i < count; ++i) {
      work(i);
      finished(i);
    }
    return;
  }
  // Guards the four variables below, which the workers and the calling thread share.
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t next = 0;          // the next job to start
  std::int64_t running = 0;      // the weight of the jobs running
  std::size_t runningJobs = 0;
  std::vector<char> ended(count, 0);
  const auto weight = [&](std::size_t i) {
    return i < options.weights.size() ? std::max<std::int64_t>(0, options.weights[i]) : 0;
  };

  const auto worker = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      // Only the next job is considered, so a light job never overtakes a heavy one. With budget
      // 10, a job of weight 50 waits until nothing runs and starts through runningJobs == 0; then
      // 50 + 1 exceeds 10 and the rest wait for it.
      changed.wait(lock, [&] {
        return next >= count || runningJobs == 0 || options.budget < 0 ||
               running + weight(next) <= options.budget;
      });
      if (next >= count) return;
      const std::size_t job = next++;
      running += weight(job);
      ++runningJobs;
      lock.unlock();
      work(job);
      lock.lock();
      running -= weight(job);
      --runningJobs;
      ended[job] = 1;
      // Wakes both the workers held back by the budget and the calling thread, hence all and not
      // one.
      changed.notify_all();
    }
  };
  const std::size_t threads =
      std::clamp<std::size_t>(static_cast<std::size_t>(std::max(1, options.threads)), 1,
                              std::max<std::size_t>(count, 1));
  std::vector<std::thread> pool;
  pool.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) pool.emplace_back(worker);

  std::size_t delivered = 0;
  const auto interval = std::chrono::duration<double>(options.tickSeconds);
  std::unique_lock<std::mutex> lock(mutex);
  while (delivered < count) {
    // A later job's end does not satisfy this: if job 2 ends while job 0 runs, it stays marked
    // until 0 and 1 are delivered.
    changed.wait_for(lock, interval, [&] { return ended[delivered] != 0; });
    while (delivered < count && ended[delivered]) {
      // Released around the callback so that workers can start and end jobs while it runs.
      lock.unlock();
      finished(delivered);
      lock.lock();
      ++delivered;
    }
    if (delivered < count && tick) {
      lock.unlock();
      tick();
      lock.lock();
    }
  }
  // Workers need the mutex to see that no job is left, so joining with it held would deadlock.
  lock.unlock();
  for (std::thread& thread : pool) thread.join();
}

int DefaultJobs() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // Counts the affinity mask, so a process pinned to 2 of 8 processors gets 2. If the call fails,
  // the fallback may report 0, which is raised to 1.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace quelvara
