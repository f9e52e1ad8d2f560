#include "cli/cli.h"

#include <string>
#include <string_view>
#include <vector>

#include "repair/messages.h"
#include "repair/repair_job.h"

#ifndef QUELVARA_VERSION
#define QUELVARA_VERSION "0"
#endif

namespace quelvara {
namespace {

constexpr std::string_view kProgram = "quelvara-repair";

void PrintHelp(std::ostream& out) {
  out << "Ús: quelvara-repair [OPCIÓ]... FITXER...\n"
         "Repara fitxers (sobretot MP3) malmesos per una conversió de salts de línia\n"
         "que va posar un retorn de carro (CR) davant de cada salt de línia (LF).\n"
         "\n"
         "Per a cada FITXER escriu al seu costat una còpia reparada, amb el nom del\n"
         "fitxer sense els quatre últims caràcters seguit de «-fix.mp3», i n'escriu el\n"
         "camí. La còpia té tots els bytes del fitxer menys cada CR que va just davant\n"
         "d'un LF. El fitxer original no es modifica mai, i una còpia anterior només es\n"
         "substitueix quan la nova és completa.\n"
         "\n"
         "Opcions:\n"
         "  -h, --help     mostra aquesta ajuda i surt\n"
         "  -V, --version  mostra la versió i surt\n"
         "  --             tot el que segueix són noms de fitxer\n"
         "\n"
         "Estat de sortida:\n"
         "  0  s'han reparat tots els fitxers\n"
         "  1  algun fitxer no s'ha pogut reparar\n"
         "  2  la línia d'ordres no és correcta\n";
}

int UsageError(std::ostream& err, const std::string& message) {
  err << kProgram << ": " << message << "\n"
      << "Proveu «quelvara-repair --help» per a més informació.\n";
  return kExitUsage;
}

}  // namespace

int RunCommandLine(int argc, char** argv, std::ostream& out, std::ostream& err) {
  std::vector<std::string> files;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (options_done || arg.empty() || arg[0] != '-' || arg == "-") {
      files.push_back(arg);
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "-h" || arg == "--help") {
      PrintHelp(out);
      return kExitOk;
    } else if (arg == "-V" || arg == "--version") {
      out << "quelvara-repair " << QUELVARA_VERSION << "\n";
      return kExitOk;
    } else {
      return UsageError(err, "opció desconeguda: " + arg);
    }
  }
  if (files.empty()) return UsageError(err, "cal indicar almenys un fitxer");

  int status = kExitOk;
  for (const std::string& file : files) {
    const RepairResult result = RepairFile(file, nullptr);
    if (result.ok) {
      out << result.outputPath << "\n" << std::flush;
    } else {
      err << kProgram << ": " << DescribeFailure(result) << "\n" << std::flush;
      status = kExitFailed;
    }
  }
  return status;
}

}  // namespace quelvara
