// The progress bar the command-line tool draws on a terminal: one line on
// standard error, redrawn in place a few times a second at most and cleared
// before anything else is printed.
#ifndef QUELVARA_CLI_PROGRESS_H_
#define QUELVARA_CLI_PROGRESS_H_

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>

#include "repair/plain/progress.h"

namespace quelvara {

// "12,3 MB": sizes in decimal units with a decimal comma.
std::string FormatBytes(double bytes);

struct ProgressLine {
  std::string counter;       // "[2/5]" when there are several inputs, kept whole
  std::string label;         // "tema.mp3", cut from its start to fit if needed
  int percent = -1;          // -1 when the total is not known
  std::int64_t done = 0;
  std::int64_t total = -1;   // -1 when not known (a pipe)
  double bytesPerSecond = 0;
  double secondsLeft = -1;   // the time the rest should take, or -1
};

// "12 s", "3 min 05 s", "1 h 20 min".
std::string FormatDuration(double seconds);

// The text of the line, at most `width` - 1 characters wide, so that it
// never wraps on a terminal of that width.
std::string FormatProgressLine(const ProgressLine& line, int width);

class ProgressBar {
 public:
  // Seconds from any fixed point.
  using Clock = std::function<double()>;

  // Draws on `out` only when `enabled`; `width` gives the terminal's columns.
  ProgressBar(std::ostream& out, bool enabled, std::function<int()> width,
              Clock clock = nullptr);
  ~ProgressBar();

  // Starts the bar for one input: the label names it, the counter (if any)
  // says which of how many it is.
  void Start(std::string label, std::string counter = "");
  // The input's progress: the percentage (-1 if unknown), bytes taken and the
  // total (-1 if unknown). Redraws when the last drawing is old enough.
  void Update(int percent, std::int64_t done, std::int64_t total);
  // The same from a job's report.
  void Update(const Progress& progress) {
    Update(progress.percent, progress.done, progress.total);
  }
  // Removes the bar from the screen, if it is there. Call before printing.
  void Clear();
  // Draws the bar for inputs of any size, not only large ones.
  void ShowEveryInput(bool every) { everyInput_ = every; }
  // Says how long the rest should take, from the rate so far.
  void ShowRemaining(bool remaining) { remaining_ = remaining; }
  // A new label and counter, keeping the start (and so the rate). A new
  // counter (the next file of a run) is drawn at the next update, however
  // soon, so that every file of a run shows on the bar.
  void Relabel(std::string label, std::string counter) {
    if (counter != counter_) lastDraw_ = -1;
    label_ = std::move(label);
    counter_ = std::move(counter);
  }

  bool shown() const { return shown_; }

  // Called with true before each drawing and with false once the bar is
  // cleared, so that a signal handler knows whether there is a bar to erase.
  void WatchScreen(std::function<void(bool)> watcher) { watcher_ = std::move(watcher); }

  // Inputs smaller than this are over too soon for a bar to help.
  static constexpr std::int64_t kLargeInput = 1 << 20;
  // The shortest time between two drawings.
  static constexpr double kRedrawInterval = 0.2;

 private:
  std::ostream& out_;
  bool enabled_;
  std::function<int()> width_;
  Clock clock_;
  std::string label_;
  std::string counter_;
  double start_ = 0;
  double lastDraw_ = -1;
  bool shown_ = false;
  bool everyInput_ = false;
  bool remaining_ = false;
  std::function<void(bool)> watcher_;
};

}  // namespace quelvara

#endif  // QUELVARA_CLI_PROGRESS_H_
