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
         "Repara arxius (sobretot MP3) malmesos per una conversió de salts de línia\n"
         "que va posar un retorn de carro (CR) davant de cada salt de línia (LF).\n"
         "\n"
         "Per a cada ARXIU escriu al seu costat una còpia reparada, amb el nom de\n"
         "l'arxiu sense els quatre últims caràcters seguit de «-fix.mp3», i n'escriu el\n"
         "camí (tema.mp3 fa tema-fix.mp3). Un nom de quatre caràcters o menys es queda\n"
         "sencer davant de «-fix.mp3» (sub/ab fa sub/ab-fix.mp3).\n"
         "Si l'arxiu és d'un format conegut (MP3) i la seva estructura mostra que la\n"
         "conversió va deixar com estaven els CR LF que ja hi havia, la còpia\n"
         "recupera els CR genuïns i se n'escriu un resum: què s'ha comprovat i què\n"
         "s'ha endevinat. En qualsevol altre cas (la conversió va doblar els CR, el\n"
         "format és desconegut o res no ho decideix), la còpia té tots els bytes de\n"
         "l'arxiu menys cada CR que va just davant d'un LF, igual que amb --plain.\n"
         "L'arxiu original no es modifica mai, i una còpia anterior només es\n"
         "substitueix quan la nova és completa. Si l'arxiu no semblava malmès, la còpia\n"
         "s'escriu igualment però se n'avisa.\n"
         "\n"
         "Amb «-» com a ARXIU llegeix l'entrada estàndard i escriu els bytes reparats\n"
         "a la sortida estàndard.\n"
         "\n"
         "Opcions:\n"
         "  -c, --check        només comprova si cada ARXIU està malmès; no escriu res\n";
  for (const FormatOption& format : formats) out << format.help;
  out << "      --plain        fa sempre la reparació normal: treu cada CR que va just\n"
         "                     davant d'un LF, sense mirar el format\n"
         "      --json         amb --check, escriu un objecte JSON per arxiu\n"
         "  -o, --output=SORTIDA\n"
         "                     escriu la còpia reparada a SORTIDA (amb un sol ARXIU)\n"
         "  -q, --quiet        no mostra la barra de progrés; amb --check, no escriu\n"
         "                     res i només en torna l'estat de sortida\n"
         "  -h, --help         mostra aquesta ajuda i surt\n"
         "  -V, --version      mostra la versió i surt\n"
         "  --                 tot el que segueix són noms d'arxiu\n"
         "\n"
         "La barra de progrés surt a la sortida d'errors quan és un terminal.\n"
         "\n"
         "Estat de sortida en reparar:\n"
         "  0  s'han reparat tots els arxius\n"
         "  1  algun arxiu no s'ha pogut reparar\n"
         "  2  la línia d'ordres no és correcta\n"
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
    const auto format = std::find_if(formats.begin(), formats.end(), [&](const FormatOption& f) {
      return arg == "--" + f.name;
    });
    if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
      options.files.push_back(arg);
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "-h" || arg == "--help") {
      parsed.action = ParsedCommandLine::Action::kHelp;
      return parsed;
    } else if (arg == "-V" || arg == "--version") {
      parsed.action = ParsedCommandLine::Action::kVersion;
      return parsed;
    } else if (arg == "-c" || arg == "--check") {
      options.check = true;
    } else if (format != formats.end()) {
      options.format = format->name;
      options.plain = false;
    } else if (arg == "--plain") {
      options.plain = true;
      options.format.clear();
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "-q" || arg == "--quiet") {
      options.quiet = true;
    } else if (arg == "-o" || arg == "--output") {
      if (i + 1 >= argc) return UsageError("l'opció " + arg + " necessita un nom d'arxiu");
      options.output = argv[++i];
    } else if (arg.rfind("--output=", 0) == 0) {
      options.output = arg.substr(9);
    } else if (arg.rfind("-o", 0) == 0) {
      options.output = arg.substr(2);
    } else {
      return UsageError("opció desconeguda: " + arg);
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
