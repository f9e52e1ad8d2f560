/*
 * The handler and SetBarOnScreen share one flag, a volatile sig_atomic_t because a signal can
 * interrupt the code at any point; the handler itself only touches that flag and calls write().
 */
#include "cli/bar_eraser.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>

#include "repair/files/signal_chain.h"

namespace quelvara {
namespace {

constexpr char kErase[] = "\r\033[K";

volatile std::sig_atomic_t barOnScreen = 0;

void EraseBar() {
  if (barOnScreen) {
    barOnScreen = 0;
    // The terminating zero is left out, so four bytes go out.
    if (::write(STDERR_FILENO, kErase, sizeof kErase - 1) < 0) {
      // The terminal is gone: nothing to erase.
    }
  }
}

}  // namespace

void InstallBarEraser() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  ChainSignalHandler({SIGINT, SIGTERM}, EraseBar);
}

void SetBarOnScreen(bool shown) { barOnScreen = shown ? 1 : 0; }

}  // namespace quelvara
