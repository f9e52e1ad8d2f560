// Reads one open file from its current position to its end in slots of a
// fixed size, ahead of the code that takes its bytes: a ring of slots that a
// thread of its own fills while the bytes of the slots before are used.
// Until a few slots have been taken the filling is done on the taker's own
// thread (a short read, such as a file's head, never starts a thread), and
// it never leaves that thread where no thread is allowed.
//
// The bytes come out exactly as reads through the layer below would give
// them: the same bytes in order, fewer than asked only at the end of the
// file. A failed read of the layer below is reported to the taker when it
// reaches the slot that read was for, and from then on.
#ifndef QUELVARA_REPAIR_FILES_READ_AHEAD_H_
#define QUELVARA_REPAIR_FILES_READ_AHEAD_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "repair/files/file_api.h"

namespace quelvara {

struct RingShape {
  std::size_t slots = 16;
  std::size_t slotSize = std::size_t{256} << 10;
  // Slots handled on the caller's thread before a thread takes over;
  // kNoThread keeps everything on the caller's thread.
  std::size_t threadAfter = 4;
  static constexpr std::size_t kNoThread = std::numeric_limits<std::size_t>::max();
};

// The memory of a ring's slots: one mapping for them all, made when the
// first slot is asked for (a ring that is never used costs nothing), so that
// a ring costs one map and one unmap however many slots it has; slots of
// their own would cost a map each, and an unmap each that every processor
// the process ran on must hear of.
class RingMemory {
 public:
  // `slotSize` is rounded up to whole pages; each slot starts on a page.
  RingMemory(std::size_t slots, std::size_t slotSize);
  ~RingMemory();
  RingMemory(const RingMemory&) = delete;
  RingMemory& operator=(const RingMemory&) = delete;

  // Slot `index`'s bytes, or nullptr where the memory cannot be had.
  std::uint8_t* Slot(std::size_t index);

 private:
  std::size_t slots_;
  std::size_t stride_;
  std::uint8_t* base_ = nullptr;
  bool failed_ = false;
};

class ReadAhead {
 public:
  // `handle` is open for reading through `files`, which must allow Read on
  // it from another thread while the caller uses other handles.
  ReadAhead(FileApi& files, FileHandle handle, const RingShape& shape);
  // Stop().
  ~ReadAhead();

  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // FileApi::Read on the file.
  int Read(std::uint8_t* buffer, std::size_t count, std::size_t* delivered);
  // FileApi::ReadView on the file: `*data` points into a slot where the
  // bytes are all in one, or into a copy of its own where they straddle two;
  // valid until the next call.
  int View(std::size_t count, const std::uint8_t** data, std::size_t* delivered);

  // Stops the thread, once its read under way has returned, and joins it.
  void Stop();
  // A thread fills the slots now.
  bool threaded() const { return thread_.joinable(); }

 private:
  struct Slot {
    std::uint8_t* bytes = nullptr;  // in memory_
    std::size_t size = 0;           // bytes it holds
    int error = 0;         // the read for it failed
    bool last = false;     // the file ends in it (short, or failed)
  };

  // Fills slot number `number` with one read; returns whether it is the last.
  bool Fill(std::size_t number);
  // Makes the taker's slot one with bytes left, or the last one. Returns
  // false only when the taker is past the last slot's bytes.
  void Acquire();
  void Produce();
  // A full ring's thread goes on once no more than this many slots are
  // filled and not yet taken.
  std::size_t RefillFrom() const;
  // An empty ring's taker goes on once this many slots are filled, or the
  // last one (under the lock).
  std::size_t TakeBatch() const;
  bool TakerMayGoOn() const;

  FileApi& files_;
  FileHandle handle_;
  RingShape shape_;
  RingMemory memory_;
  std::vector<Slot> slots_;
  std::vector<std::uint8_t> staging_;

  // The taker's place: slot number `current_` (its slot is current_ %
  // slots), `offset_` bytes into it; `holding_` once it has that slot.
  std::size_t current_ = 0;
  std::size_t offset_ = 0;
  bool holding_ = false;

  // Shared with the thread once it runs.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t filled_ = 0;    // slots filled so far
  std::size_t released_ = 0;  // slots the taker is done with
  bool ended_ = false;        // the last slot is filled
  bool stop_ = false;
  // Who sleeps on `changed_`: each side wakes the other only when it does,
  // and only once what it waits for has come.
  bool producerWaits_ = false;
  bool takerWaits_ = false;
  std::thread thread_;
};

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_FILES_READ_AHEAD_H_
