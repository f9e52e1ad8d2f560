// Runs the real quelvara-repair program, as a user would from a terminal or
// a pipeline.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "repair/testing/child_process.h"
#include "repair/testing/reference_model.h"
#include "repair/testing/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using quelvara::testing::Bytes;
using quelvara::testing::ToBytes;
using quelvara::testing::ReferenceRepair;

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// How the program's standard streams are connected.
struct Streams {
  // Standard input: /dev/null unless one of these is set.
  std::string stdinFile;          // a file (or folder) opened read-only
  const std::string* stdinBytes = nullptr;  // written to a pipe in odd-sized pieces
  unsigned pieceSeed = 1;
  // Standard output: a pipe that is read, unless...
  bool closeStdoutEarly = false;  // the pipe's read end is closed at once
  bool noStdout = false;          // descriptor 1 is closed
  bool stdoutTerminal = false;    // a pseudo-terminal, in raw mode
  std::string stdoutFile;         // a file opened for writing (/dev/full)
  // Standard error: a pipe, or a pseudo-terminal of `columns` columns.
  bool stderrTerminal = false;
  int columns = 80;
  // Takes over waiting for the program (see ChildLaunch::whileRunning).
  std::function<bool(pid_t, int*)> whileRunning;
};

// Runs the tool with `args`; `prefix` goes before it (setpriv, for one).
ToolRun RunTool(const std::vector<std::string>& args, const Streams& streams = {},
                const std::vector<std::string>& prefix = {}) {
  quelvara::testing::ChildLaunch launch;
  launch.argv = prefix;
  launch.argv.push_back(QUELVARA_REPAIR_BINARY);
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  launch.stdinFile = streams.stdinFile;
  launch.stdinBytes = streams.stdinBytes;
  launch.pieceSeed = streams.pieceSeed;
  launch.closeStdoutEarly = streams.closeStdoutEarly;
  launch.noStdout = streams.noStdout;
  launch.stdoutTerminal = streams.stdoutTerminal;
  if (!streams.stdoutFile.empty()) {
    launch.inChild = [file = streams.stdoutFile] {
      const int fd = ::open(file.c_str(), O_WRONLY);
      ::dup2(fd, 1);
      ::close(fd);
    };
  }
  launch.whileRunning = streams.whileRunning;
  launch.stderrTerminal = streams.stderrTerminal;
  launch.columns = streams.columns;
  const quelvara::testing::ChildRun run = quelvara::testing::RunChild(launch);
  return {run.status, run.out, run.err};
}

std::string S(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A binary file as it was before any conversion: random bytes, among them
// some LFs with no CR and, planted, a few genuine CR LF pairs.
std::string HealthyBinary(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  for (std::size_t at : {size / 5, size / 2, size - 10}) {
    bytes[at] = '\r';
    bytes[at + 1] = '\n';
  }
  return bytes;
}

// The damaging conversions: a CR in front of every LF, or in front of every
// LF that has none yet.
std::string DoublingConversion(const std::string& in) {
  std::string out;
  for (char b : in) {
    if (b == '\n') out += '\r';
    out += b;
  }
  return out;
}

std::string ConversionLeavingCrLf(const std::string& in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '\n' && (i == 0 || in[i - 1] != '\r')) out += '\r';
    out += in[i];
  }
  return out;
}

// Where two byte strings first differ, for a failure message that does not
// print megabytes.
std::string FirstDifference(const std::string& a, const std::string& b) {
  const auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  if (at.first == a.end() && at.second == b.end()) return "identical";
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
         ", first difference at byte " + std::to_string(at.first - a.begin());
}

