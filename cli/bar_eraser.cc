#include "cli/bar_eraser.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace quelvara {
namespace {

constexpr char kErase[] = "\r\033[K";
constexpr int kSignals[] = {SIGINT, SIGTERM};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];

volatile std::sig_atomic_t barOnScreen = 0;
struct sigaction previous[kSignalCount];

extern "C" void EraseBarAndEnd(int signal) {
  const int saved = errno;
  if (barOnScreen) {
    barOnScreen = 0;
    if (::write(STDERR_FILENO, kErase, sizeof kErase - 1) < 0) {
      // The terminal is gone: nothing to erase.
    }
  }
  // The action that was in place before, then the same signal again: it is
  // blocked while this handler runs and arrives as soon as it returns.
  for (int i = 0; i < kSignalCount; ++i) {
    if (kSignals[i] == signal) ::sigaction(signal, &previous[i], nullptr);
  }
  ::raise(signal);
  errno = saved;
}

}  // namespace

void InstallBarEraser() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int i = 0; i < kSignalCount; ++i) {
    if (::sigaction(kSignals[i], nullptr, &previous[i]) != 0) continue;
    if (previous[i].sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = EraseBarAndEnd;
    sigemptyset(&action.sa_mask);
    for (const int other : kSignals) sigaddset(&action.sa_mask, other);
    action.sa_flags = SA_RESTART;
    ::sigaction(kSignals[i], &action, nullptr);
  }
}

void SetBarOnScreen(bool shown) { barOnScreen = shown ? 1 : 0; }

}  // namespace quelvara
