// Erases the progress bar when SIGINT or SIGTERM ends the tool, so that the
// shell's prompt does not land after a half-drawn bar. The handler writes
// "\r\033[K" to standard error only while the bar is on the screen, then
// hands the signal on to whatever was in place before it: a handler
// installed earlier (the engine's, which removes temporary files) runs
// next, and one installed later runs first and hands the signal on to this
// one, so every handler runs once and the process then ends as the signal
// ends it.
#ifndef QUELVARA_CLI_BAR_ERASER_H_
#define QUELVARA_CLI_BAR_ERASER_H_

namespace quelvara {

// Installs the handler for SIGINT and SIGTERM, once; a signal that is
// ignored stays ignored.
void InstallBarEraser();

// Whether the bar is on the screen now (async-signal-safe).
void SetBarOnScreen(bool shown);

}  // namespace quelvara

#endif  // QUELVARA_CLI_BAR_ERASER_H_