std::size_t CountOf(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

class CliTest : public ::testing::Test {
 protected:
  static void Write(const fs::path& p, const std::string& content) {
    std::ofstream(p, std::ios::binary) << content;
  }
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::set<std::string> Listing() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  std::string P(const std::string& name) const { return (dir / name).string(); }
  quelvara::testing::ScratchFolder scratch{"quelvara-cli"};
  const fs::path dir = scratch.path();
};

TEST_F(CliTest, RepairsEachFileAndPrintsTheCopysPath) {
  Write(dir / "cançó.mp3", "ID3\r\n\xFF\xFB\r\r\nfi\r\n");
  Write(dir / "-guió.MP3", "a\r\n");
  const ToolRun run = RunTool({P("cançó.mp3"), "--", P("-guió.MP3")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, P("cançó-fix.mp3") + "\n" + P("-guió-fix.mp3") + "\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(Read(dir / "cançó-fix.mp3"), "ID3\n\xFF\xFB\r\nfi\n");
  EXPECT_EQ(Read(dir / "-guió-fix.mp3"), "a\n");
  EXPECT_EQ(Read(dir / "cançó.mp3"), "ID3\r\n\xFF\xFB\r\r\nfi\r\n");
}

TEST_F(CliTest, FailuresAreReportedAndTheNextFileIsStillRepaired) {
  fs::create_directory(dir / "carpeta");
  ASSERT_EQ(::mkfifo((dir / "canal.mp3").c_str(), 0644), 0);
  Write(dir / "bo.mp3", "x\r\ny");
  const ToolRun run = RunTool({P("absent.mp3"), P("carpeta"), P("canal.mp3"), "/dev/null",
                               P("bo.mp3")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, P("bo-fix.mp3") + "\n");
  EXPECT_EQ(Read(dir / "bo-fix.mp3"), "x\ny");
  const std::string expected[] = {
      "quelvara-repair: «" + P("absent.mp3") + "»: no s\'ha pogut obrir: no existeix l'arxiu o el directori\n",
      "quelvara-repair: «" + P("carpeta") + "»: no s\'ha pogut obrir: és un directori, no un arxiu\n",
      "quelvara-repair: «" + P("canal.mp3") + "»: no s\'ha pogut obrir: no és un arxiu normal\n",
      "quelvara-repair: «/dev/null»: no s'ha pogut obrir: no és un arxiu normal\n",
  };
  EXPECT_EQ(run.err, expected[0] + expected[1] + expected[2] + expected[3]);
  EXPECT_FALSE(fs::exists(dir / "absent-fix.mp3"));
  EXPECT_FALSE(fs::exists(dir / "carp-fix.mp3"));
}

TEST_F(CliTest, UnwritableFolderIsRefusedForAnOrdinaryUser) {
  Write(dir / "tema.mp3", "a\r\nb");
  Write(dir / "tema-fix.mp3", "anterior");
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(dir / "tema.mp3", fs::perms::all);
  const ToolRun run = RunTool({P("tema.mp3")}, {},
                              {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "quelvara-repair: «" + P("tema.mp3") +
                         "»: no s'ha pogut crear la còpia reparada «" + P("tema-fix.mp3") + "»: permís denegat\n");
  EXPECT_EQ(Read(dir / "tema-fix.mp3"), "anterior");
  EXPECT_EQ(Listing().size(), 2u);
}

// The fixtures of the check: a healthy binary with a few genuine CR LF, the
// two kinds of damaged copy of it, a text file and a file with no LF.
class CheckTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    healthy = HealthyBinary(300000, 4);
    Write(dir / "sa.mp3", healthy);
    Write(dir / "doblat.mp3", DoublingConversion(healthy));
    Write(dir / "respectat.mp3", ConversionLeavingCrLf(healthy));
    Write(dir / "text.txt", "una línia\nuna altra\r\ni l'última\n");
    Write(dir / "sense-lf.bin", std::string("\x00\r\x01\r\x02", 5));
  }
  std::string healthy;
};

TEST_F(CheckTest, GivesEachFileItsVerdictAndWritesNothing) {
  const std::size_t lf = static_cast<std::size_t>(std::count(healthy.begin(), healthy.end(), '\n'));
  const std::size_t pairs = CountOf(healthy, "\r\n");
  ASSERT_GE(pairs, 3u);
  ASSERT_EQ(CountOf(healthy, "\r\r\n"), 0u);
  const auto before = Listing();
  const ToolRun run = RunTool({"--check", P("sa.mp3"), P("doblat.mp3"), P("respectat.mp3"),
                               P("text.txt"), P("sense-lf.bin")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  const std::string n = std::to_string(lf);
  EXPECT_EQ(run.out,
            P("sa.mp3") + ": no sembla malmès: " + std::to_string(lf - pairs) + " dels " + n +
                " LF no tenen cap CR al davant; una reparació li trauria " +
                std::to_string(pairs) + " CR bons\n" +
            P("doblat.mp3") + ": malmès: cada LF té un CR al davant (" + n +
                " LF) i la conversió també va doblar els CR que ja hi eren (" +
                std::to_string(pairs) + " CR CR LF): la reparació serà exacta\n" +
            P("respectat.mp3") + ": malmès: cada LF té un CR al davant (" + n +
                " LF), però no hi ha cap CR CR LF: si la conversió va deixar com estaven els "
                "CR LF que ja hi havia, la reparació també en traurà uns quants CR bons\n" +
            P("text.txt") + ": no sembla malmès: 2 dels 3 LF no tenen cap CR al davant; una "
                "reparació li trauria 1 CR bo\n" +
            P("sense-lf.bin") + ": res a reparar: no té cap LF\n");
  EXPECT_EQ(Listing(), before);
}

TEST_F(CheckTest, ExitStatusesAreThoseOfCmp) {
  const struct {
    std::vector<std::string> files;
    int status;
  } cases[] = {
      {{"sa.mp3", "text.txt", "sense-lf.bin"}, 0},
      {{"doblat.mp3"}, 1},
      {{"sa.mp3", "respectat.mp3"}, 1},
      {{"absent.mp3"}, 2},
      {{"doblat.mp3", "absent.mp3", "sa.mp3"}, 2},  // trouble outweighs damage
      {{"."}, 2},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--check"};
    for (const auto& f : c.files) args.push_back(P(f));
    SCOPED_TRACE(c.files.front());
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    // Every file that can be read gets its line, the others a message.
    EXPECT_EQ(CountOf(run.out, "\n"), c.files.size() - CountOf(run.err, "no s'ha pogut"));
    args.insert(args.begin(), "-q");
    const ToolRun quiet = RunTool(args);
    EXPECT_EQ(quiet.status, c.status);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, run.err);
  }
  const ToolRun dotRun = RunTool({"--check", P(".")});
  EXPECT_EQ(dotRun.err, "quelvara-repair: «" + P(".") + "»: no s\'ha pogut obrir: és un directori, no un arxiu\n");
}

TEST_F(CheckTest, StandardInputIsCheckedToo) {
  const std::string damaged = ConversionLeavingCrLf(healthy);
  Streams streams;
  streams.stdinBytes = &damaged;
  const ToolRun run = RunTool({"--check", "--json", "-", P("text.txt")}, streams);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.out.rfind("{\"file\":\"-\",\"verdict\":\"damaged\",\"exact\":false,\"damage\":\"undecided\",\"evidence\":\"none\","
                              "\"bytes\":" +
                              std::to_string(damaged.size()) + ",", 0),
            0u)
      << run.out;
  EXPECT_NE(run.out.find("\n{\"file\":\"" + P("text.txt") + "\",\"verdict\":\"not_damaged\""),
            std::string::npos);
  Streams folder;
  folder.stdinFile = dir.string();
  const ToolRun unreadable = RunTool({"--check", "-"}, folder);
  EXPECT_EQ(unreadable.status, 2);
  EXPECT_EQ(unreadable.err, "quelvara-repair: no s'ha pogut llegir l'entrada estàndard: és un "
                            "directori, no un arxiu\n");
}

TEST_F(CheckTest, AFileThatCannotBeReadIsTroubleForAnOrdinaryUser) {
  Write(dir / "privat.mp3", "a\r\n");
  fs::permissions(dir / "privat.mp3", fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(dir, fs::perms::all);
  fs::permissions(dir / "doblat.mp3", fs::perms::all);
  const ToolRun run = RunTool({"--check", P("privat.mp3"), P("doblat.mp3")}, {},
                              {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "quelvara-repair: «" + P("privat.mp3") + "»: no s\'ha pogut obrir: permís denegat\n");
  EXPECT_EQ(run.out.rfind(P("doblat.mp3") + ": malmès: ", 0), 0u) << run.out;
}

TEST_F(CheckTest, JsonHasOneObjectPerFileAndEscapesAnyName) {
  const std::string odd = "cita \"x\"\tcan\xe7\xf3\n.mp3";  // a quote, a tab, Latin-1, a newline
  std::string doubled;
  for (int i = 0; i < 10; ++i) doubled += "x\r\r\n";  // far more CR CR LF than chance leaves
  Write(dir / odd, doubled);
  const ToolRun run = RunTool({"--check", "--json", P("sense-lf.bin"), P(odd), P("absent")});
  EXPECT_EQ(run.status, 2);
  std::string hex;
  for (unsigned char c : P(odd)) {
    static const char kHex[] = "0123456789abcdef";
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  const std::string escaped = dir.string() + "/cita \\\"x\\\"\\tcan\\ufffd\\ufffd\\n.mp3";
  EXPECT_EQ(run.out,
            "{\"file\":\"" + P("sense-lf.bin") + "\",\"verdict\":\"nothing_to_repair\","
            "\"bytes\":5,\"lf\":0,\"cr_lf\":0,\"lf_without_cr\":0,\"cr_cr_lf\":0,"
            "\"crs_removed\":0,\"message\":\"res a reparar: no té cap LF\"}\n"
            "{\"file\":\"" + escaped + "\",\"file_hex\":\"" + hex + "\",\"verdict\":\"damaged\","
            "\"exact\":true,\"damage\":\"doubled\",\"evidence\":\"statistics\",\"bytes\":40,\"lf\":10,\"cr_lf\":10,"
            "\"lf_without_cr\":0,\"cr_cr_lf\":10,\"crs_removed\":10,\"message\":\"malmès: cada LF "
            "té un CR al davant (10 LF) i la conversió també va doblar els CR que ja hi eren (10 CR "
            "CR LF): la reparació serà exacta\"}\n"
            "{\"file\":\"" + P("absent") + "\",\"verdict\":\"error\",\"error\":\"No s'ha pogut "
            "obrir «" + P("absent") + "»: no existeix l'arxiu o el directori\"}\n");
  // Every line is one object with nothing raw in it that JSON forbids.
  for (char c : run.out) {
    if (c != '\n') {
      EXPECT_GE(static_cast<unsigned char>(c), 0x20);
    }
  }
}

TEST_F(CheckTest, TheRepairWarnsAboutAFileThatDidNotLookDamagedButStillWritesIt) {
  const ToolRun run = RunTool({P("sa.mp3"), P("doblat.mp3"), P("sense-lf.bin")});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, P("sa-fix.mp3") + "\n" + P("doblat-fix.mp3") + "\n" +
                         P("sense-lf-fix.bin") + "\n");
  const std::size_t lf = static_cast<std::size_t>(std::count(healthy.begin(), healthy.end(), '\n'));
  const std::size_t pairs = CountOf(healthy, "\r\n");
  EXPECT_EQ(run.err,
            "quelvara-repair: «" + P("sa.mp3") + "»: no semblava malmès (" +
                std::to_string(lf - pairs) + " dels " + std::to_string(lf) +
                " LF no tenen cap CR al davant); s'ha escrit la còpia igualment, i és igual que "
                "l'original\n"
            "quelvara-repair: «" + P("sense-lf.bin") + "»: no semblava malmès (no té cap "
                "LF); la còpia és igual que l'original\n");
  // A binary the check does not call damaged keeps its CR LF pairs.
  ASSERT_GT(pairs, 0u);
  EXPECT_TRUE(Read(dir / "sa-fix.mp3") == healthy)
      << FirstDifference(Read(dir / "sa-fix.mp3"), healthy);
  EXPECT_TRUE(Read(dir / "doblat-fix.mp3") == healthy)
      << FirstDifference(Read(dir / "doblat-fix.mp3"), healthy);
  EXPECT_EQ(Read(dir / "sense-lf-fix.bin"), Read(dir / "sense-lf.bin"));
}

// A binary no format recognises that the check does not call damaged comes
// back as it is to a copy by its default name, to one named with -o and to
// standard output, with the same warning; one whose every LF has a CR still
// gets the plain repair.
TEST_F(CheckTest, AnUndamagedUnknownBinaryComesBackAsItIsToEveryOutput) {
  const std::size_t lf = static_cast<std::size_t>(std::count(healthy.begin(), healthy.end(), '\n'));
  const std::size_t pairs = CountOf(healthy, "\r\n");
  ASSERT_GT(pairs, 0u);
  const std::string warning = "quelvara-repair: «" + P("sa.mp3") + "»: no semblava malmès (" +
                              std::to_string(lf - pairs) + " dels " + std::to_string(lf) +
                              " LF no tenen cap CR al davant); s'ha escrit la còpia igualment, i "
                              "és igual que l'original\n";
  const ToolRun byDefault = RunTool({P("sa.mp3")});
  EXPECT_EQ(byDefault.status, 0);
  EXPECT_EQ(byDefault.err, warning);
  EXPECT_TRUE(Read(dir / "sa-fix.mp3") == healthy)
      << FirstDifference(Read(dir / "sa-fix.mp3"), healthy);
  const ToolRun named = RunTool({"-o", P("altra.bin"), P("sa.mp3")});
  EXPECT_EQ(named.status, 0);
  EXPECT_EQ(named.err, warning);
  EXPECT_TRUE(Read(dir / "altra.bin") == healthy) << FirstDifference(Read(dir / "altra.bin"), healthy);
  const ToolRun streamed = RunTool({"-o", "-", P("sa.mp3")});
  EXPECT_EQ(streamed.status, 0);
  EXPECT_EQ(streamed.err, warning);
  EXPECT_TRUE(streamed.out == healthy) << FirstDifference(streamed.out, healthy);

  // Damaged: the plain repair, to each output alike.
  const std::string repaired = S(ReferenceRepair(ToBytes(Read(dir / "respectat.mp3"))).output);
  ASSERT_NE(repaired, Read(dir / "respectat.mp3"));
  ASSERT_EQ(RunTool({P("respectat.mp3")}).status, 0);
  EXPECT_TRUE(Read(dir / "respectat-fix.mp3") == repaired);
  ASSERT_EQ(RunTool({"-o", P("altra2.bin"), P("respectat.mp3")}).status, 0);
  EXPECT_TRUE(Read(dir / "altra2.bin") == repaired);
  const ToolRun damaged = RunTool({"-o", "-", P("respectat.mp3")});
  EXPECT_EQ(damaged.status, 0);
  EXPECT_TRUE(damaged.out == repaired) << FirstDifference(damaged.out, repaired);
}

TEST(FilterTest, StreamsThroughAPipeLikeTheRepairJob) {
  std::mt19937 random(21);
  const std::size_t block = 64 * 1024;  // the size of the tool's reads
  for (int round = 0; round < 12; ++round) {
    const std::size_t size = round == 0 ? 0 : random() % (5 * block);
    std::string input(size, '\0');
    for (auto& b : input) {
      const unsigned r = random() % 6;
      b = r == 0 ? '\r' : (r == 1 ? '\n' : static_cast<char>(random()));
    }
    if (size > block) {  // a pair across two reads
      input[block - 1] = '\r';
      input[block] = '\n';
    }
    if (size > 0 && round % 2 == 0) input.back() = '\r';  // kept at the very end
    Streams streams;
    streams.stdinBytes = &input;
    streams.pieceSeed = static_cast<unsigned>(round);
    const ToolRun run = RunTool({"-"}, streams);
    SCOPED_TRACE(size);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string expected = S(ReferenceRepair(ToBytes(input)).output);
    EXPECT_TRUE(run.out == expected) << FirstDifference(run.out, expected);
    // Random bytes have LFs without a CR: the warning, and nothing else.
    EXPECT_EQ(run.err.rfind("quelvara-repair: «-»: no semblava malmès (", 0), 0u);
    EXPECT_EQ(CountOf(run.err, "\n"), 1u);
  }
}

TEST(FilterTest, ADamagedStreamIsRepairedWithoutAWord) {
  const std::string healthy = HealthyBinary(200001, 9) + "\r";
  const std::string damaged = DoublingConversion(healthy);
  Streams streams;
  streams.stdinBytes = &damaged;
  const ToolRun run = RunTool({"-"}, streams);
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.out == healthy) << FirstDifference(run.out, healthy);
  EXPECT_EQ(run.err, "");
}

TEST_F(CliTest, FilterErrorsAreReportedAndEndWithStatusOne) {
  Write(dir / "gran.mp3", DoublingConversion(HealthyBinary(4 << 20, 3)));
  // The reader goes away: no death by SIGPIPE, a message instead.
  Streams gone;
  gone.stdinFile = P("gran.mp3");
  gone.closeStdoutEarly = true;
  const ToolRun closed = RunTool({"-"}, gone);
  EXPECT_EQ(closed.status, 1);
  EXPECT_EQ(closed.err, "quelvara-repair: no s'ha pogut escriure a la sortida estàndard: "
                        "l'altre extrem de la canonada s'ha tancat\n");
  // Standard output not open at all.
  Streams none;
  none.stdinFile = P("gran.mp3");
  none.noStdout = true;
  const ToolRun unopened = RunTool({"-"}, none);
  EXPECT_EQ(unopened.status, 1);
  EXPECT_EQ(unopened.err, "quelvara-repair: no s'ha pogut escriure a la sortida estàndard: "
                          "el descriptor no està obert\n");
  // Standard input that cannot be read.
  Streams folder;
  folder.stdinFile = dir.string();
  const ToolRun unreadable = RunTool({"-"}, folder);
  EXPECT_EQ(unreadable.status, 1);
  EXPECT_EQ(unreadable.out, "");
  EXPECT_EQ(unreadable.err, "quelvara-repair: no s'ha pogut llegir l'entrada estàndard: "
                            "és un directori, no un arxiu\n");
}

// A file of no known format gets the plain repair in every mode; where its
// bytes spread like compressed data and it holds no CR CR LF among many
// CR LF, the statistics show its chance CR LF pairs were genuine, and one
// line on stderr says how many CRs the plain repair took out. Doubled
// damage and text get no line.
TEST_F(CliTest, APlainCopyOfAnUnknownFormatThatMayLackGenuineCrsIsTold) {
  Write(dir / "dades", HealthyBinary(1 << 20, 31));
  // bzip2, which the program does not restore (gzip it does).
  const std::string gzip = "bzip2 -c '" + P("dades") + "' > '" + P("original.tar.gz") + "'";
  ASSERT_EQ(std::system(gzip.c_str()), 0);
  const std::string packed = Read(dir / "original.tar.gz");
  // About 4100 LFs in 1 MB of gzip; 1 in 256 of them after a CR by chance.
  ASSERT_GE(CountOf(packed, "\r\n"), 5u) << "the data holds too few CR LF; change the seed";
  std::string text;
  for (int i = 0; i < 40000; ++i) text += "línia " + std::to_string(i) + " del text\n";
  const struct {
    const char* what;
    std::string damaged;
    bool told;
  } inputs[] = {
      {"compressed, left alone", ConversionLeavingCrLf(packed), true},
      {"compressed, doubled", DoublingConversion(packed), false},
      {"text", DoublingConversion(text), false},
  };
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.what);
    Write(dir / "arxiu.tar.gz", input.damaged);
    const std::string repaired = S(ReferenceRepair(ToBytes(input.damaged)).output);
    const std::string pairs = std::to_string(CountOf(input.damaged, "\r\n"));
    const std::string fileNote = "quelvara-repair: «" + P("arxiu.tar.gz") +
                                 "»: no se'n coneix el format, i per l'estadística, la conversió "
                                 "va deixar com estaven els CR LF que ja hi havia; s'ha fet la "
                                 "reparació normal, que n'ha tret " + pairs +
                                 " CR, i alguns hi eren de l'original\n";
    const std::string streamNote =
        "quelvara-repair: «-»: s'ha reparat tal com arribava, sense seguir-ne el format, i per l'estadística, la "
        "conversió va deixar com estaven els CR LF que ja hi havia; s'ha fet la reparació "
        "normal, que n'ha tret " + pairs + " CR, i alguns hi eren de l'original\n";
    Streams piped;
    piped.stdinFile = P("arxiu.tar.gz");
    const struct {
      const char* mode;
      std::vector<std::string> args;
      const Streams& streams;
      const char* copy;  // the copy's name, or null for standard output
      std::string note;
    } modes[] = {
        {"a copy", {P("arxiu.tar.gz")}, {}, "arxiu-fix.tar.gz", fileNote},
        {"-o FILE", {"-o", P("bo.tar.gz"), P("arxiu.tar.gz")}, {}, "bo.tar.gz", fileNote},
        {"-o -", {"-o", "-", P("arxiu.tar.gz")}, {}, nullptr, fileNote},
        {"the filter", {"-"}, piped, nullptr, streamNote},
        {"the filter to a file", {"-o", P("filtrat.tar.gz"), "-"}, piped, "filtrat.tar.gz",
         streamNote},
    };
    for (const auto& m : modes) {
      SCOPED_TRACE(m.mode);
      const ToolRun run = RunTool(m.args, m.streams);
      EXPECT_EQ(run.status, 0) << run.err;
      const std::string out = m.copy ? Read(dir / m.copy) : run.out;
      EXPECT_TRUE(out == repaired) << FirstDifference(out, repaired);
      EXPECT_EQ(run.err, input.told ? m.note : "");
      // --quiet keeps it quiet; --plain is asked for, and says nothing.
      std::vector<std::string> quiet = m.args;
      quiet.insert(quiet.begin(), "-q");
      EXPECT_EQ(RunTool(quiet, m.streams).err, "");
      if (m.streams.stdinFile.empty()) {
        std::vector<std::string> plain = m.args;
        plain.insert(plain.begin(), "--plain");
        EXPECT_EQ(RunTool(plain, m.streams).err, "");
      }
    }
  }
}

TEST_F(CliTest, OutputNamesTheCopyAndReplacesItSafely) {
  Write(dir / "tema.mp3", "a\r\nb\r\r\n");
  fs::create_directory(dir / "altra");
  Write(dir / "altra" / "bo.mp3", "anterior");
  const ToolRun run = RunTool({"-o", P("altra/bo.mp3"), P("tema.mp3")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, P("altra/bo.mp3") + "\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(Read(dir / "altra" / "bo.mp3"), "a\nb\r\n");
  EXPECT_EQ(Listing(), (std::set<std::string>{"tema.mp3", "altra"}));  // no -fix.mp3
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "altra"), fs::directory_iterator{}), 1);

  // The long forms, and the stream to a file.
  const std::string stream = "x\r\ny";
  Streams streams;
  streams.stdinBytes = &stream;
  const ToolRun piped = RunTool({"--output=" + P("altra/bo.mp3"), "-"}, streams);
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, P("altra/bo.mp3") + "\n");
  EXPECT_EQ(Read(dir / "altra" / "bo.mp3"), "x\ny");
  EXPECT_EQ(RunTool({"--output", P("c.mp3"), P("tema.mp3")}).status, 0);
  EXPECT_EQ(Read(dir / "c.mp3"), "a\nb\r\n");

  // A copy that cannot be made names the chosen output, and leaves nothing.
  const ToolRun missing = RunTool({"-o", P("no/hi/es.mp3"), P("tema.mp3")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "quelvara-repair: «" + P("tema.mp3") + "»: no s'ha pogut crear la còpia reparada «" +
                             P("no/hi/es.mp3") + "»: no existeix l'arxiu o el directori\n");
  Streams toMissing;
  toMissing.stdinBytes = &stream;
  const ToolRun missingStream = RunTool({"-o", P("no/es.mp3"), "-"}, toMissing);
  EXPECT_EQ(missingStream.status, 1);
  EXPECT_EQ(missingStream.err, "quelvara-repair: «-»: no s'ha pogut crear la còpia reparada «" +
                                   P("no/es.mp3") + "»: no existeix l'arxiu o el directori\n");
}

// The modification time of a file, to the nanosecond.
struct timespec ModifiedAt(const fs::path& p) {
  struct stat info {};
  EXPECT_EQ(::stat(p.c_str(), &info), 0) << p;
  return info.st_mtim;
}

TEST_F(CliTest, KeepDateGivesTheCopyTheInputsModificationTime) {
  Write(dir / "tema.mp3", "a\r\nb");
  // 3 February 2001, with nanoseconds, so that a copy made now cannot match.
  const struct timespec times[2] = {{981158400, 123456789}, {981158400, 987654321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, P("tema.mp3").c_str(), times, 0), 0);
  const struct {
    std::vector<std::string> args;
    bool fromStdin;
    std::string copy;
    bool kept;
  } cases[] = {
      {{"-k", P("tema.mp3")}, false, "tema-fix.mp3", true},
      {{"--keep-date", "--mp3", P("tema.mp3")}, false, "tema-fix.mp3", true},
      {{"-qko", P("triat.mp3"), P("tema.mp3")}, false, "triat.mp3", true},
      {{"-k", "-o", P("entrada.mp3"), "-"}, true, "entrada.mp3", true},  // standard input's
      {{P("tema.mp3")}, false, "tema-fix.mp3", false},
      {{"-o", P("entrada.mp3"), "-"}, true, "entrada.mp3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    fs::remove(dir / c.copy);
    Streams streams;
    if (c.fromStdin) streams.stdinFile = P("tema.mp3");
    const ToolRun run = RunTool(c.args, streams);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Read(dir / c.copy), "a\nb");
    const struct timespec copy = ModifiedAt(dir / c.copy);
    if (c.kept) {
      EXPECT_EQ(copy.tv_sec, times[1].tv_sec);
      EXPECT_EQ(copy.tv_nsec, times[1].tv_nsec);
    } else {
      EXPECT_GT(copy.tv_sec, times[1].tv_sec + 86400);
    }
  }
  // Standard input from a pipe has no date of its own to give.
  const std::string bytes = "x\r\n";
  Streams piped;
  piped.stdinBytes = &bytes;
  const ToolRun run = RunTool({"-k", "-o", P("canonada.mp3"), "-"}, piped);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Read(dir / "canonada.mp3"), "x\n");
}

