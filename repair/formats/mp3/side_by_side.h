// Work whose parts are independent, done side by side: a few threads kept
// for the process, so that each batch pays no thread start-up (each new
// thread pays for its own allocator arena and its decoders' set-up). Used
// to weigh the placements of one frame by their decoded sound at once.
#ifndef QUELVARA_REPAIR_FORMATS_MP3_SIDE_BY_SIDE_H_
#define QUELVARA_REPAIR_FORMATS_MP3_SIDE_BY_SIDE_H_

#include <cstddef>
#include <functional>

namespace quelvara::mp3 {

// The most threads a batch uses, the caller's own among them.
constexpr std::size_t kMaxSideBySide = 8;

// Calls part(0) to part(count - 1), each exactly once, and returns when all
// have returned. They run on the calling thread and on the kept threads,
// at most as many as the machine has cores; one after the other on the
// calling thread where there is one core, no kept thread could be started,
// another batch holds the threads, or in a child made by fork() (which has
// none of them). `part` must not throw, and each call
// must touch only what is its own.
void RunSideBySide(std::size_t count, const std::function<void(std::size_t)>& part);

}  // namespace quelvara::mp3

#endif  // QUELVARA_REPAIR_FORMATS_MP3_SIDE_BY_SIDE_H_
