// Runs quelvara-repair over a library made at test time: several hundred
// files in nested folders, repaired with -r and -j, and compared with what
// a loop of single runs gives.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "repair/testing/child_process.h"
#include "repair/testing/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

struct ToolResult {
  int status = -1;
  std::string out;
  std::string err;
};

ToolResult Tool(const std::vector<std::string>& args,
         std::function<bool(pid_t, int*)> whileRunning = nullptr) {
  quelvara::testing::ChildLaunch launch;
  launch.argv.push_back(QUELVARA_REPAIR_BINARY);
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  launch.whileRunning = std::move(whileRunning);
  launch.timeoutSeconds = 600;
  const quelvara::testing::ChildRun run = quelvara::testing::RunChild(launch);
  return {run.status, run.out, run.err};
}

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// `text` with every `from` replaced by `to`.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every regular file under `root`, by its path relative to it, and its bytes.
std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.symlink_status().type() == fs::file_type::regular) {
      files[fs::relative(entry.path(), root).string()] = Read(entry.path());
    }
  }
  return files;
}

class LibraryTest : public ::testing::Test {
 protected:
  // The library is made once: about 520 files, as make_test_library.py
  // lists them, in the order a walk takes them.
  static void SetUpTestSuite() {
    scratch = new quelvara::testing::ScratchFolder("quelvara-library");
    const fs::path dir = scratch->path();
    fs::create_directory(dir / "obra");
    const std::string make = "cd '" + dir.string() + "' && python3 '" QUELVARA_CLI_SOURCE_DIR
                             "/make_test_library.py' biblioteca obra 520 > llista";
    ASSERT_EQ(std::system(make.c_str()), 0);
    for (const std::string& line : Lines(Read(dir / "llista"))) {
      const std::size_t tab = line.find('\t');
      files.push_back({line.substr(0, tab), line.substr(tab + 1)});
    }
  }
  static void TearDownTestSuite() {
    delete scratch;
    scratch = nullptr;
  }
  void SetUp() override { ASSERT_GE(files.size(), 500u); }

  struct Listed {
    std::string path;  // "biblioteca/artista00/disc0/pista00.mp3"
    std::string kind;  // "mp3 left"
  };
  static inline quelvara::testing::ScratchFolder* scratch = nullptr;
  static inline std::vector<Listed> files;
  fs::path dir() const { return scratch->path(); }
  // A copy of the library of its own, for a test that writes into it.
  fs::path CopyOfLibrary(const std::string& name) const {
    const std::string copy = "cp -a '" + (dir() / "biblioteca").string() + "' '" +
                             (dir() / name).string() + "'";
    EXPECT_EQ(std::system(copy.c_str()), 0);
    return dir() / name;
  }
};

// Lines of a run's stderr that are about the walk, not about a file's repair.
bool WalkLine(const std::string& line) {
  return line.find(": s'omet") != std::string::npos ||
         line.find("no se segueix") != std::string::npos ||
         line.rfind("quelvara-repair: 52", 0) == 0;  // the summary
}

