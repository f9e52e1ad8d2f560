#include "cli/progress.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace quelvara {
namespace {

std::size_t Characters(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

TEST(ProgressFormatTest, BytesInDecimalUnitsWithACcomma) {
  EXPECT_EQ(FormatBytes(0), "0 B");
  EXPECT_EQ(FormatBytes(999), "999 B");
  EXPECT_EQ(FormatBytes(1000), "1,0 kB");
  EXPECT_EQ(FormatBytes(12345678), "12,3 MB");
  EXPECT_EQ(FormatBytes(999999), "1,0 MB");
  EXPECT_EQ(FormatBytes(3.5e9), "3,5 GB");
}

TEST(ProgressFormatTest, TheLineShowsPercentBarBytesAndRateAndNeverWraps) {
  ProgressLine line;
  line.label = "tema.mp3";
  line.percent = 50;
  line.done = 5000000;
  line.total = 10000000;
  line.bytesPerSecond = 2500000;
  EXPECT_EQ(FormatProgressLine(line, 80),
            "tema.mp3   50% [##############              ] 5,0 MB de 10,0 MB, 2,5 MB/s");
  // Unknown total (a pipe): bytes and rate only.
  line.percent = -1;
  line.total = -1;
  EXPECT_EQ(FormatProgressLine(line, 80), "tema.mp3  5,0 MB, 2,5 MB/s");
  // Narrow terminals: the name gives way from its start, then the bar goes.
  line.label = "/una/carpeta/molt/llarga/amb/un/nom/de/cançó.mp3";
  line.percent = 100;
  line.done = line.total = 10000000;
  for (int width : {20, 40, 50, 60, 80, 200}) {
    const std::string text = FormatProgressLine(line, width);
    SCOPED_TRACE(text);
    EXPECT_LT(Characters(text), static_cast<std::size_t>(width));
    EXPECT_NE(text.find("100%"), std::string::npos);
  }
  EXPECT_EQ(FormatProgressLine(line, 60),
            "…nçó.mp3  100% [########] 10,0 MB de 10,0 MB, 2,5 MB/s");
  // The label and the bar stay where they are while the figures change.
  line.counter = "[2/3]";
  line.label = "/música/tema.mp3";
  line.total = 120500000;
  for (int width : {60, 80, 100}) {
    std::size_t column = std::string::npos;
    for (std::int64_t done : {65536LL, 107000000LL}) {
      for (double rate : {900.0, 534200000.0}) {
        line.done = done;
        line.percent = static_cast<int>(done * 100 / line.total);
        line.bytesPerSecond = rate;
        const std::string text = FormatProgressLine(line, width);
        SCOPED_TRACE(text);
        const std::size_t at = Characters(text.substr(0, text.find('%')));
        if (column == std::string::npos) column = at;
        EXPECT_EQ(at, column);
        // The counter stays whole; the name is cut from its start if need be.
        EXPECT_EQ(text.rfind(width >= 80 ? "[2/3] /música/tema.mp3  " : "[2/3]  ", 0), 0u);
      }
    }
  }
}

TEST(ProgressBarTest, RedrawsAFewTimesASecondAndClearsItsLine) {
  std::ostringstream out;
  double now = 100;
  ProgressBar bar(out, true, [] { return 80; }, [&] { return now; });
  bar.Start("a.mp3");
  const std::int64_t total = 10 * ProgressBar::kLargeInput;
  bar.Update(0, 0, total);  // drawn: the first one
  now += 0.05;
  bar.Update(10, total / 10, total);  // too soon
  now += 0.2;
  bar.Update(20, total / 5, total);  // drawn
  const std::string drawn = out.str();
  EXPECT_EQ(drawn.find("\r"), 0u);
  EXPECT_NE(drawn.find("  0%"), std::string::npos);
  EXPECT_EQ(drawn.find(" 10%"), std::string::npos);
  EXPECT_NE(drawn.find(" 20%"), std::string::npos);
  // 2 MB in 0.25 s.
  EXPECT_NE(drawn.find("2,1 MB de 10,5 MB, 8,4 MB/s\x1b[K"), std::string::npos);
  EXPECT_TRUE(bar.shown());
  bar.Clear();
  EXPECT_EQ(out.str().substr(drawn.size()), "\r\x1b[K");
  bar.Clear();  // nothing to clear twice
  EXPECT_EQ(out.str().size(), drawn.size() + 4);
}

// A run's next file is drawn at once, however soon after the last drawing;
// a new name for the same file waits its turn.
TEST(ProgressBarTest, ARunsNextFileIsDrawnAtOnce) {
  std::ostringstream out;
  double now = 100;
  ProgressBar bar(out, true, [] { return 80; }, [&] { return now; });
  bar.ShowEveryInput(true);
  bar.Start("");
  bar.Relabel("a.mp3", "[0/3]");
  bar.Update(0, 0, 30);
  now += 0.01;
  bar.Relabel("a2.mp3", "[0/3]");
  bar.Update(10, 3, 30);  // the same file: too soon
  bar.Relabel("b.mp3", "[1/3]");
  bar.Update(33, 10, 30);  // the next file: drawn
  const std::string drawn = out.str();
  EXPECT_NE(drawn.find("[0/3] a.mp3"), std::string::npos) << drawn;
  EXPECT_EQ(drawn.find("a2.mp3"), std::string::npos) << drawn;
  EXPECT_NE(drawn.find("[1/3] b.mp3"), std::string::npos) << drawn;
}

TEST(ProgressBarTest, TheWatcherKnowsWhenTheBarIsOnTheScreen) {
  std::ostringstream out;
  double now = 0;
  ProgressBar bar(out, true, [] { return 80; }, [&] { return now; });
  // What the watcher was told, and how much had been written by then: it
  // must hear of a drawing before the drawing starts.
  std::vector<std::pair<bool, std::size_t>> told;
  bar.WatchScreen([&](bool shown) { told.emplace_back(shown, out.str().size()); });
  bar.Start("a.mp3");
  bar.Update(50, 1000, ProgressBar::kLargeInput - 1);  // too small: not drawn
  bar.Clear();                                         // nothing to clear
  EXPECT_TRUE(told.empty());
  bar.Update(10, ProgressBar::kLargeInput, 10 * ProgressBar::kLargeInput);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], std::make_pair(true, std::size_t{0}));
  bar.Clear();
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[1], std::make_pair(false, out.str().size()));
}