TEST_F(CliTest, AStreamCopyGetsThePermissionsOfARedirectedFile) {
  Write(dir / "privat.mp3", "a\r\n");
  fs::permissions(dir / "privat.mp3", fs::perms::owner_read | fs::perms::owner_write);
  Streams streams;
  streams.stdinFile = P("privat.mp3");
  const ToolRun run = RunTool({"-o", P("còpia.mp3"), "-"}, streams);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(fs::status(dir / "còpia.mp3").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(CliTest, ACopyNeverLandsOnAnInputOrOnAnEarlierCopyOfTheSameRun) {
  Write(dir / "tema.mp3", "mp3\r\n");
  Write(dir / "tema.MP3", "MP3\r\n");  // the same copy's name: tema-fix.mp3
  Write(dir / "tema.wav", "wav\r\n");  // a copy of its own: tema-fix.wav
  Write(dir / "a.mp3", "a\r\n");
  Write(dir / "a-fix.mp3", "anterior\r\n");  // a's copy, and an input of this run
  fs::create_directory(dir / "sub");
  fs::create_directory_symlink("sub", dir / "enllaç");
  Write(dir / "sub" / "x.mp3", "x\r\n");
  const ToolRun run =
      RunTool({P("tema.mp3"), P("tema.MP3"), P("tema.wav"), P("a.mp3"), P("a-fix.mp3"),
               P("sub/x.mp3"), P("enllaç/x.mp3")});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, P("tema-fix.mp3") + "\n" + P("tema-fix.wav") + "\n" + P("a-fix-fix.mp3") +
                         "\n" + P("sub/x-fix.mp3") + "\n");
  EXPECT_EQ(run.err,
            "quelvara-repair: «" + P("tema.MP3") + "»: no es repara: la còpia «" +
                P("tema-fix.mp3") + "» substituiria la còpia de «" + P("tema.mp3") +
                "», feta en aquesta mateixa execució\n"
            "quelvara-repair: «" + P("a.mp3") + "»: no es repara: la còpia «" + P("a-fix.mp3") +
                "» substituiria l'arxiu d'entrada «" + P("a-fix.mp3") + "»\n"
            "quelvara-repair: «" + P("enllaç/x.mp3") + "»: no es repara: la còpia «" +
                P("enllaç/x-fix.mp3") + "» substituiria la còpia de «" + P("sub/x.mp3") +
                "», feta en aquesta mateixa execució\n");
  EXPECT_EQ(Read(dir / "tema-fix.mp3"), "mp3\n");
  EXPECT_EQ(Read(dir / "tema-fix.wav"), "wav\n");
  EXPECT_EQ(Read(dir / "a-fix.mp3"), "anterior\r\n");
  EXPECT_EQ(Read(dir / "a-fix-fix.mp3"), "anterior\n");
  EXPECT_EQ(Read(dir / "sub" / "x-fix.mp3"), "x\n");
}

TEST_F(CliTest, OutputDashWritesTheRepairedBytesToStandardOutput) {
  const std::string damaged = DoublingConversion(HealthyBinary(300000, 7));
  Write(dir / "tema.mp3", damaged);
  const std::string repaired = S(ReferenceRepair(ToBytes(damaged)).output);
  const auto before = Listing();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-o", "-", P("tema.mp3")}, {"-qo-", P("tema.mp3")},
        {"--output=-", "--", P("tema.mp3")}}) {
    SCOPED_TRACE(args[0]);
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out == repaired) << FirstDifference(run.out, repaired);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Listing(), before);  // no copy, no temporary file
  }
  // The filter with "-o -" is the filter.
  Streams streams;
  streams.stdinFile = P("tema.mp3");
  const ToolRun filter = RunTool({"-o", "-", "-"}, streams);
  EXPECT_EQ(filter.status, 0) << filter.err;
  EXPECT_TRUE(filter.out == repaired) << FirstDifference(filter.out, repaired);
  EXPECT_EQ(Listing(), before);
  // Failures name the file, or standard output.
  fs::create_directory(dir / "carpeta");
  const ToolRun folder = RunTool({"-o", "-", P("carpeta")});
  EXPECT_EQ(folder.status, 1);
  EXPECT_EQ(folder.out, "");
  EXPECT_EQ(folder.err, "quelvara-repair: «" + P("carpeta") + "»: no s\'ha pogut obrir: és un directori, no un arxiu\n");
  Streams gone;
  gone.closeStdoutEarly = true;
  for (const char* format : {"--png", "--mp3"}) {
    Write(dir / "gran.mp3", DoublingConversion(HealthyBinary(2 << 20, 8)));
    const ToolRun closed = RunTool({format, "-o", "-", P("gran.mp3")}, gone);
    EXPECT_EQ(closed.status, 1) << format;
    EXPECT_EQ(closed.err, "quelvara-repair: no s'ha pogut escriure a la sortida estàndard: "
                          "l'altre extrem de la canonada s'ha tancat\n")
        << format;
  }
  const ToolRun closed = RunTool({"-o", "-", P("gran.mp3")}, gone);
  EXPECT_EQ(closed.status, 1);
  EXPECT_EQ(closed.err, "quelvara-repair: no s'ha pogut escriure a la sortida estàndard: "
                        "l'altre extrem de la canonada s'ha tancat\n");
}