TEST_F(LibraryTest, AWalkGivesWhatALoopOfSingleRunsGivesInTheSameOrder) {
  const fs::path walked = CopyOfLibrary("a");
  const fs::path looped = CopyOfLibrary("b");
  const ToolResult run = Tool({"-r", "-j", "8", walked.string()});
  EXPECT_EQ(run.status, 0) << run.err;

  std::string out, err;
  int status = 0;
  for (const Listed& file : files) {
    const std::string path = (dir() / "b" / file.path.substr(file.path.find('/') + 1)).string();
    const ToolResult single = Tool({path});
    status = std::max(status, single.status);
    out += single.out;
    err += single.err;
  }
  EXPECT_EQ(status, run.status);
  EXPECT_EQ(Lines(run.out).size(), files.size());
  EXPECT_EQ(run.out, Replace(out, looped.string(), walked.string()));
  std::string fileLines;
  std::vector<std::string> walkLines;
  for (const std::string& line : Lines(run.err)) {
    if (WalkLine(line)) {
      walkLines.push_back(line);
    } else {
      fileLines += line + "\n";
    }
  }
  EXPECT_EQ(fileLines, Replace(err, looped.string(), walked.string()));
  // The FIFO and the link are skipped, each said once; the summary closes.
  ASSERT_EQ(walkLines.size(), 3u) << run.err;
  EXPECT_NE(walkLines[0].find("canal»: no és un arxiu normal: s'omet"), std::string::npos);
  EXPECT_NE(walkLines[1].find("enllaç»: és un enllaç simbòlic: no se segueix"), std::string::npos);
  EXPECT_EQ(walkLines[2].rfind("quelvara-repair: " + std::to_string(files.size()) + " arxius: ", 0),
            0u);
  // Every copy is the single run's, byte for byte.
  const auto a = Tree(walked), b = Tree(looped);
  EXPECT_EQ(a.size(), 2 * files.size());
  ASSERT_EQ(a.size(), b.size());
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    EXPECT_EQ(i->first, j->first);
    EXPECT_TRUE(i->second == j->second) << i->first;
  }

  // A second walk skips the copies the first one made, and --into writes
  // each file's copy under its own name: the same bytes as its -fix copy.
  const ToolResult into = Tool({"-r", "--into", (dir() / "neta").string(), walked.string()});
  EXPECT_EQ(into.status, 0) << into.err;
  EXPECT_EQ(Lines(into.out).size(), files.size());
  EXPECT_EQ(std::count(into.err.begin(), into.err.end(), '\n') -
                std::count(run.err.begin(), run.err.end(), '\n'),
            static_cast<long>(files.size()))
      << "each earlier copy is skipped with a line";
  const auto clean = Tree(dir() / "neta" / "a");
  EXPECT_EQ(clean.size(), files.size());
  const std::vector<std::string> copies = Lines(run.out);
  const std::vector<std::string> cleanCopies = Lines(into.out);
  ASSERT_EQ(copies.size(), cleanCopies.size());
  for (std::size_t i = 0; i < copies.size(); ++i) {
    EXPECT_EQ(fs::relative(cleanCopies[i], dir() / "neta" / "a").string(),
              files[i].path.substr(files[i].path.find('/') + 1));
    EXPECT_TRUE(Read(cleanCopies[i]) == Read(copies[i])) << cleanCopies[i];
  }
}

