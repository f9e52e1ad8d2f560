#include "cli/options.h"

#include <algorithm>

namespace quelvara {

void PrintHelp(std::ostream& out, const std::vector<FormatOption>& formats) {
  out << "Ús:    quelvara-repair [OPCIÓ]... ARXIU...\n";
  for (const FormatOption& format : formats) {
    out << "  o bé: quelvara-repair --" << format.name << " [OPCIÓ]... ARXIU...\n";
  }
  out << "  o bé: quelvara-repair --plain [OPCIÓ]... ARXIU...\n"
         "  o bé: quelvara-repair --check [--json] ARXIU...\n"
         "  o bé: quelvara-repair [-o SORTIDA] -\n"
         "  o bé: quelvara-repair -o - [OPCIÓ]... ARXIU\n"
         "Repara arxius (sobretot MP3) malmesos per una conversió de salts de línia\n"
         "que va posar un retorn de carro (CR) davant de cada salt de línia (LF).\n"
         "\n"
         "Per a cada ARXIU escriu al seu costat una còpia reparada, amb el nom de\n"
         "l'arxiu sense els quatre últims caràcters seguit de «-fix.mp3», i n'escriu el\n"
         "camí (tema.mp3 fa tema-fix.mp3). Un nom de quatre caràcters o menys es queda\n"
         "sencer davant de «-fix.mp3» (sub/ab fa sub/ab-fix.mp3).\n"
         "Si l'arxiu és d'un format conegut (MP3, PNG, JPEG) i la seva estructura mostra\n"
         "que la conversió va deixar com estaven els CR LF que ja hi havia, la còpia\n"
         "recupera els CR genuïns i se n'escriu un resum: què s'ha comprovat i què\n"
         "s'ha endevinat. En qualsevol altre cas (la conversió va doblar els CR, el\n"
         "format és desconegut o res no ho decideix), la còpia té tots els bytes de\n"
         "l'arxiu menys cada CR que va just davant d'un LF, igual que amb --plain.\n"
         "L'arxiu original no es modifica mai, i una còpia anterior només es\n"
         "substitueix quan la nova és completa. Si l'arxiu no semblava malmès, la còpia\n"
         "s'escriu igualment i se n'avisa; si no és un text, la còpia és igual que\n"
         "l'original. En una mateixa execució, un ARXIU la còpia\n"
         "del qual substituiria un altre ARXIU o la còpia d'un ARXIU anterior no es\n"
         "repara: se n'avisa i es passa al següent.\n"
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
  for (const FormatOption& format : formats) out << format.help;
  out << "      --plain        fa sempre la reparació normal: treu cada CR que va just\n"
         "                     davant d'un LF, sense mirar el format\n"
         "      --json         amb --check, escriu un objecte JSON per arxiu\n"
         "  -k, --keep-date    la còpia conserva la data de modificació de l'arxiu\n"
         "                     (o de l'entrada estàndard, si és un arxiu)\n"
         "  -o, --output=SORTIDA\n"
         "                     escriu la còpia reparada a SORTIDA (amb un sol ARXIU);\n"
         "                     amb «-», a la sortida estàndard\n"
         "  -q, --quiet        no mostra la barra de progrés; amb --check, no escriu\n"
         "                     res i només en torna l'estat de sortida\n"
         "  -h, --help         mostra aquesta ajuda i surt\n"
         "  -V, --version      mostra la versió i surt\n"
         "  --                 tot el que segueix són noms d'arxiu\n"
         "Les opcions curtes es poden ajuntar: «-qk», «-qo SORTIDA», «-qoSORTIDA».\n"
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

ParsedCommandLine UsageError(std::string message) {
  ParsedCommandLine parsed;
  parsed.action = ParsedCommandLine::Action::kUsageError;
  parsed.error = std::move(message);
  return parsed;
}

}  // namespace

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv,
                                   const std::vector<FormatOption>& formats) {
  ParsedCommandLine parsed;
  Options& options = parsed.options;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
      options.files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    if (arg[1] == '-') {
      // A long option, its value after "=" for --output.
      const std::size_t equals = arg.find('=');
      const std::string name = arg.substr(0, equals);
      const auto format = std::find_if(formats.begin(), formats.end(), [&](const FormatOption& f) {
        return name == "--" + f.name;
      });
      if (name == "--output") {
        if (equals != std::string::npos) {
          options.output = arg.substr(equals + 1);
        } else if (i + 1 < argc) {
          options.output = argv[++i];
        } else {
          return UsageError("l'opció --output necessita un nom d'arxiu");
        }
        continue;
      }
      if (equals != std::string::npos) {
        return UsageError("l'opció " + name + " no admet cap valor");
      }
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
      } else if (name == "--plain") {
        options.plain = true;
        options.format.clear();
      } else if (format != formats.end()) {
        options.format = format->name;
        options.plain = false;
      } else {
        return UsageError("opció desconeguda: " + arg);
      }
      continue;
    }
    // A group of short options; -o takes the rest of the group, or else the
    // next argument, as its value.
    for (std::size_t at = 1; at < arg.size(); ++at) {
      const char letter = arg[at];
      if (letter == 'o') {
        if (at + 1 < arg.size()) {
          options.output = arg.substr(at + 1);
        } else if (i + 1 < argc) {
          options.output = argv[++i];
        } else {
          return UsageError("l'opció -o necessita un nom d'arxiu");
        }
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
        default: {
          // The letter as it stands, a whole UTF-8 character if it is one.
          std::size_t length = 1;
          while (at + length < arg.size() &&
                 (static_cast<unsigned char>(arg[at + length]) & 0xC0) == 0x80) {
            ++length;
          }
          return UsageError("opció desconeguda: -" + arg.substr(at, length));
        }
      }
    }
  }
  if (options.files.empty()) return UsageError("cal indicar almenys un arxiu");
  if (options.output && options.output->empty()) {
    return UsageError("el nom de la sortida no pot ser buit");
  }
  if (options.json && !options.check) return UsageError("--json només va amb --check");
  if (options.check && options.output) return UsageError("--check no escriu res: no admet -o");
  if (options.output && options.files.size() > 1) {
    return UsageError("-o només admet un arxiu d'entrada");
  }
  const bool filter = std::find(options.files.begin(), options.files.end(), "-") !=
                      options.files.end();
  if (filter && options.files.size() > 1 && !options.check) {
    return UsageError("«-» (l'entrada estàndard) ha de ser l'únic arxiu");
  }
  if (filter && !options.format.empty()) {
    return UsageError("--" + options.format + " necessita un arxiu, no l'entrada estàndard");
  }
  return parsed;
}

}  // namespace quelvara
