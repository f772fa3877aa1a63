// Helpers for the DOS services tests: a fresh temporary directory and small file utilities.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace cvfb::dos::testing {

// Ties a directory's life to the object: the constructor makes it, and the destructor removes it
// with whatever a test put there.
class TempDir {
public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cvfb-dos-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so it needs a mutable buffer.
    char *made = ::mkdtemp(pattern.data());
    // An empty path marks a failed creation and keeps the destructor from removing anything.
    path_ = made ? made : "";
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty())
      std::filesystem::remove_all(path_, ignored);
  }
  // A copy's destructor would delete the directory while the other object still used it.
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::string &path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

inline void WriteHostFile(const std::string &path, const std::string &contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}

inline std::string ReadHostFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields "", just as an empty one does.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace cvfb::dos::testing
