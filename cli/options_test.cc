/*
 * Checks how command lines are parsed and how the help text is laid out. The parser tests go
 * through Parse, which turns a list of words into an argv and adds kFormats, so that a test states
 * just the words and then looks at the action, the options or the error. Tables hold the accepted
 * and the refused command lines, one row per case; the Catalan messages are compared whole, so a
 * change of wording in the parser has to be made here too. The help test calls PrintHelp with
 * formats of its own and measures the text line by line. The tests share no changing state and can
 * run in any order.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace quelvara {
namespace {

using Action = ParsedCommandLine::Action;

// Two formats, since a clash between formats needs a pair of them. A name that is not here, such
// as "--jpeg", is an unknown option to the parser.
const std::vector<FormatOption> kFormats = {{"mp3", "      --mp3  MP3\n"},
                                            {"png", "      --png  PNG\n"}};

// The pointers in argv point into `args`, which lives until the return; the result can outlive it
// because Options keeps its text in std::string. The program's name fills argv[0], where parsing
// does not look, so Parse({}) passes an argc of 1. No null pointer follows the last argument: the
// parser has to stop by argc.
ParsedCommandLine Parse(std::vector<std::string> args) {
  std::vector<const char*> argv = {"quelvara-repair"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  return ParseCommandLine(static_cast<int>(argv.size()), argv.data(), kFormats);
}

TEST(ParseCommandLineTest, OptionsAndFilesAreReadInEveryForm) {
  // "--" turns "-b.mp3" into a file name, and is not itself kept as one. The lone "-" may stand
  // beside other files here because of -c; a repair would refuse it.
  const ParsedCommandLine all = Parse({"-c", "--json", "-q", "a.mp3", "--", "-b.mp3", "-"});
  ASSERT_EQ(all.action, Action::kRun) << all.error;
  EXPECT_TRUE(all.options.check);
  EXPECT_TRUE(all.options.json);
  EXPECT_TRUE(all.options.quiet);
  EXPECT_EQ(all.options.files, (std::vector<std::string>{"a.mp3", "-b.mp3", "-"}));
  EXPECT_TRUE(all.options.format.empty());

  // The same request in four spellings: short and long, with the value apart or attached. Each
  // must leave "a" as the one file, which shows that the value was not also taken for an input.
  for (const std::vector<std::string>& form :
       {std::vector<std::string>{"-o", "x.mp3", "a"}, {"--output", "x.mp3", "a"},
        {"--output=x.mp3", "a"}, {"-ox.mp3", "a"}}) {
    const ParsedCommandLine parsed = Parse(form);
    ASSERT_EQ(parsed.action, Action::kRun) << form[0];
    ASSERT_TRUE(parsed.options.output.has_value()) << form[0];
    EXPECT_EQ(*parsed.options.output, "x.mp3") << form[0];
    EXPECT_EQ(parsed.options.files, (std::vector<std::string>{"a"})) << form[0];
  }
}

TEST(ParseCommandLineTest, ShortOptionsCombineAsWithGetopt) {
  const struct {
    std::vector<std::string> args;
    bool check, quiet, keepDate, force;
    std::optional<std::string> output;
    std::vector<std::string> files;
  } cases[] = {
      {{"-qc", "a"}, true, true, false, false, {}, {"a"}},
      {{"-cq", "a"}, true, true, false, false, {}, {"a"}},
      {{"-qkf", "a"}, false, true, true, true, {}, {"a"}},
      {{"-qo", "x.mp3", "a"}, false, true, false, false, "x.mp3", {"a"}},
      {{"-qox.mp3", "a"}, false, true, false, false, "x.mp3", {"a"}},
      // The value of -o is the rest of the group, letters that look like
      // options included, or the next argument whatever it looks like.
      {{"-kocq", "a"}, false, false, true, false, "cq", {"a"}},
      {{"-o", "-q", "a"}, false, false, false, false, "-q", {"a"}},
      {{"-fo-", "a"}, false, false, false, true, "-", {"a"}},
      {{"--keep-date", "--force", "--output", "-", "-"}, false, false, true, true, "-", {"-"}},
      {{"a", "-k", "--", "-qc"}, false, false, true, false, {}, {"a", "-qc"}},
  };
  // The trace below reads args[1], so each row of this table needs at least two arguments.
  for (const auto& c : cases) {
    const ParsedCommandLine parsed = Parse(c.args);
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    ASSERT_EQ(parsed.action, Action::kRun) << parsed.error;
    EXPECT_EQ(parsed.options.check, c.check);
    EXPECT_EQ(parsed.options.quiet, c.quiet);
    EXPECT_EQ(parsed.options.keepDate, c.keepDate);
    EXPECT_EQ(parsed.options.force, c.force);
    // Compares the optionals themselves: a row with {} demands that -o was never given, which
    // differs from an output with some name.
    EXPECT_EQ(parsed.options.output, c.output);
    EXPECT_EQ(parsed.options.files, c.files);
  }
  // Help and version stop the group where they stand.
  EXPECT_EQ(Parse({"-qh"}).action, Action::kHelp);
  // V is met after c in the same group, and the version wins over the check already read; the file
  // "a" plays no part.
  EXPECT_EQ(Parse({"-cV", "a"}).action, Action::kVersion);
  // The message names the first letter that is not an option, whatever its place in the group:
  // "-qx" and "-xq" both blame -x. "é" takes two bytes in UTF-8 and must be reported whole, not as
  // its first byte. In "-q-" the wrong letter is the second dash, hence "--" in the message.
  const struct {
    std::vector<std::string> args;
    std::string error;
  } errors[] = {
      {{"-qx", "a"}, "opció desconeguda: -x"},
      {{"-xq", "a"}, "opció desconeguda: -x"},
      {{"-cqé", "a"}, "opció desconeguda: -é"},
      {{"-q-", "a"}, "opció desconeguda: --"},
      {{"a", "-qo"}, "l'opció -o necessita un nom d'arxiu"},
      {{"-xh", "a"}, "opció desconeguda: -x"},  // an error before help counts
      {{"--check=sí", "a"}, "l'opció --check no admet cap valor"},
  };
  for (const auto& c : errors) {
    const ParsedCommandLine parsed = Parse(c.args);
    EXPECT_EQ(parsed.action, Action::kUsageError) << c.args[0];
    EXPECT_EQ(parsed.error, c.error) << c.args[0];
  }
}

TEST(ParseCommandLineTest, StandardOutputIsTheFilterOrADash) {
  EXPECT_TRUE(Parse({"-"}).options.toStandardOutput());
  EXPECT_TRUE(Parse({"-o", "-", "-"}).options.toStandardOutput());
  EXPECT_TRUE(Parse({"-o-", "a"}).options.toStandardOutput());
  // A given -o decides alone: the input is standard input, yet the bytes go to "x".
  EXPECT_FALSE(Parse({"-o", "x", "-"}).options.toStandardOutput());
  EXPECT_FALSE(Parse({"a"}).options.toStandardOutput());
  // Here "-o-" is a file name, so no output is set, and the single file is not "-" either.
  EXPECT_FALSE(Parse({"--", "-o-"}).options.toStandardOutput());
}

TEST(ParseCommandLineTest, EachFormatIsAnOptionOfItsOwnAndTwoModesAreAUsageError) {
  EXPECT_EQ(Parse({"--mp3", "a"}).options.format, "mp3");
  EXPECT_EQ(Parse({"--mp3", "--mp3", "a"}).options.format, "mp3");  // the same twice is one
  // The message names the two modes in the order they were typed, so "--plain" comes first in the
  // last row though a file stands between them.
  const struct {
    std::vector<std::string> args;
    std::string error;
  } conflicts[] = {
      {{"--mp3", "--png", "a"}, "--mp3 i --png no van junts: trieu-ne un"},
      {{"--mp3", "--plain", "a"}, "--mp3 i --plain no van junts: trieu-ne un"},
      {{"--plain", "a", "--png"}, "--plain i --png no van junts: trieu-ne un"},
  };
  for (const auto& c : conflicts) {
    const ParsedCommandLine parsed = Parse(c.args);
    EXPECT_EQ(parsed.action, Action::kUsageError) << c.error;
    EXPECT_EQ(parsed.error, c.error);
  }
  const ParsedCommandLine unknown = Parse({"--jpeg", "a"});
  EXPECT_EQ(unknown.action, Action::kUsageError);
  EXPECT_EQ(unknown.error, "opció desconeguda: --jpeg");
  // A restoration refuses standard input, while the plain filter accepts it, as Parse({"-"}) shows
  // in the test above.
  const ParsedCommandLine stream = Parse({"--png", "-"});
  EXPECT_EQ(stream.action, Action::kUsageError);
  EXPECT_EQ(stream.error, "--png necessita un arxiu, no l'entrada estàndard");
}

TEST(ParseCommandLineTest, LibraryOptionsTakeTheirValuesInEveryForm) {
  // A `jobs` of 0 in a row means that -j was not given. In "-rj4" the group ends at j, whose value
  // is the rest, 4; in "-qrj2" the same gives 2 after two flags. 256 is kMaxJobs, the highest
  // count accepted.
  const struct {
    std::vector<std::string> args;
    bool recursive;
    int jobs;
    std::optional<std::string> into, report;
  } cases[] = {
      {{"-r", "d"}, true, 0, {}, {}},
      {{"--recursive", "d"}, true, 0, {}, {}},
      {{"-rj4", "d"}, true, 4, {}, {}},
      {{"-j", "12", "d"}, false, 12, {}, {}},
      {{"--jobs=3", "-r", "d"}, true, 3, {}, {}},
      {{"--jobs", "256", "d"}, false, 256, {}, {}},
      {{"--into", "net", "d"}, false, 0, "net", {}},
      {{"--into=net", "--report=r.json", "d"}, false, 0, "net", "r.json"},
      {{"-qrj2", "--report", "r", "d"}, true, 2, {}, "r"},
  };
  for (const auto& c : cases) {
    const ParsedCommandLine parsed = Parse(c.args);
    SCOPED_TRACE(c.args[0]);
    ASSERT_EQ(parsed.action, Action::kRun) << parsed.error;
    EXPECT_EQ(parsed.options.recursive, c.recursive);
    EXPECT_EQ(parsed.options.jobs, c.jobs);
    EXPECT_EQ(parsed.options.into, c.into);
    EXPECT_EQ(parsed.options.report, c.report);
    EXPECT_EQ(parsed.options.files, (std::vector<std::string>{"d"}));
  }
  // An explicit 0 is refused even though 0 is the field's default, and 257 is the first count
  // above the range. Messages repeat the option as it was typed, -j or --jobs. A missing value
  // ("--into" at the end) and an empty one ("--into=") get different messages. The later rows hold
  // options that are valid alone but contradict each other or the kind of input.
  const struct {
    std::vector<std::string> args;
    std::string error;
  } errors[] = {
      {{"-j", "0", "d"}, "l'opció -j vol un nombre d'1 a 256, no «0»"},
      {{"-jx", "d"}, "l'opció -j vol un nombre d'1 a 256, no «x»"},
      {{"--jobs=257", "d"}, "l'opció --jobs vol un nombre d'1 a 256, no «257»"},
      {{"--jobs=-1", "d"}, "l'opció --jobs vol un nombre d'1 a 256, no «-1»"},
      {{"d", "-j"}, "l'opció -j necessita un nombre"},
      {{"d", "--into"}, "l'opció --into necessita una carpeta"},
      {{"--into=", "d"}, "el nom de la carpeta de --into no pot ser buit"},
      {{"--report=", "d"}, "el nom de l'arxiu de --report no pot ser buit"},
      {{"-c", "--into", "n", "d"}, "--check no escriu res: no admet --into"},
      {{"-c", "--report", "r", "d"}, "--report és de la reparació; amb --check, useu --json"},
      {{"-o", "x", "--into", "n", "d"}, "-o i --into no van junts: trieu-ne un"},
      {{"-r", "-o", "x", "d"}, "-o només admet un arxiu d'entrada, i -r en pot donar molts"},
      {{"-r", "-"}, "-r necessita arxius o carpetes, no l'entrada estàndard"},
      {{"--into", "n", "-"}, "--into necessita arxius o carpetes, no l'entrada estàndard"},
      {{"--report", "r", "-o", "-", "d"}, "--report va amb les còpies, no amb «-o -»"},
      {{"--recursive=sí", "d"}, "l'opció --recursive no admet cap valor"},
  };
  for (const auto& c : errors) {
    const ParsedCommandLine parsed = Parse(c.args);
    EXPECT_EQ(parsed.action, Action::kUsageError) << c.error;
    EXPECT_EQ(parsed.error, c.error);
  }
  // --check walks and runs several at once too.
  const ParsedCommandLine check = Parse({"-c", "-r", "-j", "8", "d"});
  EXPECT_EQ(check.action, Action::kRun);
  EXPECT_TRUE(check.options.check && check.options.recursive);
}

TEST(ParseCommandLineTest, HelpAndVersionStopTheParseWhereTheyStand) {
  EXPECT_EQ(Parse({"-h"}).action, Action::kHelp);
  // The unknown "--nonsense" after --help is never reached; in the opposite order, as with
  // --version below, the error comes first and wins.
  EXPECT_EQ(Parse({"a", "--help", "--nonsense"}).action, Action::kHelp);
  EXPECT_EQ(Parse({"-V"}).action, Action::kVersion);
  EXPECT_EQ(Parse({"--nonsense", "--version"}).action, Action::kUsageError);
  // After "--" they are file names.
  const ParsedCommandLine named = Parse({"--", "--help"});
  EXPECT_EQ(named.action, Action::kRun);
  EXPECT_EQ(named.options.files, (std::vector<std::string>{"--help"}));
}

TEST(ParseCommandLineTest, WrongCombinationsAreUsageErrors) {
  // The first row has no arguments at all, so the checks below label a failure with c.error:
  // args[0] would not exist there.
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{}, "cal indicar almenys un arxiu"},
      {{"-q"}, "cal indicar almenys un arxiu"},
      {{"a", "-o"}, "l'opció -o necessita un nom d'arxiu"},
      {{"a", "--output"}, "l'opció --output necessita un nom d'arxiu"},
      {{"--output=", "a"}, "el nom de la sortida no pot ser buit"},
      {{"--json", "a"}, "--json només va amb --check"},
      {{"--check", "-o", "x", "a"}, "--check no escriu res: no admet -o"},
      {{"-o", "x", "a", "b"}, "-o només admet un arxiu d'entrada"},
      {{"a", "-"}, "«-» (l'entrada estàndard) ha de ser l'únic arxiu"},
      {{"-x", "a"}, "opció desconeguda: -x"},
  };
  for (const auto& c : cases) {
    const ParsedCommandLine parsed = Parse(c.args);
    EXPECT_EQ(parsed.action, Action::kUsageError) << c.error;
    EXPECT_EQ(parsed.error, c.error);
  }
  // --check takes standard input beside other files.
  EXPECT_EQ(Parse({"--check", "a", "-"}).action, Action::kRun);
}

TEST(PrintHelpTest, EveryFormatHasAUsageLineAndItsOwnEntryInTheSameColumn) {
  std::ostringstream out;
  // A format's entry is set in the column of the others, however it is spaced.
  PrintHelp(out, {{"mp3", "      --mp3  MP3\n   i més\n"}, {"png", "  --png PNG\n"}});
  // Both entries were given with uneven spacing on purpose: PrintHelp has to move them into the
  // common column, not copy them.
  const std::string help = out.str();
  EXPECT_NE(help.find("  o bé: quelvara-repair --mp3 [OPCIÓ]... ARXIU...\n"), std::string::npos);
  EXPECT_NE(help.find("  o bé: quelvara-repair --png [OPCIÓ]... ARXIU...\n"), std::string::npos);
  const auto check = help.find("  -c, --check        només");
  // "      --mp3" is 11 characters, so 10 spaces bring its text to column 21, counted from 0; the
  // continuation line gets 21 spaces in place of its own 3. The png entry must follow at once, in
  // the order the formats were given.
  const auto mp3 = help.find("      --mp3          MP3\n                     i més\n"
                             "      --png          PNG\n");
  const auto json = help.find("      --json         amb");
  ASSERT_NE(mp3, std::string::npos) << help;
  EXPECT_LT(check, mp3);
  EXPECT_LT(mp3, json);
  // Every option's text starts in the same column, each continuation too.
  std::istringstream lines(help.substr(help.find("Opcions:\n")));
  std::string line;
  // Drops the "Opcions:" heading. The loop below then runs until the first line that does not
  // start with two spaces, which ends the option list.
  std::getline(lines, line);
  // The three shapes of an option: short with long, long alone, and the bare "--". Group 3 is the
  // first character of the text, so its position is the column: "  -c, --check" is 13 characters
  // and 8 spaces follow, which gives 21.
  const std::regex entry("^(  -., --[^ ]+|      --[^ ]+|  --)( +)([^ ])");
  int entries = 0;
  while (std::getline(lines, line) && line.rfind("  ", 0) == 0) {
    std::smatch match;
    // A line that does not match is either a continuation, whose text must start at column 21, or
    // an option with its text on the next line, known by its indent of 2.
    if (std::regex_search(line, match, entry)) {
      EXPECT_EQ(match.position(3), 21) << line;
      ++entries;
    } else if (line.find_first_not_of(' ') != 2) {  // not an option alone on its line
      EXPECT_EQ(line.find_first_not_of(' '), 21u) << line;
    }
  }
  // Without a minimum, a list that ended early or a pattern that matched nothing would pass with
  // no column checked.
  EXPECT_GE(entries, 15);
  // No line is wider than a terminal of 80 columns (characters, not bytes).
  std::istringstream all(help);
  // Reads the whole help again, usage lines included, since `lines` began at the option list.
  while (std::getline(all, line)) {
    std::size_t characters = 0;
    // UTF-8 continuation bytes have 10 as their top bits and are not counted. "ó" is C3 B3: C3
    // masks to C0 and counts, B3 masks to 80 and does not, so it adds one.
    for (unsigned char c : line) characters += (c & 0xC0) != 0x80;
    EXPECT_LE(characters, 80u) << line;
  }
}

}  // namespace
}  // namespace quelvara
