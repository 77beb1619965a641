#pragma once
// A file of our own in the system's temporary folder, removed when it goes out of scope.

#include <string>

namespace gridmill::pipeline {

class TemporaryFile {
  public:
    // Creates an empty file "<stem>-XXXXXX<suffix>" (a fresh unique name) in $TMPDIR, or /tmp when
    // that is unset. Throws std::runtime_error "Cannot create output: <folder>" when it cannot.
    TemporaryFile(const std::string& stem, const std::string& suffix);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace gridmill::pipeline
