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
//   x_window_tool drop WINDOW PATH...
//       drops the files or folders PATH on the middle of the window, as a
//       file manager does (XDND, offering text/uri-list). Exits 0 when the
//       window took the drop, 1 when it refused it or did not answer.
//
// WINDOW is an X window id in decimal or 0x hexadecimal, as xdotool gives it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: x_window_tool ping WINDOW MILLISECONDS | close WINDOW | "
               "drop WINDOW PATH...\n");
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

// A file: URI for an absolute path, its bytes other than unreserved ones
// percent-encoded.
std::string FileUri(const char* path) {
  std::string uri = "file://";
  for (const char* p = path; *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (std::isalnum(c) || std::strchr("/-._~", c) != nullptr) {
      uri += static_cast<char>(c);
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      uri += escaped;
    }
  }
  return uri;
}

void SendXdnd(Display* display, Window target, Atom type, long l1, long l2, long l3, long l4,
              Window source) {
  XEvent event;
  std::memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = target;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(source);
  event.xclient.data.l[1] = l1;
  event.xclient.data.l[2] = l2;
  event.xclient.data.l[3] = l3;
  event.xclient.data.l[4] = l4;
  XSendEvent(display, target, False, NoEventMask, &event);
  XFlush(display);
}

// Waits up to 5 s for the next ClientMessage of `type` to `source`,
// answering the target's request for the dropped data meanwhile.
bool AwaitXdnd(Display* display, Window source, Atom type, const std::string& data,
               Atom uriList, XEvent* answer) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == SelectionRequest) {
        const XSelectionRequestEvent& request = event.xselectionrequest;
        XEvent reply;
        std::memset(&reply, 0, sizeof reply);
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        reply.xselection.property = None;
        if (request.target == uriList && request.property != None) {
          XChangeProperty(display, request.requestor, request.property, uriList, 8,
                          PropModeReplace, reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size()));
          reply.xselection.property = request.property;
        }
        XSendEvent(display, request.requestor, False, NoEventMask, &reply);
        XFlush(display);
      } else if (event.type == ClientMessage && event.xclient.window == source &&
                 event.xclient.message_type == type) {
        *answer = event;
        return true;
      }
    }
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, 50);
  }
  return false;
}

int Drop(Display* display, Window target, int count, char** paths) {
  const auto atom = [display](const char* name) { return XInternAtom(display, name, False); };
  const Atom uriList = atom("text/uri-list");
  const Atom copy = atom("XdndActionCopy");
  std::string data;
  for (int i = 0; i < count; ++i) data += FileUri(paths[i]) + "\r\n";

  // The source: a window of our own that owns the drag's selection.
  const Window root = DefaultRootWindow(display);
  const Window source = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(display, atom("XdndSelection"), source, CurrentTime);

  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, target, &attributes) == 0) return 1;
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(display, target, root, attributes.width / 2, attributes.height / 2, &x,
                        &y, &child);

  constexpr long kVersion = 5;
  SendXdnd(display, target, atom("XdndEnter"), kVersion << 24, static_cast<long>(uriList), 0, 0,
           source);
  SendXdnd(display, target, atom("XdndPosition"), 0, (long{x} << 16) | y, CurrentTime,
           static_cast<long>(copy), source);
  XEvent status;
  if (!AwaitXdnd(display, source, atom("XdndStatus"), data, uriList, &status)) return 1;
  if ((status.xclient.data.l[1] & 1) == 0) {
    SendXdnd(display, target, atom("XdndLeave"), 0, 0, 0, 0, source);
    return 1;
  }
  SendXdnd(display, target, atom("XdndDrop"), 0, CurrentTime, 0, 0, source);
  XEvent finished;
  if (!AwaitXdnd(display, source, atom("XdndFinished"), data, uriList, &finished)) return 1;
  // Version 5: bit 0 says the target took the drop.
  return (finished.xclient.data.l[1] & 1) != 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const bool ping = std::strcmp(argv[1], "ping") == 0;
  const bool close = std::strcmp(argv[1], "close") == 0;
  const bool drop = std::strcmp(argv[1], "drop") == 0;
  if ((!ping || argc != 4) && (!close || argc != 3) && (!drop || argc < 4)) return Usage();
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
  } else if (drop) {
    status = Drop(display, window, argc - 3, argv + 3);
  } else {
    SendProtocolMessage(display, window, XInternAtom(display, "WM_DELETE_WINDOW", False),
                        CurrentTime);
  }
  XCloseDisplay(display);
  return status;
}