TEST_F(LibraryTest, TheOrderTheReportAndTheSummaryDoNotDependOnJobsAndTellTheTruth) {
  std::map<int, ToolResult> runs;
  std::map<int, std::string> reports;
  for (const int jobs : {1, 8}) {
    const std::string into = (dir() / ("neta" + std::to_string(jobs))).string();
    const std::string report = (dir() / ("informe" + std::to_string(jobs))).string();
    runs[jobs] = Tool({"-r", "-j", std::to_string(jobs), "--into", into, "--report", report,
                       (dir() / "biblioteca").string()});
    reports[jobs] = Read(report);
    EXPECT_EQ(runs[jobs].status, 0) << runs[jobs].err;
  }
  const std::string one = (dir() / "neta1").string(), eight = (dir() / "neta8").string();
  EXPECT_EQ(runs[8].out, Replace(runs[1].out, one, eight));
  EXPECT_EQ(runs[8].err, runs[1].err);
  EXPECT_EQ(reports[8], Replace(reports[1], one, eight));
  EXPECT_TRUE(Tree(one) == Tree(eight));

  // The report: one line per file, in order, its result true to the file.
  const std::vector<std::string> lines = Lines(reports[8]);
  ASSERT_EQ(lines.size(), files.size());
  std::map<std::string, int> tally;
  const std::regex result("\"result\":\"([a-z_]+)\"");
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].path + " (" + files[i].kind + ")");
    const std::string& line = lines[i];
    EXPECT_EQ(line.rfind("{\"file\":\"" + (dir() / files[i].path).string() + "\",\"copy\":\"" +
                             eight + "/" + files[i].path + "\"",
                         0),
              0u)
        << line;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(line, match, result)) << line;
    const std::string got = match[1];
    ++tally[got];
    const std::string& kind = files[i].kind;
    if (kind.ends_with("healthy")) {
      EXPECT_EQ(got, "not_damaged") << line;
    } else if (kind.starts_with("text")) {
      EXPECT_EQ(got, "exact") << line;
    } else if (kind.starts_with("jpeg")) {
      // Pairs in a JPEG's coded data that no check settles leave the walk
      // undecided: the plain repair, with a note that says so.
      EXPECT_TRUE(got == "exact" || got == "guessed" || got == "may_lack_crs") << line;
      if (got == "may_lack_crs") EXPECT_NE(line.find("\"notes\":[\""), std::string::npos) << line;
    } else {
      EXPECT_TRUE(got == "exact" || got == "guessed") << line;
    }
    if (kind == "png left") {
      // The PNG signature's own CR LF is given back, and said.
      EXPECT_NE(line.find("\"damage\":\"left_alone\""), std::string::npos) << line;
      EXPECT_EQ(line.find("\"crs_restored\":0"), std::string::npos) << line;
    }
  }
  // The summary counts the same.
  const std::string summary = Lines(runs[8].err).back();
  const auto n = [&](const char* key) { return std::to_string(tally[key]); };
  EXPECT_EQ(summary, "quelvara-repair: " + std::to_string(files.size()) + " arxius: " +
                         n("exact") + " exactes, " + n("guessed") + " amb parts endevinades, " +
                         n("not_damaged") + " no semblaven malmesos, " + n("may_lack_crs") +
                         " on la reparació normal pot haver tret CR genuïns, " + n("failed") +
                         " no s'han pogut reparar; 2 omesos");

  // --check over the whole library, several at once: the damaged files
  // are those the list says.
  std::size_t damaged = 0;
  for (const Listed& file : files) damaged += !file.kind.ends_with("healthy");
  const ToolResult check = Tool({"--check", "-r", "-j", "8", (dir() / "biblioteca").string()});
  EXPECT_EQ(check.status, 1) << check.err;
  EXPECT_EQ(Lines(check.out).size(), files.size());
  EXPECT_EQ(Lines(check.err).back().rfind("quelvara-repair: " + std::to_string(files.size()) +
                                              " arxius comprovats: " + std::to_string(damaged) +
                                              " malmesos, ",
                                          0),
            0u)
      << Lines(check.err).back();
  const ToolResult checkOne = Tool({"--check", "-r", "-j", "1", (dir() / "biblioteca").string()});
  EXPECT_EQ(checkOne.out, check.out);
  EXPECT_EQ(checkOne.err, check.err);
}

TEST_F(LibraryTest, IntoRefusesAFolderInsideTheTreeItWalks) {
  const fs::path tree = CopyOfLibrary("c");
  for (const fs::path& into : {tree, tree / "artista00", tree / "nova"}) {
    const ToolResult run = Tool({"-r", "--into", into.string(), tree.string()});
    EXPECT_EQ(run.status, 2) << into;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "quelvara-repair: la carpeta de --into, «" + into.string() +
                           "», és dins de «" + tree.string() +
                           "», que es recorre: les còpies es barrejarien amb els originals\n");
  }
  EXPECT_FALSE(fs::exists(tree / "nova"));
  // Without -r a file's copy that would replace the file itself is refused.
  const std::string input = (tree / files[0].path.substr(files[0].path.find('/') + 1)).string();
  const ToolResult same = Tool({"--into", fs::path(input).parent_path().string(), input});
  EXPECT_EQ(same.status, 1);
  EXPECT_NE(same.err.find("no es repara: la còpia «"), std::string::npos) << same.err;
}

