#pragma once
// Byte sources as GDAL virtual files, so that GDAL parses headers and reads layouts through the
// same client (and the same object version) as the direct block input.

#include <exception>
#include <memory>
#include <string>

#include "source/byte_source.hpp"

namespace gridmill::source {

// While it lives, GDAL opens `bytes` read-only at `path` ("/vsigridmill/<n>/<name>"). Reads go
// through GDAL's own buffering of small reads, which are kept for GDAL's later opens of the same
// registration (remembered_reads). A read that fails leaves its error for
// take_vsi_read_error on the thread that read.
class VsiRegistration {
  public:
    VsiRegistration(std::shared_ptr<const ByteSource> bytes, const std::string& name);
    ~VsiRegistration();
    VsiRegistration(const VsiRegistration&) = delete;
    VsiRegistration& operator=(const VsiRegistration&) = delete;

    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// The error of the last read of a registered source that failed on this thread, once; null when
// there was none. GDAL only learns that such a read came up short.
std::exception_ptr take_vsi_read_error();

}  // namespace gridmill::source
