#pragma once

#include <string>

namespace nimbrel::bench {

// A fresh directory below TMPDIR (or /tmp), removed with everything in it by the destructor unless
// it is to be kept (the helper's log of a run that failed).
class ScratchDirectory {
  public:
    explicit ScratchDirectory(const char* prefix);
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::string& Path() const { return _path; }
    std::string Join(const std::string& name) const { return _path + "/" + name; }
    void Keep() { _kept = true; }

  private:
    std::string _path;
    bool _kept = false;
};

// About 80 bytes, the length of a typical line of the helper's log.
inline constexpr const char* kEightyByteMessage =
    "Answered get-parent-pid for peer 1234 in 42 microseconds; connection closed ok.";

}  // namespace nimbrel::bench
