#include "cli/progress.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "repair/files/utf8.h"

namespace quelvara {
namespace {

// Characters, not bytes, of UTF-8 text.
std::size_t Characters(const std::string& text) { return Utf8Characters(text); }

// The last `keep` characters of `text`, after an ellipsis: the end of a name
// tells more than its folder.
std::string KeepEnd(const std::string& text, std::size_t keep) {
  if (Characters(text) <= keep) return text;
  if (keep == 0) return "";
  std::size_t drop = Characters(text) - (keep - 1);
  std::size_t i = 0;
  for (; i < text.size() && drop > 0; --drop) i += Utf8CharacterLength(text, i);
  return "…" + text.substr(i);
}

// The first `keep` characters of `text`: the percentage goes first and stays.
std::string KeepStart(const std::string& text, std::size_t keep) {
  std::size_t i = 0;
  for (std::size_t n = 0; i < text.size() && n < keep; ++n) i += Utf8CharacterLength(text, i);
  return text.substr(0, i);
}

double Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string FormatBytes(double bytes) {
  static const char* const kUnits[] = {"kB", "MB", "GB", "TB"};
  if (bytes < 1000) return std::to_string(static_cast<long long>(bytes)) + " B";
  int unit = 0;
  bytes /= 1000;
  while (bytes >= 999.95 && unit < 3) {
    bytes /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", bytes, kUnits[unit]);
  std::string result = text;
  const auto point = result.find('.');
  if (point != std::string::npos) result[point] = ',';
  return result;
}

std::string FormatDuration(double seconds) {
  const long long s = static_cast<long long>(seconds + 0.5);
  char text[32];
  if (s < 60) {
    std::snprintf(text, sizeof text, "%lld s", s);
  } else if (s < 3600) {
    std::snprintf(text, sizeof text, "%lld min %02lld s", s / 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld h %02lld min", s / 3600, (s % 3600) / 60);
  }
  return text;
}

std::string FormatProgressLine(const ProgressLine& line, int width) {
  std::string figures;
  if (line.total >= 0) {
    figures = FormatBytes(static_cast<double>(line.done)) + " de " +
              FormatBytes(static_cast<double>(line.total));
  } else {
    figures = FormatBytes(static_cast<double>(line.done));
  }
  figures += ", " + FormatBytes(line.bytesPerSecond) + "/s";
  if (line.secondsLeft >= 0) figures += ", falten " + FormatDuration(line.secondsLeft);

  const std::size_t room = width > 1 ? static_cast<std::size_t>(width - 1) : 0;
  std::string percent;
  if (line.percent >= 0) {
    char text[8];
    std::snprintf(text, sizeof text, "%3d%% ", std::min(line.percent, 100));
    percent = text;
  }
  // The widest the figures get ("999,9 MB de 999,9 MB, 999,9 MB/s"), so that
  // the label and the bar keep their places while the figures change.
  const std::size_t figuresRoom =
      std::max(Characters(figures), line.total >= 0 ? std::size_t{33} : std::size_t{21});
  // The label keeps up to 30 characters before the bar (10 to 30) shrinks;
  // then the label is cut from its start, and on a narrow terminal the bar
  // goes and the figures are cut from their end.
  const std::string counter = line.counter.empty() ? "" : line.counter + " ";
  const std::size_t labelWanted =
      line.label.empty() && counter.empty()
          ? 0
          : std::min<std::size_t>(Characters(counter) + Characters(line.label), 30) + 2;
  std::size_t barWidth = 0;
  const std::size_t base = Characters(percent) + figuresRoom;
  if (!percent.empty() && room >= base + 11 + 10) {
    const std::size_t used = base + 1 + labelWanted;
    barWidth = std::clamp<std::size_t>(room > used ? room - used : 0, 10, 30);
  }
  std::string bar;
  if (barWidth > 0) {
    const std::size_t inner = barWidth - 2;
    const std::size_t full = inner * static_cast<std::size_t>(std::min(line.percent, 100)) / 100;
    bar = "[" + std::string(full, '#') + std::string(inner - full, ' ') + "] ";
  }
  std::string tail = percent + bar + figures;
  if (Characters(tail) > room) tail = KeepStart(tail, room);
  const std::size_t reserved = Characters(percent) + Characters(bar) + figuresRoom + 2;
  const std::size_t labelRoom = room > reserved ? room - reserved : 0;
  std::string text;
  if (!counter.empty() && labelRoom >= Characters(counter) + 4) {
    text = counter + KeepEnd(line.label, labelRoom - Characters(counter)) + "  ";
  } else if (!counter.empty() && labelRoom >= Characters(line.counter)) {
    text = line.counter + "  ";  // which of the inputs tells more than a scrap of its name
  } else if (labelRoom >= 4) {
    text = KeepEnd(line.label, labelRoom) + "  ";
  }
  return text + tail;
}

ProgressBar::ProgressBar(std::ostream& out, bool enabled, std::function<int()> width,
                         Clock clock)
    : out_(out),
      enabled_(enabled),
      width_(std::move(width)),
      clock_(clock ? std::move(clock) : Clock(Now)) {}

ProgressBar::~ProgressBar() { Clear(); }

void ProgressBar::Start(std::string label, std::string counter) {
  label_ = std::move(label);
  counter_ = std::move(counter);
  start_ = clock_();
}

void ProgressBar::Update(int percent, std::int64_t done, std::int64_t total) {
  if (!enabled_) return;
  const std::int64_t size = total >= 0 ? total : done;
  if (size < kLargeInput && !everyInput_) return;
  const double now = clock_();
  if (lastDraw_ >= 0 && now - lastDraw_ < kRedrawInterval) return;
  lastDraw_ = now;
  ProgressLine line;
  line.label = label_;
  line.counter = counter_;
  line.percent = percent;
  line.done = done;
  line.total = total;
  const double elapsed = now - start_;
  line.bytesPerSecond = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;
  if (remaining_ && total > 0 && done > 0 && elapsed >= 1) {
    line.secondsLeft = elapsed * static_cast<double>(total - std::min(done, total)) /
                       static_cast<double>(done);
  }
  if (watcher_) watcher_(true);
  out_ << "\r" << FormatProgressLine(line, width_ ? width_() : 80) << "\x1b[K" << std::flush;
  shown_ = true;
}

void ProgressBar::Clear() {
  if (!shown_) return;
  out_ << "\r\x1b[K" << std::flush;
  if (watcher_) watcher_(false);
  // The time of the last drawing stays: the next input's bar waits its turn,
  // so many files in a row still redraw only a few times a second.
  shown_ = false;
}

}  // namespace quelvara