TEST_F(CliTest, APathThatCannotBePrintedFailsTheRunButKeepsTheCopy) {
  Write(dir / "a.mp3", "a\r\n");
  Write(dir / "b.mp3", "b\r\n");
  const struct {
    const char* what;
    Streams streams;
    std::string reason;
  } cases[] = {
      {"closed", {.noStdout = true}, "el descriptor no està obert"},
      {"/dev/full", {.stdoutFile = "/dev/full"}, "no queda espai al dispositiu"},
      {"reader gone", {.closeStdoutEarly = true}, "l'altre extrem de la canonada s'ha tancat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir / "a-fix.mp3");
    fs::remove(dir / "b-fix.mp3");
    const ToolRun run = RunTool({P("a.mp3"), P("b.mp3")}, c.streams);
    EXPECT_EQ(run.status, 1);
    const std::string start = "quelvara-repair: no s'ha pogut escriure a la sortida estàndard: " +
                              c.reason + "; la còpia reparada «";
    EXPECT_EQ(run.err, start + P("a-fix.mp3") + "» s'ha desat igualment\n" + start +
                           P("b-fix.mp3") + "» s'ha desat igualment\n");
    EXPECT_EQ(Read(dir / "a-fix.mp3"), "a\n");
    EXPECT_EQ(Read(dir / "b-fix.mp3"), "b\n");
    // The stream into a file, and the check's lines.
    Streams piped = c.streams;
    piped.stdinFile = P("a.mp3");
    const ToolRun stream = RunTool({"-o", P("c.mp3"), "-"}, piped);
    EXPECT_EQ(stream.status, 1);
    EXPECT_EQ(stream.err, start + P("c.mp3") + "» s'ha desat igualment\n");
    EXPECT_EQ(Read(dir / "c.mp3"), "a\n");
    const ToolRun check = RunTool({"--check", P("a.mp3")}, c.streams);
    EXPECT_EQ(check.status, 2);
    EXPECT_EQ(check.err, "quelvara-repair: no s'ha pogut escriure a la sortida estàndard: " +
                             c.reason + "\n");
  }
}

TEST_F(CliTest, RepairedBytesGoToATerminalOnlyWhenForced) {
  Write(dir / "tema.mp3", "a\r\nb\r\n");
  Streams terminal;
  terminal.stdoutTerminal = true;
  terminal.stdinFile = P("tema.mp3");
  const std::string refusal =
      "quelvara-repair: la sortida estàndard és un terminal: no s'hi escriuen els bytes "
      "reparats; redirigiu-la a un arxiu o a una canonada, o useu -f per forçar-ho\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-"}, {"-o", "-", "-"}, {"-o-", P("tema.mp3")},
        {"--mp3", "-qo", "-", P("tema.mp3")}}) {
    SCOPED_TRACE(args[0]);
    const ToolRun refused = RunTool(args, terminal);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, refusal);
    std::vector<std::string> forced = args;
    forced.insert(forced.begin(), args.size() % 2 ? "-f" : "--force");
    const ToolRun run = RunTool(forced, terminal);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "a\nb\n");
  }
  // Text on the terminal is no trouble: paths, and the check's lines.
  const ToolRun copy = RunTool({"-o", P("bo.mp3"), "-"}, terminal);
  EXPECT_EQ(copy.status, 0) << copy.err;
  EXPECT_EQ(copy.out, P("bo.mp3") + "\n");
  const ToolRun check = RunTool({"-c", P("tema.mp3")}, terminal);
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.out.rfind(P("tema.mp3") + ": malmès: ", 0), 0u) << check.out;
}

