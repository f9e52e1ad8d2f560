#ifndef QUELVARA_REPAIR_FILES_OUTPUT_PATH_H_
#define QUELVARA_REPAIR_FILES_OUTPUT_PATH_H_

#include <string>

namespace quelvara {

// The path of the repaired copy, in the input's folder, named after the
// input with "-fix" put before its extension, so that the copy keeps its
// type:
//   tema.mp3 -> tema-fix.mp3 (and tema.MP3 -> tema-fix.mp3, as it always was)
//   foto.png -> foto-fix.png, foto.jpeg -> foto-fix.jpeg, x.dat -> x-fix.dat
//   arxiu.tar.gz -> arxiu-fix.tar.gz (a compressed tar's two extensions
//   are kept whole: .tar.gz .tar.bz2 .tar.xz .tar.zst .tar.lz .tar.lzma
//   .tar.lz4 .tar.Z)
//   README -> README-fix, .bashrc -> .bashrc-fix
// An extension is the last '.' of the file's own name (the part after the
// last '/'), not its first character, followed by one to ten ASCII letters
// or digits; any other name ("Cançó feat. X", "x.", "a.b c") has none and
// gets "-fix" at its end. Every extension is kept, known or not: the copy is
// the same kind of file as its input. Paths are bytes (UTF-8 or not); only
// ASCII is ever compared.
std::string MakeOutputPath(const std::string& inputPath);

}  // namespace quelvara

#endif  // QUELVARA_REPAIR_FILES_OUTPUT_PATH_H_
