#ifndef QUELVARA_REPAIR_FILES_OUTPUT_PATH_H_
#define QUELVARA_REPAIR_FILES_OUTPUT_PATH_H_

#include <string>

namespace quelvara {

// The path of the repaired copy: the input path less its last four
// characters, followed by "-fix.mp3" (tema.mp3 -> tema-fix.mp3). Paths are
// UTF-8 and characters are counted as such (a byte that is not part of valid
// UTF-8 counts as one character), so a character is never cut in half.
// Where the file's own name (the part after the last '/') does not have more
// than four characters, dropping them would take the copy out of the input's
// folder or leave no name at all: the whole path is then followed by
// "-fix.mp3" (sub/ab -> sub/ab-fix.mp3, tema -> tema-fix.mp3).
std::string MakeOutputPath(const std::string& inputPath);

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_FILES_OUTPUT_PATH_H_
