/*
 * Routes file calls by handle: one opened for reading gets a ReadAhead, one created gets a
 * WriteBehind, and a handle in neither map goes straight to the inner layer or is turned down. The
 * entry is made once the inner open succeeds and is erased in Close. Calls whose answer or effect
 * depends on the bytes written first drain the WriteBehind and stop at its error, so the inner
 * layer is not asked about a file that lacks them.
 */
#include "repair/files/pipelined_file_api.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace quelvara {

std::size_t ProcessorsAvailable() {
  // Zero stands for unknown, so a failed affinity call leaves the hardware count to decide. A mask
  // of 2 on 8 processors gives 2, a failed call there gives 8, and with both unknown the last line
  // gives 1.
  std::size_t count = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    count = static_cast<std::size_t>(CPU_COUNT(&set));
  }
  const std::size_t hardware = std::thread::hardware_concurrency();
  if (hardware > 0) count = count == 0 ? hardware : std::min(count, hardware);
  return std::max<std::size_t>(count, 1);
}

PipelinedFileApi::Shape PipelinedFileApi::SingleThreadShape() {
  Shape shape;
  shape.read = {1, std::size_t{4} * ReadChunkSize, RingShape::kNoThread};
  shape.write = {1, std::size_t{128} << 10, RingShape::kNoThread};
  return shape;
}

PipelinedFileApi::Shape PipelinedFileApi::DefaultShape() {
  return ProcessorsAvailable() > 1 ? Shape{} : SingleThreadShape();
}

PipelinedFileApi::PipelinedFileApi(FileApi& inner, const Shape& shape)
    : ForwardingFileApi(inner), shape_(shape) {}

PipelinedFileApi::~PipelinedFileApi() {
  // Handles still open are not closed here and nothing is flushed, so an output whose bytes matter
  // has to go through Close first.
  for (auto& [handle, input] : inputs_) input->Stop();
  for (auto& [handle, output] : outputs_) output->Stop();
}

ReadAhead* PipelinedFileApi::InputOf(FileHandle handle) {
  const auto found = inputs_.find(handle);
  return found == inputs_.end() ? nullptr : found->second.get();
}

WriteBehind* PipelinedFileApi::OutputOf(FileHandle handle) {
  const auto found = outputs_.find(handle);
  return found == outputs_.end() ? nullptr : found->second.get();
}

void PipelinedFileApi::AddOutput(FileHandle handle) {
  outputs_[handle] = std::make_unique<WriteBehind>(inner(), handle, shape_.write);
}

int PipelinedFileApi::OpenForReading(const std::string& path, FileHandle* handle) {
  const int error = inner().OpenForReading(path, handle);
  if (error == 0) inputs_[*handle] = std::make_unique<ReadAhead>(inner(), *handle, shape_.read);
  return error;
}

int PipelinedFileApi::CreateTemporary(const std::string& folder, const std::string& stem,
                                      std::string* path, FileHandle* handle) {
  const int error = inner().CreateTemporary(folder, stem, path, handle);
  if (error == 0) AddOutput(*handle);
  return error;
}

int PipelinedFileApi::CreateUnnamed(const std::string& folder, FileHandle* handle) {
  const int error = inner().CreateUnnamed(folder, handle);
  if (error == 0) AddOutput(*handle);
  return error;
}

int PipelinedFileApi::Read(FileHandle handle, std::uint8_t* buffer, std::size_t count,
                           std::size_t* delivered) {
  if (ReadAhead* input = InputOf(handle)) return input->Read(buffer, count, delivered);
  return inner().Read(handle, buffer, count, delivered);
}

bool PipelinedFileApi::ViewsReads(FileHandle handle) { return InputOf(handle) != nullptr; }

int PipelinedFileApi::ReadView(FileHandle handle, std::size_t count, const std::uint8_t** data,
                               std::size_t* delivered) {
  *delivered = 0;
  ReadAhead* input = InputOf(handle);
  if (input == nullptr) return EOPNOTSUPP;
  return input->View(count, data, delivered);
}

int PipelinedFileApi::Write(FileHandle handle, const std::uint8_t* buffer, std::size_t count) {
  if (WriteBehind* output = OutputOf(handle)) return output->Write(buffer, count);
  return inner().Write(handle, buffer, count);
}

std::uint8_t* PipelinedFileApi::WriteSpace(FileHandle handle, std::size_t count) {
  WriteBehind* output = OutputOf(handle);
  return output == nullptr ? nullptr : output->Space(count);
}

int PipelinedFileApi::CommitWrite(FileHandle handle, std::size_t count) {
  WriteBehind* output = OutputOf(handle);
  return output == nullptr ? EINVAL : output->Commit(count);
}

// Drains the ring only, without the inner Flush. A handle that is no output gives 0, so callers
// need not check which kind they hold.
int PipelinedFileApi::FlushHeld(FileHandle handle) {
  WriteBehind* output = OutputOf(handle);
  return output == nullptr ? 0 : output->Flush();
}

int PipelinedFileApi::Flush(FileHandle handle) {
  // The ring goes first, since the inner layer can only flush bytes it has been given.
  if (const int error = FlushHeld(handle)) return error;
  return inner().Flush(handle);
}

int PipelinedFileApi::Close(FileHandle handle) {
  int error = 0;
  if (const auto input = inputs_.find(handle); input != inputs_.end()) {
    // Stopped before the inner Close, so that no read ahead uses a handle already released.
    // Erasing the entry keeps a later file with the same handle value from finding this one's
    // ring.
    input->second->Stop();
    inputs_.erase(input);
  }
  if (const auto output = outputs_.find(handle); output != outputs_.end()) {
    error = output->second->Flush();
    if (error == 0) error = inner().Flush(handle);
    output->second->Stop();
    outputs_.erase(output);
  }
  // The handle is released whatever happened to the held writes.
  const int closeError = inner().Close(handle);
  // The earlier error wins: a flush failing with ENOSPC is returned even if closing succeeds, and
  // a close error shows only when the flush gave 0.
  return error != 0 ? error : closeError;
}

int PipelinedFileApi::Measure(FileHandle handle, std::int64_t* size) {
  // With slots of 256 KiB, a file written to 300 KiB may have 44 KiB still held, and its size
  // would come out short.
  if (const int error = FlushHeld(handle)) return error;
  return inner().Measure(handle, size);
}

int PipelinedFileApi::LinkTemporary(FileHandle handle, const std::string& folder,
                                    const std::string& stem, std::string* path) {
  // The file gets its name only once its bytes are flushed; on an error it stays unnamed.
  if (const int error = Flush(handle)) return error;
  return inner().LinkTemporary(handle, folder, stem, path);
}

int PipelinedFileApi::Inspect(FileHandle handle, FileStatus* status) {
  if (const int error = Flush(handle)) return error;
  return inner().Inspect(handle, status);
}

int PipelinedFileApi::SetPermissions(FileHandle handle, std::uint32_t permissions) {
  if (const int error = Flush(handle)) return error;
  return inner().SetPermissions(handle, permissions);
}

int PipelinedFileApi::SetTimes(FileHandle handle, const FileTime& accessed,
                               const FileTime& modified) {
  // Held writes would change the modification time after it was set.
  if (const int error = Flush(handle)) return error;
  return inner().SetTimes(handle, accessed, modified);
}

int PipelinedFileApi::Truncate(FileHandle handle, std::int64_t size) {
  // Held bytes written after the cut could lengthen the file again.
  if (const int error = Flush(handle)) return error;
  return inner().Truncate(handle, size);
}

}  // namespace quelvara
