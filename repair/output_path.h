#ifndef QUELVARA_REPAIR_OUTPUT_PATH_H_
#define QUELVARA_REPAIR_OUTPUT_PATH_H_

#include <string>

namespace quelvara {

// The path of the repaired copy: the input path less its last four
// characters, followed by "-fix.mp3". Paths are UTF-8 and characters are
// counted as such (a byte that is not part of valid UTF-8 counts as one
// character), so a character is never cut in half. A path of four characters
// or fewer gives "-fix.mp3" alone.
std::string MakeOutputPath(const std::string& inputPath);

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_OUTPUT_PATH_H_