// SIGTERM in the middle of a run of several jobs: the process ends as the
// signal ends it, and leaves no temporary file: each copy there is whole.
TEST_F(LibraryTest, ASignalDuringSeveralJobsLeavesOnlyWholeCopies) {
  const fs::path tree = dir() / "grans";
  fs::create_directory(tree);
  std::string big(3 << 20, 'x');
  for (std::size_t i = 0; i < big.size(); i += 97) big[i] = '\n';
  std::string damaged;
  for (char c : big) {
    if (c == '\n') damaged += '\r';
    damaged += c;
  }
  for (int i = 0; i < 40; ++i) std::ofstream(tree / ("f" + std::to_string(100 + i) + ".bin")) << damaged;
  const ToolResult run = Tool({"-r", "-j", "4", tree.string()}, [&](pid_t pid, int*) {
    for (int i = 0; i < 20000; ++i) {
      bool copy = false;
      for (const auto& entry : fs::directory_iterator(tree)) {
        copy = copy || entry.path().string().ends_with("-fix.bin");
      }
      if (copy) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::kill(pid, SIGTERM);
    return true;
  });
  EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
  int copies = 0;
  for (const auto& entry : fs::directory_iterator(tree)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with("-fix.bin")) {
      ++copies;
      EXPECT_TRUE(Read(entry.path()) == big) << name << " is not whole";
    } else {
      EXPECT_TRUE(name.starts_with("f") && name.ends_with(".bin")) << name << " left behind";
    }
  }
  EXPECT_GE(copies, 1);
  EXPECT_LT(copies, 40) << "the signal came after the end";
}

// SIGTERM while the restorer walks a large MP3 (a 39 MB one, made at test
// time from an eight-second encode repeated): the process ends at once, as
// the signal ends it, not when the walk would have ended (seconds later),
// and leaves nothing, whether it repairs, checks or runs several jobs.
TEST_F(LibraryTest, ASignalDuringTheAnalysisEndsTheProcessAtOnceAndLeavesNothing) {
  const fs::path tree = dir() / "analisi";
  fs::create_directories(tree / "dins");
  const std::string make =
      "cd '" + tree.string() + "' && sox -R -n -r 44100 -c 2 soroll.wav synth 8 whitenoise "
      "vol 0.6 2>/dev/null && lame --quiet --add-id3v2 --tt \"$(printf 'una\\ndues')\" "
      "soroll.wav u.mp3 && rm soroll.wav";
  ASSERT_EQ(std::system(make.c_str()), 0);
  const std::string one = Read(tree / "u.mp3");
  fs::remove(tree / "u.mp3");
  std::string damaged;
  for (int i = 0; i < 300; ++i) {
    for (std::size_t at = 0; at < one.size(); ++at) {
      if (one[at] == '\n' && (at == 0 || one[at - 1] != '\r')) damaged += '\r';
      damaged += one[at];
    }
  }
  for (const char* name : {"gran.mp3", "dins/a.mp3", "dins/b.mp3"}) {
    std::ofstream(tree / name, std::ios::binary) << damaged;
  }
  const auto listing = [&] {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
      names.insert(fs::relative(entry.path(), tree).string());
    }
    return names;
  };
  const std::set<std::string> before = listing();
  const std::vector<std::vector<std::string>> commands = {
      {(tree / "gran.mp3").string()},
      {"--check", (tree / "gran.mp3").string()},
      {"-r", "-j", "2", (tree / "dins").string()},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    double seconds = -1;
    const ToolResult run = Tool(args, [&](pid_t pid, int* ended) {
      // The file is read in a fraction of this; the walk takes seconds more.
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      const auto sent = std::chrono::steady_clock::now();
      ::kill(pid, SIGTERM);
      ::waitpid(pid, ended, 0);
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
      return true;
    });
    EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_LT(seconds, 1.0) << "the walk went on after the signal";
    std::cout << "ended " << seconds << " s after SIGTERM\n";
    EXPECT_EQ(listing(), before);
  }
}

}  // namespace