// How far the process `pid` has read the open file `path`, or -1.
long long ReadOffset(pid_t pid, const std::string& path) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(fds, error)) {
    if (fs::read_symlink(entry.path(), error) != path) continue;
    std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" +
                       entry.path().filename().string());
    std::string key;
    long long position = -1;
    if (info >> key >> position && key == "pos:") return position;
  }
  return -1;
}

TEST_F(CliTest, AnInterruptionErasesTheProgressBarAndLeavesNoFile) {
  // A file large enough that the signal comes well before the end.
  const std::string damaged = DoublingConversion(HealthyBinary(128 << 20, 6));
  Write(dir / "gran.mp3", damaged);
  ASSERT_EQ(::mkfifo(P("canal").c_str(), 0600), 0);
  const std::regex drawing("\r[^\r\n]*[0-9] [kM]?B[^\r\n]*/s\x1b\\[K");
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    // A file: the signal once the tool has read well past its first megabyte.
    Streams file;
    file.stderrTerminal = true;
    file.whileRunning = [&](pid_t pid, int*) {
      long long position = -1;
      for (int i = 0; i < 20000 && (position = ReadOffset(pid, P("gran.mp3"))) < (8 << 20); ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      EXPECT_GE(position, 8 << 20);
      ::kill(pid, signal);
      return true;
    };
    const ToolRun run = RunTool({P("gran.mp3")}, file);
    EXPECT_EQ(run.status, 128 + signal);
    EXPECT_TRUE(std::regex_search(run.err, drawing)) << ::testing::PrintToString(run.err);
    ASSERT_GE(run.err.size(), 4u);
    EXPECT_EQ(run.err.substr(run.err.size() - 4), "\r\x1b[K");
    EXPECT_EQ(Listing(), (std::set<std::string>{"gran.mp3", "canal"}));

    // Standard input from a FIFO that stays open: the tool waits for more,
    // its bar on the screen, when the signal comes.
    Streams stream;
    stream.stderrTerminal = true;
    stream.stdinFile = P("canal");
    std::thread writer;
    stream.whileRunning = [&](pid_t pid, int* ended) {
      const int fd = ::open(P("canal").c_str(), O_WRONLY);
      EXPECT_GE(fd, 0);
      const std::string part = damaged.substr(0, 3 << 20);
      EXPECT_EQ(::write(fd, part.data(), part.size()), static_cast<ssize_t>(part.size()));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ::kill(pid, signal);
      ::waitpid(pid, ended, 0);
      ::close(fd);
      return true;
    };
    const ToolRun piped = RunTool({"-o", P("copia.mp3"), "-"}, stream);
    EXPECT_EQ(piped.status, 128 + signal);
    EXPECT_TRUE(std::regex_search(piped.err, drawing)) << ::testing::PrintToString(piped.err);
    ASSERT_GE(piped.err.size(), 4u);
    EXPECT_EQ(piped.err.substr(piped.err.size() - 4), "\r\x1b[K");
    EXPECT_EQ(Listing(), (std::set<std::string>{"gran.mp3", "canal"}));
  }
}

