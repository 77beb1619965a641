/*
 * Reserves a unique empty file on construction and unlinks it on destruction, leaving others to
 * open it by path.
 */
#include "pipeline/output/temporary_file.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace gridmill::pipeline {

TemporaryFile::TemporaryFile(const std::string& stem, const std::string& suffix) {
    const char* folder = std::getenv("TMPDIR");
    const std::string base = folder && *folder ? folder : "/tmp";
    const std::string pattern = base + "/" + stem + "-XXXXXX" + suffix;
    // mkstemps writes the chosen characters over the X's in place, so it needs a writable,
    // terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkstemps: O_EXCL, mode 0600, so the name is this object's alone.
    const int file = mkstemps(name.data(), static_cast<int>(suffix.size()));
    if (file < 0) {
        throw std::runtime_error("Cannot create a temporary file in " + base +
                                 " (TMPDIR): " + std::strerror(errno));
    }
    // Closing keeps the file, so its name stays taken.
    close(file);
    path_ = name.data();
}

TemporaryFile::~TemporaryFile() {
    unlink(path_.c_str());
}

}  // namespace gridmill::pipeline
