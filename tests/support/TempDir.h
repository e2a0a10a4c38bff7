#pragma once

#include <string>

namespace nimbrel::testing {

// A fresh directory below TMPDIR (or /tmp), removed with everything in it when the holder ends.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return _path; }
    std::string Join(const std::string& relative) const { return _path + "/" + relative; }

  private:
    std::string _path;
};

// Whole content of a file, empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& content);

}  // namespace nimbrel::testing
