// Writes one open file, created empty, from its start, in slots of a fixed
// size behind the code that produces its bytes: the bytes are gathered in a
// ring of slots, and a thread of its own writes each slot once it is full,
// in order, with one write of the layer below each (so every one starts at
// a multiple of the slot size in the file), while the next slots fill.
// Until a few slots have been written the writing is done on the producer's
// own thread (a small copy never starts a thread), and it never leaves that
// thread where no thread is allowed.
//
// A failed write of the layer below shows up at the next write, lend,
// commit or flush after it, and every one after that fails with the same
// error; nothing is written after it. The bytes produced run ahead of those
// written by at most the ring.
#ifndef QUELVARA_REPAIR_FILES_WRITE_BEHIND_H_
#define QUELVARA_REPAIR_FILES_WRITE_BEHIND_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "repair/files/file_api.h"
#include "repair/files/read_ahead.h"

namespace quelvara {

class WriteBehind {
 public:
  // `handle` is open for writing through `files`, which must allow Write on
  // it from another thread while the caller uses other handles.
  WriteBehind(FileApi& files, FileHandle handle, const RingShape& shape);
  // Stop(): whatever is not yet written is given up.
  ~WriteBehind();

  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // FileApi::Write, WriteSpace and CommitWrite on the file.
  int Write(const std::uint8_t* data, std::size_t count);
  std::uint8_t* Space(std::size_t count);
  int Commit(std::size_t count);
  // Hands on what is held and waits until every slot is written. Returns
  // 0 or the first error.
  int Flush();

  // Stops the thread, once its write under way has returned, and joins it;
  // slots not yet written are given up.
  void Stop();
  bool threaded() const { return thread_.joinable(); }

 private:
  struct Slot {
    std::uint8_t* bytes = nullptr;  // in memory_
    std::size_t size = 0;           // bytes to write
  };

  std::size_t Capacity() const;
  std::uint8_t* SlotBytes(std::size_t number);
  // Queues slot `filling_` with `size` bytes and moves on to the next one,
  // once the ring has it free. Returns 0 or the first error.
  int Queue(std::size_t size);
  void Consume();
  // The slots the thread, once it has nothing to write, waits to have
  // queued before it writes again.
  std::size_t Batch() const;
  // Whether what the producer waits for has come (under the lock).
  bool ProducerMayGoOn() const;
  int FirstError();

  FileApi& files_;
  FileHandle handle_;
  RingShape shape_;
  RingMemory memory_;
  std::vector<Slot> slots_;
  std::vector<std::uint8_t> staging_;

  // The producer's place: slot number `filling_`, `end_` bytes into it; the
  // space lent last (nullptr once committed).
  std::size_t filling_ = 0;
  std::size_t end_ = 0;
  std::uint8_t* lent_ = nullptr;

  // Shared with the thread once it runs.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t queued_ = 0;   // slots handed on so far
  std::size_t written_ = 0;  // slots done with (written, or given up after an error)
  int error_ = 0;
  bool stop_ = false;
  // Who sleeps on `changed_`: each side wakes the other only when it does,
  // and only once what it waits for has come. The producer waits for slot
  // `awaited_` to be free, or with `flushing_` for every slot to be written.
  bool consumerWaits_ = false;
  bool producerWaits_ = false;
  bool flushing_ = false;
  std::size_t awaited_ = 0;
  std::thread thread_;
};

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_FILES_WRITE_BEHIND_H_
