// A new, empty folder for one test on the real file system.
#ifndef QUELVARA_REPAIR_TESTING_SCRATCH_FOLDER_H_
#define QUELVARA_REPAIR_TESTING_SCRATCH_FOLDER_H_

#include <filesystem>
#include <string>

namespace quelvara::testing {

// Made under /tmp when constructed; removed with everything in it, whatever
// permissions a test left on it, when destroyed.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& prefix);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace quelvara::testing

#endif  // QUELVARA_REPAIR_TESTING_SCRATCH_FOLDER_H_
