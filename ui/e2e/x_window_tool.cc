// Asks a window what its user's desktop would ask it, for the end-to-end
// tests, which run without a window manager:
//
//   x_window_tool ping WINDOW MILLISECONDS
//       sends _NET_WM_PING, the message a window manager uses to tell a
//       window that answers from one that hangs, and waits for the answer.
//       Prints the round trip in milliseconds; exits 0 when answered in
//       time, 1 when not.
//   x_window_tool close WINDOW
//       asks the window to close (WM_DELETE_WINDOW), as its close box does.
//
// WINDOW is an X window id in decimal or 0x hexadecimal, as xdotool gives it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int Usage() {
  std::fprintf(stderr, "usage: x_window_tool ping WINDOW MILLISECONDS | close WINDOW\n");
  return 2;
}

void SendProtocolMessage(Display* display, Window window, Atom protocol, Time time) {
  XEvent event;
  std::memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(protocol);
  event.xclient.data.l[1] = static_cast<long>(time);
  event.xclient.data.l[2] = static_cast<long>(window);
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

int Ping(Display* display, Window window, long milliseconds) {
  const Window root = DefaultRootWindow(display);
  // The answer is the same message sent back to the root window.
  // Toolkits send it with the structure or substructure notify masks.
  XSelectInput(display, root, StructureNotifyMask | SubstructureNotifyMask);
  const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
  const Time stamp = 12345;
  const auto start = std::chrono::steady_clock::now();
  SendProtocolMessage(display, window, ping, stamp);
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == ClientMessage && event.xclient.window == root &&
          static_cast<Atom>(event.xclient.data.l[0]) == ping &&
          static_cast<Time>(event.xclient.data.l[1]) == stamp &&
          static_cast<Window>(event.xclient.data.l[2]) == window) {
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        std::printf("%lld\n", static_cast<long long>(took.count()));
        return 0;
      }
    }
    const long left =
        milliseconds - static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - start)
                                             .count());
    if (left <= 0) return 1;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const bool ping = std::strcmp(argv[1], "ping") == 0;
  const bool close = std::strcmp(argv[1], "close") == 0;
  if ((!ping || argc != 4) && (!close || argc != 3)) return Usage();
  char* end = nullptr;
  const Window window = std::strtoul(argv[2], &end, 0);
  if (end == argv[2] || *end != '\0' || window == 0) return Usage();

  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "x_window_tool: cannot open the display\n");
    return 2;
  }
  int status = 0;
  if (ping) {
    status = Ping(display, window, std::strtol(argv[3], nullptr, 10));
  } else {
    SendProtocolMessage(display, window, XInternAtom(display, "WM_DELETE_WINDOW", False),
                        CurrentTime);
  }
  XCloseDisplay(display);
  return status;
}
