// A file layer that lets another thread stop a job: once the flag it watches
// is set, every read and every write fails with ECANCELED. A job run through
// it then ends like any job whose file failed, within one chunk: its output
// is abandoned, so no partial copy is left and an earlier copy keeps its
// contents. Closing and removing still pass through, so the job can clean up.
#ifndef QUELVARA_REPAIR_FILES_CANCELLABLE_FILE_API_H_
#define QUELVARA_REPAIR_FILES_CANCELLABLE_FILE_API_H_

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "repair/files/file_api.h"

namespace quelvara {

class CancellableFileApi : public ForwardingFileApi {
 public:
  // `cancelled` is read before each read and write; it must outlive the layer.
  CancellableFileApi(FileApi& inner, const std::atomic<bool>& cancelled)
      : ForwardingFileApi(inner), cancelled_(cancelled) {}

  int Read(FileHandle handle, std::uint8_t* buffer, std::size_t count,
           std::size_t* delivered) override {
    if (cancelled_.load(std::memory_order_acquire)) {
      *delivered = 0;
      return ECANCELED;
    }
    return inner().Read(handle, buffer, count, delivered);
  }

  int Write(FileHandle handle, const std::uint8_t* buffer, std::size_t count) override {
    if (cancelled_.load(std::memory_order_acquire)) return ECANCELED;
    return inner().Write(handle, buffer, count);
  }

 private:
  const std::atomic<bool>& cancelled_;
};

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_FILES_CANCELLABLE_FILE_API_H_
