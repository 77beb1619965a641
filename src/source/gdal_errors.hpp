#pragma once
// GDAL reports failures through a per-thread error state; these helpers turn them into our
// exceptions instead of lines on standard error.

#include <memory>
#include <string>

#include <cpl_error.h>
#include <gdal_priv.h>

namespace gridmill::source {

// While alive, GDAL errors on this thread are recorded but not printed.
struct QuietGdalErrors {
    QuietGdalErrors() { CPLPushErrorHandler(CPLQuietErrorHandler); }
    ~QuietGdalErrors() { CPLPopErrorHandler(); }
    QuietGdalErrors(const QuietGdalErrors&) = delete;
    QuietGdalErrors& operator=(const QuietGdalErrors&) = delete;
};

// The text of this thread's last GDAL error, or a generic text when GDAL gave none.
inline std::string last_gdal_error() {
    const char* message = CPLGetLastErrorMsg();
    return message && *message ? message : "unknown GDAL error";
}

// The last GDAL error as the tail of a message that already names `path`: GDAL often starts its
// text with the file name ("a.tif, band 1: ..."), which is dropped so the path appears once.
inline std::string last_gdal_error_about(const std::string& path) {
    std::string message = last_gdal_error();
    for (const char* separator : {", ", ": "}) {
        const std::string prefix = path + separator;
        if (message.starts_with(prefix) && message.size() > prefix.size()) {
            return message.substr(prefix.size());
        }
    }
    return message;
}

struct DatasetCloser {
    void operator()(GDALDataset* dataset) const { GDALClose(GDALDataset::ToHandle(dataset)); }
};
using DatasetPtr = std::unique_ptr<GDALDataset, DatasetCloser>;

}  // namespace gridmill::source