TEST_F(CliTest, OutputNeverReplacesTheInput) {
  const std::string content = "a\r\nb";
  Write(dir / "tema.mp3", content);
  ASSERT_EQ(::link(P("tema.mp3").c_str(), P("enllaç.mp3").c_str()), 0);
  fs::create_symlink("tema.mp3", dir / "simbòlic.mp3");
  for (const std::string& output : {P("tema.mp3"), P("enllaç.mp3"), P("simbòlic.mp3"),
                                    dir.string() + "/./tema.mp3"}) {
    SCOPED_TRACE(output);
    const ToolRun run = RunTool({P("tema.mp3"), "-o", output});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "quelvara-repair: «" + output + "» és el mateix arxiu que «" +
                           P("tema.mp3") + "»: la còpia reparada no pot substituir l'original\n");
  }
  Streams streams;
  streams.stdinFile = P("tema.mp3");
  const ToolRun piped = RunTool({"-", "-o", P("enllaç.mp3")}, streams);
  EXPECT_EQ(piped.status, 2);
  EXPECT_EQ(piped.err, "quelvara-repair: «" + P("enllaç.mp3") + "» és el mateix arxiu que "
                       "l'entrada estàndard: la còpia reparada no pot substituir l'original\n");
  EXPECT_EQ(Read(dir / "tema.mp3"), content);
  EXPECT_TRUE(fs::is_symlink(dir / "simbòlic.mp3"));
  EXPECT_EQ(Listing().size(), 3u);
}

TEST_F(CliTest, ProgressBarOnATerminalOnly) {
  // 8 MB, damaged, so that the only thing on standard error can be the bar.
  const std::string damaged = DoublingConversion(HealthyBinary(8 << 20, 5));
  Write(dir / "gran.mp3", damaged);
  const std::string size = "8,4 MB";  // 8 MiB of bytes and the CRs added
  ASSERT_EQ(damaged.size() / 100000, 84u);

  Streams terminal;
  terminal.stderrTerminal = true;
  terminal.columns = 100;
  const ToolRun shown = RunTool({P("gran.mp3")}, terminal);
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.out, P("gran-fix.mp3") + "\n");
  // At least one drawing: the name, a percentage, the bytes and the rate,
  // each drawing in place of the one before, and the line cleared at the end.
  const std::regex drawing("\r[^\r\n]*gran\\.mp3  +[0-9]+% \\[[# ]+\\] [0-9]+,[0-9] [kM]?B de " +
                           size + ", [0-9]+,[0-9] [kMG]?B/s\x1b\\[K");
  EXPECT_TRUE(std::regex_search(shown.err, drawing)) << ::testing::PrintToString(shown.err);
  EXPECT_EQ(shown.err.find('\n'), std::string::npos);
  ASSERT_GE(shown.err.size(), 4u);
  EXPECT_EQ(shown.err.substr(shown.err.size() - 4), "\r\x1b[K");
  const std::string repaired = S(ReferenceRepair(ToBytes(damaged)).output);
  EXPECT_TRUE(Read(dir / "gran-fix.mp3") == repaired)
      << FirstDifference(Read(dir / "gran-fix.mp3"), repaired);

  // The check shows it too.
  const ToolRun checked = RunTool({"--check", P("gran.mp3")}, terminal);
  EXPECT_EQ(checked.status, 1);
  EXPECT_NE(checked.err.find(" de " + size + ", "), std::string::npos);
  EXPECT_EQ(checked.err.substr(checked.err.size() - 4), "\r\x1b[K");

  // Several files: the bar follows the run even when each file is small.
  for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) Write(dir / name, "x\r\ny\r\n");
  const ToolRun several = RunTool({"--check", P("a.mp3"), P("b.mp3"), P("c.mp3")}, terminal);
  EXPECT_EQ(several.status, 1);
  EXPECT_EQ(CountOf(several.out, ": malmès: "), 3u);
  // One bar over the run: the files done of all, the next file's name, the
  // percentage of all the bytes.
  EXPECT_TRUE(std::regex_search(several.err, std::regex("\r\\[[12]/3\\] [^\r\n]*[bc]\\.mp3 +[0-9]+% ")))
      << ::testing::PrintToString(several.err);
  EXPECT_EQ(several.err.substr(several.err.size() - 4), "\r\x1b[K");

  // --quiet on a terminal, and no terminal at all: nothing.
  for (const bool onTerminal : {true, false}) {
    Streams streams;
    streams.stderrTerminal = onTerminal;
    const ToolRun quiet =
        RunTool(onTerminal ? std::vector<std::string>{"--quiet", P("gran.mp3")}
                           : std::vector<std::string>{P("gran.mp3")},
                streams);
    SCOPED_TRACE(onTerminal);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, P("gran-fix.mp3") + "\n");
    EXPECT_EQ(quiet.err, "");
    Streams piped;
    piped.stdinFile = P("gran.mp3");
    piped.stderrTerminal = onTerminal;
    const ToolRun filtered =
        RunTool(onTerminal ? std::vector<std::string>{"-q", "-"} : std::vector<std::string>{"-"},
                piped);
    EXPECT_EQ(filtered.status, 0);
    EXPECT_TRUE(filtered.out == Read(dir / "gran-fix.mp3"));
    EXPECT_EQ(filtered.err, "");
  }
}

