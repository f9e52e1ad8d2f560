#include "repair/files/write_behind.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

namespace quelvara {
namespace {

// How far past its slot size a slot reaches: space up to this size is
// always lent in the slot itself, and what goes past the slot's end is
// carried over to the next one.
constexpr std::size_t kLendable = std::size_t{64} << 10;

// Two slots at least where a thread may write: the one filling and the one
// being written. Without a thread a full slot is written before the next
// one fills, so one will do.
std::size_t MinimumSlots(const RingShape& shape) {
  return std::max<std::size_t>(shape.slots, shape.threadAfter == RingShape::kNoThread ? 1 : 2);
}

}  // namespace

WriteBehind::WriteBehind(FileApi& files, FileHandle handle, const RingShape& shape)
    : files_(files),
      handle_(handle),
      shape_(shape),
      memory_(MinimumSlots(shape), std::max<std::size_t>(shape.slotSize, 1) + kLendable) {
  shape_.slots = MinimumSlots(shape);
  shape_.slotSize = std::max<std::size_t>(shape_.slotSize, 1);
  slots_.resize(shape_.slots);
}

WriteBehind::~WriteBehind() { Stop(); }

void WriteBehind::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::size_t WriteBehind::Capacity() const { return shape_.slotSize + kLendable; }

std::uint8_t* WriteBehind::SlotBytes(std::size_t number) {
  Slot& slot = slots_[number % shape_.slots];
  if (slot.bytes == nullptr) {
    slot.bytes = memory_.Slot(number % shape_.slots);
    if (slot.bytes == nullptr) throw std::bad_alloc();
  }
  return slot.bytes;
}

int WriteBehind::FirstError() {
  if (!thread_.joinable()) return error_;
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

std::size_t WriteBehind::Batch() const { return std::max<std::size_t>(shape_.slots / 2, 1); }

bool WriteBehind::ProducerMayGoOn() const {
  // A full ring's producer goes on once a quarter of it is free, so that it
  // is woken once a quarter ring rather than once a slot.
  const std::size_t free = std::max<std::size_t>(shape_.slots / 4, 1);
  return flushing_ ? written_ == queued_ : awaited_ - written_ <= shape_.slots - free;
}

void WriteBehind::Consume() {
  for (;;) {
    std::size_t number = 0;
    bool givenUp = false;
    bool wake = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!stop_ && written_ == queued_) {
        // Nothing to write: the thread sleeps until half a ring is queued
        // (or a flush wants the rest), and then writes it in one go, so
        // that it is woken once a half ring rather than once a slot.
        consumerWaits_ = true;
        changed_.wait(lock, [&] {
          return stop_ || queued_ - written_ >= Batch() || (flushing_ && written_ < queued_);
        });
        consumerWaits_ = false;
      }
      if (stop_) return;
      number = written_;
      if (error_ != 0) {
        // Nothing is written after a failure: the rest is given up.
        written_ = queued_;
        givenUp = true;
        wake = producerWaits_;
      }
    }
    if (givenUp) {
      if (wake) changed_.notify_all();
      continue;
    }
    const Slot& slot = slots_[number % shape_.slots];
    const int error = files_.Write(handle_, slot.bytes, slot.size);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (error != 0 && error_ == 0) error_ = error;
      written_ = number + 1;
      wake = producerWaits_ && ProducerMayGoOn();
    }
    if (wake) changed_.notify_all();
  }
}

int WriteBehind::Queue(std::size_t size) {
  slots_[filling_ % shape_.slots].size = size;
  const std::size_t next = filling_ + 1;
  if (!thread_.joinable()) {
    if (error_ == 0) {
      error_ = files_.Write(handle_, slots_[filling_ % shape_.slots].bytes, size);
    }
    queued_ = written_ = next;
    filling_ = next;
    if (error_ == 0 && !stop_ && shape_.threadAfter != RingShape::kNoThread &&
        queued_ >= shape_.threadAfter) {
      try {
        thread_ = std::thread([this] { Consume(); });
      } catch (const std::system_error&) {
        shape_.threadAfter = RingShape::kNoThread;  // no thread to be had: all stays here
      }
    }
    return error_;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  queued_ = next;
  if (consumerWaits_ && queued_ - written_ >= Batch()) changed_.notify_all();
  // The next slot is free once the one a ring before it is written.
  if (next - written_ >= shape_.slots) {
    awaited_ = next;
    producerWaits_ = true;
    changed_.wait(lock, [&] { return ProducerMayGoOn(); });
    producerWaits_ = false;
  }
  filling_ = next;
  return error_;
}

int WriteBehind::Write(const std::uint8_t* data, std::size_t count) {
  lent_ = nullptr;
  if (const int error = FirstError()) return error;
  while (count > 0) {
    std::uint8_t* slot = SlotBytes(filling_);
    const std::size_t n = std::min(count, shape_.slotSize - end_);
    std::memcpy(slot + end_, data, n);
    end_ += n;
    data += n;
    count -= n;
    if (end_ == shape_.slotSize) {
      end_ = 0;
      if (const int error = Queue(shape_.slotSize)) return error;
    }
  }
  return 0;
}

std::uint8_t* WriteBehind::Space(std::size_t count) {
  // Between calls fewer than slotSize bytes are held.
  if (count <= Capacity() - end_) {
    lent_ = SlotBytes(filling_) + end_;
  } else {
    staging_.resize(count);
    lent_ = staging_.data();
  }
  return lent_;
}

int WriteBehind::Commit(std::size_t count) {
  std::uint8_t* const lent = lent_;
  lent_ = nullptr;
  if (lent == nullptr) return EINVAL;
  if (const int error = FirstError()) return error;
  if (lent == staging_.data()) return Write(lent, count);
  end_ += count;
  while (end_ >= shape_.slotSize) {
    // The bytes past the slot's end start the next slot.
    const std::size_t carried = end_ - shape_.slotSize;
    std::uint8_t* const full = SlotBytes(filling_);
    if (const int error = Queue(shape_.slotSize)) {
      end_ = 0;
      return error;
    }
    // With one slot the carried bytes move to its own start (they may
    // overlap it where the slot is smaller than what is lent past it).
    std::memmove(SlotBytes(filling_), full + shape_.slotSize, carried);
    end_ = carried;
  }
  return 0;
}

int WriteBehind::Flush() {
  lent_ = nullptr;
  if (end_ > 0) {
    const std::size_t size = end_;
    end_ = 0;
    if (const int error = Queue(size)) return error;
  }
  if (!thread_.joinable()) return error_;
  std::unique_lock<std::mutex> lock(mutex_);
  if (written_ != queued_) {
    flushing_ = true;
    producerWaits_ = true;
    if (consumerWaits_) changed_.notify_all();
    changed_.wait(lock, [&] { return written_ == queued_; });
    producerWaits_ = false;
    flushing_ = false;
  }
  return error_;
}

}  // namespace quelvara
