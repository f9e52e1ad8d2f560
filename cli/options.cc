/*
 * Prints the help text and turns argv into a ParsedCommandLine. ParseCommandLine reads the
 * arguments once from left to right, filling in the options, and then checks the combinations on
 * the finished set, so those checks do not depend on the order in which options were written.
 * Help, version and the first error found end the parsing at once. Both public entry points take
 * the list of formats from the caller, so a format's option is listed and recognised without being
 * named in this code.
 */
#include "cli/options.h"

#include <algorithm>

namespace quelvara {

namespace {

// Column where every option's text starts in --help.
constexpr std::size_t kHelpColumn = 21;

// A format's own option entry set at the same column as the others,
// whatever its spacing: "--name" in its place and each line's text from
// kHelpColumn on.
std::string AlignedEntry(const std::string& help) {
  std::string out;
  std::size_t start = 0;
  while (start < help.size()) {
    std::size_t end = help.find('\n', start);
    if (end == std::string::npos) end = help.size();
    std::string line = help.substr(start, end - start);
    // Steps over the newline. For a last line without one, end is help.size(), so start passes the
    // size and the loop ends.
    start = end + 1;
    const std::size_t first = line.find_first_not_of(' ');
    // Blank lines are dropped, so they cannot break up the list of options.
    if (first == std::string::npos) continue;
    line = line.substr(first);
    std::string option;
    // A line whose text begins with "--" opens an entry; any other line continues the one before
    // and is only indented.
    if (line.rfind("--", 0) == 0) {
      const std::size_t space = line.find(' ');
      option = line.substr(0, space);
      // An option alone on its line has no text: the position stays npos and the line is emptied,
      // so the name is printed without trailing spaces.
      const std::size_t text = space == std::string::npos ? std::string::npos
                                                          : line.find_first_not_of(' ', space);
      line = text == std::string::npos ? "" : line.substr(text);
      out += "      " + option;
      if (!line.empty()) {
        // The 6 is the indent written just above. "--plain" would use 6 + 7 = 13 columns and get 8
        // spaces, reaching 21; a name of 15 characters or more already fills the column and gets a
        // single space, so name and text never run together.
        const std::size_t used = 6 + option.size();
        out += std::string(used < kHelpColumn ? kHelpColumn - used : 1, ' ') + line;
      }
      out += "\n";
    } else {
      out += std::string(kHelpColumn, ' ') + line + "\n";
    }
  }
  return out;
}

}  // namespace

void PrintHelp(std::ostream& out, const std::vector<FormatOption>& formats) {
  out << "Ús:    quelvara-repair [OPCIÓ]... ARXIU...\n";
  for (const FormatOption& format : formats) {
    out << "  o bé: quelvara-repair --" << format.name << " [OPCIÓ]... ARXIU...\n";
  }
  out << "  o bé: quelvara-repair --plain [OPCIÓ]... ARXIU...\n"
         "  o bé: quelvara-repair -r [-j N] [--into CARPETA] [--report ARXIU] CARPETA...\n"
         "  o bé: quelvara-repair --check [--json] [-r] [-j N] ARXIU...\n"
         "  o bé: quelvara-repair [-o SORTIDA] -\n"
         "  o bé: quelvara-repair -o - [OPCIÓ]... ARXIU\n"
         "Repara arxius (sobretot MP3) malmesos per una conversió de salts de línia\n"
         "que va posar un retorn de carro (CR) davant de cada salt de línia (LF).\n"
         "\n"
         "Per a cada ARXIU escriu al seu costat una còpia reparada del mateix tipus,\n"
         "amb «-fix» davant de l'extensió, i n'escriu el camí: tema.mp3 fa\n"
         "tema-fix.mp3, foto.png fa foto-fix.png, arxiu.tar.gz fa arxiu-fix.tar.gz, i un\n"
         "nom sense extensió, com README, fa README-fix.\n"
         "Si l'arxiu és d'un format conegut (MP3, PNG, JPEG, gzip, ZIP, Ogg, FLAC) i\n"
         "la seva estructura mostra que la conversió va deixar com estaven els CR LF\n"
         "que ja hi havia, la còpia recupera els CR genuïns i se n'escriu un resum: què\n"
         "s'ha comprovat i què s'ha endevinat; si mostra que se n'havien tret CR\n"
         "genuïns, la còpia els hi torna. En qualsevol altre cas (la conversió va\n"
         "doblar els CR, el format és desconegut o res no ho decideix), la còpia té\n"
         "tots els bytes de l'arxiu menys cada CR que va just davant d'un LF, igual\n"
         "que amb --plain, i una línia diu quants CR genuïns s'hi poden haver perdut.\n"
         "L'arxiu original no es modifica mai, i una còpia anterior només es\n"
         "substitueix quan la nova és completa. Si l'arxiu no semblava malmès, la còpia\n"
         "s'escriu igualment i se n'avisa; si no és un text, la còpia és igual que\n"
         "l'original. En una mateixa execució, un ARXIU la còpia del qual\n"
         "substituiria un altre ARXIU o la còpia d'un ARXIU anterior no es repara: se\n"
         "n'avisa i es passa al següent.\n"
         "\n"
         "Amb -r, cada carpeta es recorre sencera: se'n reparen tots els arxius\n"
         "normals, en ordre de nom dins de cada carpeta; els enllaços simbòlics de dins\n"
         "no se segueixen, i el que no és un arxiu normal, o és la còpia «-fix» d'un\n"
         "altre arxiu de la mateixa carpeta, s'omet amb una línia que ho diu. Amb\n"
         "diversos arxius, una línia final en dona el resum.\n"
         "\n"
         "Amb «-» com a ARXIU llegeix l'entrada estàndard i escriu els bytes reparats\n"
         "a la sortida estàndard; amb «-o -», escriu a la sortida estàndard els bytes\n"
         "reparats de l'ARXIU, sense cap còpia. Si la sortida estàndard és un\n"
         "terminal, no s'hi escriuen sense -f.\n"
         "\n"
         "Opcions:\n"
         "  -c, --check        només comprova si cada ARXIU està malmès; no escriu res\n"
         "  -f, --force        escriu els bytes reparats a la sortida estàndard encara\n"
         "                     que sigui un terminal\n";
  // Each non-blank line comes back ending in a newline, whether or not the format's own text did,
  // so the fixed text can follow directly.
  for (const FormatOption& format : formats) out << AlignedEntry(format.help);
  // The entries in these literals are aligned by hand to the column kHelpColumn gives the formats'
  // entries; changing that constant means respacing them too.
  out << "      --plain        fa sempre la reparació normal: treu cada CR que va just\n"
         "                     davant d'un LF, sense mirar el format\n"
         "      --json         amb --check, escriu un objecte JSON per arxiu\n"
         "  -k, --keep-date    la còpia conserva la data de modificació de l'arxiu\n"
         "                     (o de l'entrada estàndard, si és un arxiu)\n"
         "  -o, --output=SORTIDA\n"
         "                     escriu la còpia reparada a SORTIDA (amb un sol ARXIU);\n"
         "                     amb «-», a la sortida estàndard\n"
         "  -r, --recursive    recorre cada carpeta donada i en repara (o en comprova)\n"
         "                     tots els arxius\n"
         "  -j, --jobs=N       repara (o comprova) N arxius alhora; sense -j, tants com\n"
         "                     nuclis, dins del que permet la memòria\n"
         "      --into=CARPETA escriu cada còpia dins de CARPETA, al mateix camí relatiu\n"
         "                     i amb el nom de l'original; mai no en substitueix cap\n"
         "      --report=ARXIU escriu a ARXIU un objecte JSON per línia per cada arxiu\n"
         "  -q, --quiet        no mostra la barra de progrés ni les notes (què s'hi ha\n"
         "                     tornat, per què s'ha fet la reparació normal, el resum\n"
         "                     final); els errors i els avisos, sí; amb --check, no\n"
         "                     escriu res i només en torna l'estat de sortida\n"
         "  -h, --help         mostra aquesta ajuda i surt\n"
         "  -V, --version      mostra la versió i surt\n"
         "  --                 tot el que segueix són noms d'arxiu\n"
         "Les opcions curtes es poden ajuntar: «-qk», «-qo SORTIDA», «-qoSORTIDA»,\n"
         "«-rj4».\n"
         "--plain i les opcions d'un format no van juntes.\n"
         "\n"
         "La barra de progrés surt a la sortida d'errors quan és un terminal.\n"
         "\n"
         "Estat de sortida en reparar:\n"
         "  0  s'han reparat tots els arxius\n"
         "  1  algun arxiu no s'ha pogut reparar, o no se n'ha pogut escriure el camí\n"
         "  2  la línia d'ordres no és correcta, o la sortida estàndard és un terminal\n"
         "Estat de sortida amb --check:\n"
         "  0  cap arxiu no sembla malmès\n"
         "  1  algun arxiu sembla malmès\n"
         "  2  algun arxiu no s'ha pogut llegir, o la línia d'ordres no és correcta\n";
}

namespace {

// Starts from a fresh ParsedCommandLine, so the options gathered before the error do not reach the
// caller.
ParsedCommandLine UsageError(std::string message) {
  ParsedCommandLine parsed;
  parsed.action = ParsedCommandLine::Action::kUsageError;
  parsed.error = std::move(message);
  return parsed;
}

}  // namespace

// A value of -j: a whole number from 1 to kMaxJobs.
bool ParseJobs(const std::string& text, int* jobs) {
  // At most four characters keeps the value at 9999 or less, so the sum below cannot overflow an
  // int. Leading zeros count towards the length: "0004" can pass as 4, while "00004" is refused.
  if (text.empty() || text.size() > 4) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  // "0" is made of digits and is stopped only here. The caller's value is written after this last
  // test, so a refused text leaves it as it was.
  if (value < 1 || value > kMaxJobs) return false;
  *jobs = value;
  return true;
}

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv,
                                   const std::vector<FormatOption>& formats) {
  ParsedCommandLine parsed;
  Options& options = parsed.options;
  bool options_done = false;
  // The mode options given (--plain and the formats), as written.
  std::string mode;
  // Giving the same mode twice is accepted. When a different one is refused, mode keeps the first
  // name, which the conflict message then puts before the second.
  const auto takeMode = [&](const std::string& name) -> bool {
    if (!mode.empty() && mode != name) return false;
    mode = name;
    return true;
  };
  const auto conflict = [&](const std::string& name) {
    return UsageError(mode + " i " + name + " no van junts: trieu-ne un");
  };
  // The option with a value, long ("output") or short ('o'), and the value.
  const auto setValue = [&](const std::string& option, const std::string& value) -> std::string {
    // Returns the error sentence, or "" when the value is accepted. Any option not named in these
    // branches is treated as -j, so a new option with a value needs a branch here as well as a
    // place in the test that leads here. Empty names are stored and refused after the loop; when
    // an option is repeated, the last value stays.
    if (option == "output" || option == "o") {
      options.output = value;
    } else if (option == "into") {
      options.into = value;
    } else if (option == "report") {
      options.report = value;
    } else if (!ParseJobs(value, &options.jobs)) {
      return "l'opció " + std::string(option.size() == 1 ? "-" : "--") + option +
             " vol un nombre d'1 a " + std::to_string(kMaxJobs) + ", no «" + value + "»";
    }
    return "";
  };
  // Takes the option without its dashes; a name of one letter gets one dash and a longer one gets
  // two.
  const auto needs = [](const std::string& option) {
    const std::string name = (option.size() == 1 ? "-" : "--") + option;
    if (option == "jobs" || option == "j") return "l'opció " + name + " necessita un nombre";
    if (option == "into") return "l'opció " + name + " necessita una carpeta";
    return "l'opció " + name + " necessita un nom d'arxiu";
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An empty argument counts as a file name, and so does "-". What passes this test has at least
    // two characters, which is what makes reading arg[1] below meaningful.
    if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
      options.files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    if (arg[1] == '-') {
      // A long option, its value after "=" or in the next argument.
      const std::size_t equals = arg.find('=');
      // Only the first "=" separates: "--output=a=b" gives the name "--output" and the value
      // "a=b". Without one, the name is the whole argument.
      const std::string name = arg.substr(0, equals);
      // Looked up here but tested last in the chain below, so a built-in option wins over a format
      // of the same name.
      const auto format = std::find_if(formats.begin(), formats.end(), [&](const FormatOption& f) {
        return name == "--" + f.name;
      });
      if (name == "--output" || name == "--jobs" || name == "--into" || name == "--report") {
        std::string value;
        if (equals != std::string::npos) {
          // "--into=" gives an empty value and does not reach for the next argument.
          value = arg.substr(equals + 1);
        } else if (i + 1 < argc) {
          // The next argument is taken whatever it looks like, so "--output -" works, and
          // "--output --check" names a file called "--check". Advancing i keeps it from being read
          // again as an argument.
          value = argv[++i];
        } else {
          return UsageError(needs(name.substr(2)));
        }
        if (std::string error = setValue(name.substr(2), value); !error.empty()) {
          return UsageError(error);
        }
        continue;
      }
      // The options that take a value have all been handled by now.
      if (equals != std::string::npos) {
        return UsageError("l'opció " + name + " no admet cap valor");
      }
      // Returning here skips the checks after the loop, so --help needs no file. Later arguments
      // are not read, but an error in an earlier one has already been returned.
      if (name == "--help") {
        parsed.action = ParsedCommandLine::Action::kHelp;
        return parsed;
      } else if (name == "--version") {
        parsed.action = ParsedCommandLine::Action::kVersion;
        return parsed;
      } else if (name == "--check") {
        options.check = true;
      } else if (name == "--json") {
        options.json = true;
      } else if (name == "--quiet") {
        options.quiet = true;
      } else if (name == "--keep-date") {
        options.keepDate = true;
      } else if (name == "--force") {
        options.force = true;
      } else if (name == "--recursive") {
        options.recursive = true;
      } else if (name == "--plain") {
        if (!takeMode(name)) return conflict(name);
        options.plain = true;
      } else if (format != formats.end()) {
        if (!takeMode(name)) return conflict(name);
        options.format = format->name;
      } else {
        return UsageError("opció desconeguda: " + arg);
      }
      continue;
    }
    // A group of short options; -o and -j take the rest of the group, or
    // else the next argument, as their value.
    for (std::size_t at = 1; at < arg.size(); ++at) {
      const char letter = arg[at];
      if (letter == 'o' || letter == 'j') {
        const std::string option(1, letter);
        std::string value;
        if (at + 1 < arg.size()) {
          // The rest is taken as it stands, with no "=" removed: "-o=x" names the file "=x".
          value = arg.substr(at + 1);
        } else if (i + 1 < argc) {
          value = argv[++i];
        } else {
          return UsageError(needs(option));
        }
        if (std::string error = setValue(option, value); !error.empty()) return UsageError(error);
        // Leaves the group, since whatever followed the letter was its value. The breaks inside
        // the switch leave only the switch, and the next letter is read.
        break;
      }
      switch (letter) {
        case 'h':
          parsed.action = ParsedCommandLine::Action::kHelp;
          return parsed;
        case 'V':
          parsed.action = ParsedCommandLine::Action::kVersion;
          return parsed;
        case 'c':
          options.check = true;
          break;
        case 'q':
          options.quiet = true;
          break;
        case 'k':
          options.keepDate = true;
          break;
        case 'f':
          options.force = true;
          break;
        case 'r':
          options.recursive = true;
          break;
        default: {
          // The letter as it stands, a whole UTF-8 character if it is one.
          std::size_t length = 1;
          // Bytes of the form 10xxxxxx continue a UTF-8 character. For "-ç", whose letter is the
          // bytes C3 A7, length becomes 2; with the first byte alone the message would hold a
          // broken character.
          while (at + length < arg.size() &&
                 (static_cast<unsigned char>(arg[at + length]) & 0xC0) == 0x80) {
            ++length;
          }
          return UsageError("opció desconeguda: -" + arg.substr(at, length));
        }
      }
    }
  }
  // From here on the first check that fails gives the message, so their order decides which of
  // several problems is reported. This one applies with -r too: no folder is assumed.
  if (options.files.empty()) return UsageError("cal indicar almenys un arxiu");
  // An output that was not given passes; one given as "" or "--output=" does not.
  if (options.output && options.output->empty()) {
    return UsageError("el nom de la sortida no pot ser buit");
  }
  if (options.into && options.into->empty()) {
    return UsageError("el nom de la carpeta de --into no pot ser buit");
  }
  if (options.report && options.report->empty()) {
    return UsageError("el nom de l'arxiu de --report no pot ser buit");
  }
  if (options.json && !options.check) return UsageError("--json només va amb --check");
  if (options.check && options.output) return UsageError("--check no escriu res: no admet -o");
  if (options.check && options.into) return UsageError("--check no escriu res: no admet --into");
  if (options.check && options.report) {
    return UsageError("--report és de la reparació; amb --check, useu --json");
  }
  if (options.output && options.into) return UsageError("-o i --into no van junts: trieu-ne un");
  // Refused even if the folder would hold a single file, because nothing has been opened yet to
  // find out. It comes before the count of files so that the message names -r.
  if (options.output && options.recursive) {
    return UsageError("-o només admet un arxiu d'entrada, i -r en pot donar molts");
  }
  if (options.output && options.files.size() > 1) {
    return UsageError("-o només admet un arxiu d'entrada");
  }
  // A "-" written after "--" counts as well, since files does not record where a name stood.
  const bool filter = std::find(options.files.begin(), options.files.end(), "-") !=
                      options.files.end();
  // With --check, "-" may stand among other files: there is no repaired output to mix together.
  if (filter && options.files.size() > 1 && !options.check) {
    return UsageError("«-» (l'entrada estàndard) ha de ser l'únic arxiu");
  }
  // Only a format's option is refused; --plain leaves options.format unset and can be used with
  // standard input.
  if (filter && !options.format.empty()) {
    return UsageError("--" + options.format + " necessita un arxiu, no l'entrada estàndard");
  }
  // With several of these given, the message names just one, in the order -r, --into, --report.
  if (filter && (options.recursive || options.into || options.report)) {
    return UsageError(std::string(options.recursive ? "-r"
                                  : options.into    ? "--into"
                                                    : "--report") +
                      " necessita arxius o carpetes, no l'entrada estàndard");
  }
  // Standard input with --report has already been refused above, so the files here are named ones.
  if (options.report && options.toStandardOutput()) {
    return UsageError("--report va amb les còpies, no amb «-o -»");
  }
  // The action has not been touched on this path, so it keeps the initial value ParsedCommandLine
  // gives it.
  return parsed;
}

}  // namespace quelvara
