// The names the tool takes from outside: its command line, and the names a
// walk reads from folders, which become the names of copies. The input is
// split at NUL bytes into arguments; the parse must never fail other than
// with a usage error, and each copy's name must stay in its input's folder,
// differ from the input and keep "-fix" in the file's own name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/options.h"
#include "repair/files/output_path.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args = {"quelvara-repair"};
  std::string current;
  for (std::size_t i = 0; i < size && args.size() < 64; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  args.push_back(current);
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  const std::vector<quelvara::FormatOption> formats = {{"mp3", "      --mp3  MP3\n"},
                                                       {"png", "  --png PNG\n"}};
  const quelvara::ParsedCommandLine parsed =
      quelvara::ParseCommandLine(static_cast<int>(argv.size()), argv.data(), formats);
  if (parsed.action == quelvara::ParsedCommandLine::Action::kUsageError && parsed.error.empty()) {
    std::abort();
  }
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& name = args[i];
    const std::string copy = quelvara::MakeOutputPath(name);
    const std::size_t slash = name.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : name.substr(0, slash + 1);
    if (copy == name || copy.compare(0, folder.size(), folder) != 0 ||
        copy.find('/', folder.size()) != std::string::npos ||
        copy.find("-fix", folder.size()) == std::string::npos) {
      std::abort();
    }
  }
  return 0;
}
