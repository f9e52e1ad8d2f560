// Test support shared by the PNG and JPEG restorer tests: running Debian's
// picture tools, the two kinds of damage, and the plain repair.
#ifndef QUELVARA_REPAIR_TESTING_PICTURE_FIXTURES_H_
#define QUELVARA_REPAIR_TESTING_PICTURE_FIXTURES_H_

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace quelvara::testing::pictures {

using Bytes = std::vector<std::uint8_t>;

// Runs `argv` with no shell in between; true when it exits with 0.
inline bool RunTool(const std::vector<std::string>& argv, std::string* output = nullptr) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string text;
  if (spawned == 0) {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (output) *output = text;
  if (spawned != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline Bytes ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void WriteBytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The conversion that leaves an existing CR LF alone.
inline Bytes DamageLeavingCrLf(const Bytes& in) {
  Bytes out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == 0x0A && (i == 0 || in[i - 1] != 0x0D)) out.push_back(0x0D);
    out.push_back(in[i]);
  }
  return out;
}

// The conversion that puts a CR before every LF.
inline Bytes DamageDoubling(const Bytes& in) {
  Bytes out;
  for (std::uint8_t b : in) {
    if (b == 0x0A) out.push_back(0x0D);
    out.push_back(b);
  }
  return out;
}

inline Bytes PlainRepair(const Bytes& in) {
  Bytes out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == 0x0D && i + 1 < in.size() && in[i + 1] == 0x0A) continue;
    out.push_back(in[i]);
  }
  return out;
}

// The CR LF pairs of b[from, end).
inline std::size_t CountCrLf(const Bytes& b, std::size_t from = 0) {
  std::size_t n = 0;
  for (std::size_t i = from; i + 1 < b.size(); ++i) n += b[i] == 0x0D && b[i + 1] == 0x0A;
  return n;
}

// True when `out` is `in` less some CRs that each stood before an LF.
inline bool IsInputLessSomeCrs(const Bytes& in, const Bytes& out) {
  std::size_t j = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (j < out.size() && out[j] == in[i]) {
      ++j;
      continue;
    }
    if (!(in[i] == 0x0D && i + 1 < in.size() && in[i + 1] == 0x0A)) return false;
  }
  return j == out.size();
}

}  // namespace quelvara::testing::pictures

#endif  // QUELVARA_REPAIR_TESTING_PICTURE_FIXTURES_H_