TEST(CliUsageTest, CommandLineErrorsHelpAndVersion) {
  const std::string tryHelp = "Prova «quelvara-repair --help» per a més informació.\n";
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out_starts;
    std::string err;
  } cases[] = {
      {{}, 2, "", "quelvara-repair: cal indicar almenys un arxiu\n" + tryHelp},
      {{"--desconeguda", "a.mp3"}, 2, "", "quelvara-repair: opció desconeguda: --desconeguda\n" + tryHelp},
      {{"-o", "x.mp3", "a.mp3", "b.mp3"}, 2, "",
       "quelvara-repair: -o només admet un arxiu d'entrada\n" + tryHelp},
      {{"a.mp3", "-o"}, 2, "", "quelvara-repair: l'opció -o necessita un nom d'arxiu\n" + tryHelp},
      {{"--output=", "a.mp3"}, 2, "", "quelvara-repair: el nom de la sortida no pot ser buit\n" + tryHelp},
      {{"--check", "-o", "x", "a.mp3"}, 2, "",
       "quelvara-repair: --check no escriu res: no admet -o\n" + tryHelp},
      {{"--json", "a.mp3"}, 2, "", "quelvara-repair: --json només va amb --check\n" + tryHelp},
      {{"-", "a.mp3"}, 2, "",
       "quelvara-repair: «-» (l'entrada estàndard) ha de ser l'únic arxiu\n" + tryHelp},
      {{"--help"}, 0, "Ús:    quelvara-repair [OPCIÓ]... ARXIU...\n", ""},
      {{"-h", "x"}, 0, "Ús:", ""},
      {{"--version"}, 0, "quelvara-repair ", ""},
      {{"-V"}, 0, "quelvara-repair ", ""},
  };
  for (const auto& c : cases) {
    const ToolRun run = RunTool(c.args);
    SCOPED_TRACE(c.args.empty() ? "(no arguments)" : c.args[0]);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out.substr(0, c.out_starts.size()), c.out_starts);
    if (c.out_starts.empty()) {
      EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(run.err, c.err);
  }
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The options a text names: "-c", "--check", ... ("\-" is a minus in roff).
std::set<std::string> OptionsIn(std::string text) {
  for (std::size_t at; (at = text.find("\\-")) != std::string::npos;) text.replace(at, 2, "-");
  std::set<std::string> options;
  const std::regex option("(^|[\\s\\[(,\"])(--?[a-zA-Z][a-zA-Z0-9-]*|--)(?=[\\s=,\\])\"]|$)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), option);
       it != std::sregex_iterator(); ++it) {
    options.insert((*it)[2]);
  }
  return options;
}

// The part of `text` from the line that starts with `from` to the next line
// that starts with `to` (or the end).
std::string Section(const std::string& text, const std::string& from, const std::string& to) {
  const std::size_t start = text.find("\n" + from);
  if (start == std::string::npos) return "";
  const std::size_t end = text.find("\n" + to, start + 1);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST(ManualTest, HelpAndManualPageNameTheSameOptionsAndStatuses) {
  const std::string help = RunTool({"--help"}).out;
  const std::string manual = ReadText(QUELVARA_MAN_PAGE);
  ASSERT_FALSE(manual.empty());
  const std::set<std::string> helpOptions = OptionsIn(Section(help, "Opcions:", "La barra"));
  const std::set<std::string> manualOptions = OptionsIn(Section(manual, ".SH OPCIONS", ".SH "));
  EXPECT_EQ(helpOptions, (std::set<std::string>{"-c", "--check", "-f", "--force", "-k",
                                                "--keep-date", "--json", "-o", "--output",
                                                "-q", "--quiet", "-h", "--help", "-V",
                                                "--version", "--mp3", "--png", "--jpeg", "--ogg", "--flac",
                                                "--gzip", "--zip", "--plain", "--", "-r", "--recursive",
                                                "-j", "--jobs", "--into", "--report"}));
  EXPECT_EQ(manualOptions, helpOptions);
  // Every option either text mentions anywhere is one of those.
  std::set<std::string> everywhere = OptionsIn(help);
  everywhere.erase("-");
  EXPECT_EQ(everywhere, helpOptions);
  // Each option the program takes works, or is refused for want of a file.
  for (const std::string& option : helpOptions) {
    if (option == "-o" || option == "--output") continue;
    const ToolRun run = RunTool({option});
    EXPECT_EQ(run.err.find("opció desconeguda"), std::string::npos) << option;
  }
  // The exit statuses: the same numbers, with the same meaning, in both.
  const std::regex status("(?:^|\n)  ([0-9])  ([^\n]*)");
  std::vector<std::string> helpStatuses, manualStatuses;
  const std::string helpExit = help.substr(help.find("Estat de sortida"));
  for (auto it = std::sregex_iterator(helpExit.begin(), helpExit.end(), status);
       it != std::sregex_iterator(); ++it) {
    helpStatuses.push_back((*it)[1].str() + " " + (*it)[2].str());
  }
  const std::string manualExit = Section(manual, ".SH \"ESTAT DE SORTIDA\"", ".SH ") + "\n";
  const std::regex manualStatus("\\.TP\n\\.B ([0-9])\n([^\n]*)\\.\n");
  for (auto it = std::sregex_iterator(manualExit.begin(), manualExit.end(), manualStatus);
       it != std::sregex_iterator(); ++it) {
    manualStatuses.push_back((*it)[1].str() + " " + (*it)[2].str());
  }
  EXPECT_EQ(helpStatuses.size(), 6u);
  EXPECT_EQ(manualStatuses, helpStatuses);
  // The page is of this version of the program.
  std::string version = RunTool({"--version"}).out;
  version = version.substr(version.find(' ') + 1);
  version.pop_back();
  EXPECT_NE(manual.find("\n.TH QUELVARA-REPAIR 1 \"2026\" \"Quelvara " + version + "\""),
            std::string::npos)
      << version;
}

TEST(ManualTest, TheManualPageFormatsWithoutWarningsAndIsInstalled) {
  char pattern[] = "/tmp/quelvara-man-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string prefix = pattern;
  const std::string log = prefix + "/log";
  const std::string format = "groff -k -man -Tutf8 -ww -z " + std::string(QUELVARA_MAN_PAGE) +
                             " > " + log + " 2>&1";
  EXPECT_EQ(std::system(format.c_str()), 0);
  EXPECT_EQ(ReadText(log), "");
  // man's own check of the page, warnings included.
  const std::string check = "MANWIDTH=80 man --warnings -l " + std::string(QUELVARA_MAN_PAGE) +
                            " 2>&1 >/dev/null | tee " + log;
  EXPECT_EQ(std::system(check.c_str()), 0);
  EXPECT_EQ(ReadText(log), "");
  // A request glued to the text before it (". TP" at the end of a sentence)
  // is no request, and groff says nothing of it: each one starts its line.
  const std::string manual = ReadText(QUELVARA_MAN_PAGE);
  const std::regex glued("[^\n]\\.(TP|PP|SH|SS|TH|br|B|BR|RB|I|IR|RI)(\\s|$)");
  for (auto it = std::sregex_iterator(manual.begin(), manual.end(), glued);
       it != std::sregex_iterator(); ++it) {
    ADD_FAILURE() << "a request inside a line: " << it->str();
  }
  const std::string install = std::string("\"") + QUELVARA_CMAKE_COMMAND + "\" --install \"" +
                              QUELVARA_BUILD_DIR + "\" --prefix \"" + prefix +
                              "/root\" --component manual > " + log + " 2>&1";
  EXPECT_EQ(std::system(install.c_str()), 0) << ReadText(log);
  EXPECT_EQ(ReadText(prefix + "/root/share/man/man1/quelvara-repair.1"),
            ReadText(QUELVARA_MAN_PAGE));
  fs::remove_all(prefix);
}

}  // namespace