TEST(ProgressBarTest, NothingForSmallInputsOrWhenDisabled) {
  std::ostringstream small, disabled;
  double now = 0;
  ProgressBar a(small, true, [] { return 80; }, [&] { return now; });
  a.Start("a");
  a.Update(50, 1000, ProgressBar::kLargeInput - 1);
  ProgressBar b(disabled, false, [] { return 80; }, [&] { return now; });
  b.Start("b");
  b.Update(50, 1000, 100 * ProgressBar::kLargeInput);
  b.Clear();
  EXPECT_EQ(small.str(), "");
  EXPECT_EQ(disabled.str(), "");
  // A stream of unknown length is large once enough of it went by.
  a.Update(-1, ProgressBar::kLargeInput, -1);
  EXPECT_NE(small.str().find("1,0 MB, "), std::string::npos);
}

TEST(ProgressBarTest, DrawsAJobsReportAsItsFigures) {
  const struct {
    Progress report;
    const char* shown;
  } cases[] = {
      {{ProgressPhase::kReading, 2500000, 10000000, 12}, " 12% [###"},
      {{ProgressPhase::kWriting, 3000000, -1, -1}, "3,0 MB, "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    std::ostringstream fromReport, fromFigures;
    double now = 0;
    ProgressBar a(fromReport, true, [] { return 80; }, [&] { return now; });
    ProgressBar b(fromFigures, true, [] { return 80; }, [&] { return now; });
    a.Start("a.mp3");
    b.Start("a.mp3");
    now = 1;
    a.Update(c.report);
    b.Update(c.report.percent, c.report.done, c.report.total);
    EXPECT_NE(fromReport.str().find(c.shown), std::string::npos) << fromReport.str();
    EXPECT_EQ(fromReport.str(), fromFigures.str());
  }
}

}  // namespace
}  // namespace quelvara
