#include "repair/files/read_ahead.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

namespace quelvara {
namespace {

constexpr std::size_t kPage = 4096;

}  // namespace

RingMemory::RingMemory(std::size_t slots, std::size_t slotSize)
    : slots_(slots), stride_((slotSize + kPage - 1) / kPage * kPage) {}

RingMemory::~RingMemory() {
  if (base_ != nullptr) ::munmap(base_, slots_ * stride_);
}

std::uint8_t* RingMemory::Slot(std::size_t index) {
  if (base_ == nullptr && !failed_) {
    void* mapped = ::mmap(nullptr, slots_ * stride_, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
      failed_ = true;
    } else {
      base_ = static_cast<std::uint8_t*>(mapped);
    }
  }
  return base_ == nullptr ? nullptr : base_ + index * stride_;
}

ReadAhead::ReadAhead(FileApi& files, FileHandle handle, const RingShape& shape)
    : files_(files),
      handle_(handle),
      shape_(shape),
      memory_(std::max<std::size_t>(shape.slots, 1), std::max<std::size_t>(shape.slotSize, 1)) {
  shape_.slots = std::max<std::size_t>(shape_.slots, 1);
  shape_.slotSize = std::max<std::size_t>(shape_.slotSize, 1);
  slots_.resize(shape_.slots);
}

ReadAhead::~ReadAhead() { Stop(); }

void ReadAhead::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool ReadAhead::Fill(std::size_t number) {
  Slot& slot = slots_[number % shape_.slots];
  if (slot.bytes == nullptr) {
    slot.bytes = memory_.Slot(number % shape_.slots);
    if (slot.bytes == nullptr) {
      // Told to the taker as a failed read, on whichever thread this runs.
      slot.size = 0;
      slot.error = ENOMEM;
      slot.last = true;
      return true;
    }
  }
  std::size_t got = 0;
  slot.error = files_.Read(handle_, slot.bytes, shape_.slotSize, &got);
  slot.size = slot.error != 0 ? 0 : got;
  // The layer below comes up short only at the end of the file.
  slot.last = slot.error != 0 || got < shape_.slotSize;
  return slot.last;
}

std::size_t ReadAhead::RefillFrom() const { return shape_.slots / 2; }

std::size_t ReadAhead::TakeBatch() const { return std::max<std::size_t>(shape_.slots / 4, 1); }

bool ReadAhead::TakerMayGoOn() const { return ended_ || filled_ - released_ >= TakeBatch(); }

void ReadAhead::Produce() {
  for (;;) {
    std::size_t number = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!stop_ && filled_ - released_ >= shape_.slots) {
        // The ring is full: the thread sleeps until half of it is free, and
        // then fills that half in one go, so that it is woken once a half
        // ring rather than once a slot.
        producerWaits_ = true;
        changed_.wait(lock, [&] { return stop_ || filled_ - released_ <= RefillFrom(); });
        producerWaits_ = false;
      }
      if (stop_) return;
      number = filled_;
    }
    // The slot is the thread's alone until it is counted as filled.
    const bool last = Fill(number);
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      filled_ = number + 1;
      ended_ = last;
      wake = takerWaits_ && TakerMayGoOn();
    }
    if (wake) changed_.notify_all();
    if (last) return;
  }
}

void ReadAhead::Acquire() {
  if (holding_) {
    const Slot& slot = slots_[current_ % shape_.slots];
    if (offset_ < slot.size || slot.last) return;
    // Used up: the slot goes back to the ring.
    holding_ = false;
    offset_ = 0;
    ++current_;
    if (thread_.joinable()) {
      bool wake = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = current_;
        wake = producerWaits_ && filled_ - released_ <= RefillFrom();
      }
      if (wake) changed_.notify_all();
    } else {
      released_ = current_;
    }
  }
  if (!thread_.joinable()) {
    // Filled here until enough has been taken to make a thread worth it.
    if (filled_ == current_) {
      ended_ = Fill(current_);
      filled_ = current_ + 1;
    }
    holding_ = true;
    if (!ended_ && !stop_ && shape_.threadAfter != RingShape::kNoThread &&
        filled_ >= shape_.threadAfter) {
      try {
        thread_ = std::thread([this] { Produce(); });
      } catch (const std::system_error&) {
        shape_.threadAfter = RingShape::kNoThread;  // no thread to be had: all stays here
      }
    }
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (filled_ <= current_) {
    // Every filled slot is used up: the taker sleeps until a quarter of
    // the ring is filled (or the file ends), so that it is woken once a
    // quarter ring rather than once a slot. (The slots it has released are
    // all it has taken: released_ is current_.)
    takerWaits_ = true;
    changed_.wait(lock, [&] { return TakerMayGoOn(); });
    takerWaits_ = false;
  }
  holding_ = true;
}

int ReadAhead::Read(std::uint8_t* buffer, std::size_t count, std::size_t* delivered) {
  *delivered = 0;
  while (*delivered < count) {
    Acquire();
    const Slot& slot = slots_[current_ % shape_.slots];
    if (offset_ == slot.size) {
      if (slot.error != 0) return slot.error;
      break;  // the end of the file
    }
    const std::size_t n = std::min(count - *delivered, slot.size - offset_);
    std::memcpy(buffer + *delivered, slot.bytes + offset_, n);
    offset_ += n;
    *delivered += n;
  }
  return 0;
}

int ReadAhead::View(std::size_t count, const std::uint8_t** data, std::size_t* delivered) {
  *delivered = 0;
  if (count == 0) return 0;
  Acquire();
  const Slot& slot = slots_[current_ % shape_.slots];
  const std::size_t held = slot.size - offset_;
  if (held >= count || slot.last) {
    if (held == 0 && slot.error != 0) return slot.error;
    *data = slot.bytes + offset_;
    *delivered = std::min(count, held);
    offset_ += *delivered;
    return 0;
  }
  staging_.resize(count);
  *data = staging_.data();
  return Read(staging_.data(), count, delivered);
}

}  // namespace quelvara