namespace {

// A real MP3 from sox and lame, damaged by a conversion that leaves an
// existing CR LF alone, so the plain repair drops the genuine CRs.
class CliMp3Test : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    const std::string commands =
        "cd '" + dir.string() + "' && sox -R -n -r 44100 -c 2 soroll.wav synth 8 whitenoise vol 0.6"
        " && lame --quiet --add-id3v2 --tt 'una\ndues' soroll.wav original.mp3"
        " && unix2dos -q -f -n original.mp3 tema.mp3";
    ASSERT_EQ(std::system(commands.c_str()), 0);
    original = Read(dir / "original.mp3");
    for (std::size_t at = original.find("\r\n"); at != std::string::npos;
         at = original.find("\r\n", at + 2)) {
      ++genuine;
    }
    // Without genuine CR LF pairs these tests would prove nothing. (Eight
    // seconds: short enough for the LAME tag's music CRC to settle every
    // frame with a choice, so the copy comes back exact.)
    ASSERT_GE(genuine, 2) << "the encoding holds no CR LF; change the fixture";
  }
  std::string original;
  int genuine = 0;
};

TEST_F(CliMp3Test, TheDefaultAndMp3RepairsGiveBackTheGenuineCrsAndPlainDoesNot) {
  const ToolRun plain = RunTool({"--plain", "-o", P("normal.mp3"), P("tema.mp3")});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(Read(dir / "normal.mp3").size(), original.size() - genuine);

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{P("tema.mp3")}, std::vector<std::string>{"--mp3", P("tema.mp3")}}) {
    SCOPED_TRACE(args.front());
    fs::remove(dir / "tema-fix.mp3");
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, P("tema-fix.mp3") + "\n");
    // One line: what was given back, and the parts split into certain and
    // guessed.
    EXPECT_EQ(run.err.rfind("quelvara-repair: «" + P("tema.mp3") + "»: s'hi han tornat " + std::to_string(genuine) +
                                " CR genuïns (",
                            0),
              0u)
        << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find("segures"), std::string::npos) << run.err;
    EXPECT_TRUE(Read(dir / "tema-fix.mp3") == original) << "the copy differs from the original";
  }
}

TEST_F(CliMp3Test, OutputDashGivesTheBytesOfTheDefaultCopy) {
  // The README's "-o - tema.mp3 | mpv -": the same restoration as the copy.
  const ToolRun copy = RunTool({P("tema.mp3")});
  ASSERT_EQ(copy.status, 0) << copy.err;
  const ToolRun run = RunTool({"-o", "-", P("tema.mp3")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out == Read(dir / "tema-fix.mp3")) << FirstDifference(run.out, Read(dir / "tema-fix.mp3"));
  EXPECT_TRUE(run.out == original) << FirstDifference(run.out, original);
  EXPECT_EQ(run.err, copy.err);
  // --plain still streams the plain repair, without a word.
  const ToolRun plain = RunTool({"--plain", "-o", "-", P("tema.mp3")});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out.size(), original.size() - genuine);
  EXPECT_EQ(plain.err, "");
}

TEST_F(CliMp3Test, AnUndamagedMp3GetsNoLostCrWarning) {
  // The original itself, CR LF pairs and all: the copy is the input.
  const ToolRun run = RunTool({P("original.mp3")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err.find("falt"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("avís"), std::string::npos) << run.err;
  // What it says is true of the copy: nothing was given back to it.
  EXPECT_EQ(run.err, "quelvara-repair: «" + P("original.mp3") + "»: no semblava malmès, i la còpia és igual que "
                                         "l'original\n");
  EXPECT_TRUE(Read(dir / "original-fix.mp3") == original) << "the copy differs from the input";
}

TEST_F(CliMp3Test, CheckSaysWhatTheAutomaticRepairGivesBackAndNeverExact) {
  const ToolRun line = RunTool({"--check", P("tema.mp3")});
  EXPECT_EQ(line.status, 1);
  EXPECT_EQ(line.out.find("exacta\n"), std::string::npos) << line.out;
  EXPECT_NE(line.out.find("la reparació automàtica hi torna " + std::to_string(genuine) +
                          " CR genuïns"),
            std::string::npos)
      << line.out;
  // Each figure once: what the structure decided is in the verdict, and
  // the restorer's own sentence does not say it again.
  EXPECT_EQ(CountOf(line.out, std::to_string(genuine) + " CR genuïns"), 1u) << line.out;
  EXPECT_EQ(line.out.find("com a MP3"), std::string::npos) << line.out;
  EXPECT_EQ(std::count(line.out.begin(), line.out.end(), '\n'), 1) << line.out;
  const ToolRun json = RunTool({"--check", "--json", P("tema.mp3")});
  EXPECT_EQ(json.status, 1);
  EXPECT_NE(json.out.find("\"exact\":false,\"damage\":\"left_alone\",\"evidence\":\"structure\""),
            std::string::npos)
      << json.out;
  EXPECT_NE(json.out.find(",\"mp3\":{\"crs_restored\":" + std::to_string(genuine) + ","),
            std::string::npos)
      << json.out;
  EXPECT_EQ(json.out.back(), '\n');
  EXPECT_EQ(json.out.substr(json.out.size() - 3), "}}\n");
}

// An original that holds CR CR LF runs of its own (in a tag's text), damaged
// by a conversion that leaves CR LF alone: the runs are no proof of
// doubling, and the check must not promise an exact repair. Disabled until
// the MP3 walk tells the damage from the frame lengths (evidence kStructure):
// today it judges from the same statistics and calls the file doubled.
TEST_F(CliTest, CheckOfAnOriginalWithItsOwnCrCrLfIsNotExact) {
  std::string title;
  for (int i = 0; i < 40; ++i) title += "a\r\r\n";
  const std::string commands =
      "cd '" + dir.string() + "' && sox -R -n -r 44100 -c 2 soroll.wav synth 4 whitenoise vol 0.6"
      " && lame --quiet --add-id3v2 --tt \"$(printf '" + std::string("%s") + "' '" + title +
      "')\" soroll.wav original.mp3 && unix2dos -q -f -n original.mp3 tema.mp3";
  ASSERT_EQ(std::system(commands.c_str()), 0);
  const std::string original = Read(dir / "original.mp3");
  ASSERT_NE(original.find("\r\r\n"), std::string::npos) << "the tag lost its CR CR LF";
  const ToolRun json = RunTool({"--check", "--json", P("tema.mp3")});
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(json.out.find("\"exact\":true"), std::string::npos) << json.out;
  const ToolRun line = RunTool({"--check", P("tema.mp3")});
  EXPECT_EQ(line.out.find("serà exacta"), std::string::npos) << line.out;
}

TEST_F(CliMp3Test, Mp3ModeWantsAFile) {
  const ToolRun run = RunTool({"--mp3", "-"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "quelvara-repair: --mp3 necessita un arxiu, no l'entrada estàndard\n"
            "Prova «quelvara-repair --help» per a més informació.\n");
}

}  // namespace
