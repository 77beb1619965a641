#pragma once
// How the caller wants one execution run: which output rows, with progress or not, and how the
// waiting thread learns that it should give up (Ctrl-C).

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/pixel_type.hpp"
#include "pipeline/row_range.hpp"
#include "runtime/runtime_settings.hpp"
#include "source/file_identity.hpp"

namespace gridmill::pipeline {

struct RunOptions {
    bool verbose = false;
    std::optional<RowRange> rows;          // the whole output grid when empty
    PixelType dtype = PixelType::Float32;  // of the pixels delivered
    // Called on the calling thread about every 100 ms while the workers run. Whatever it throws
    // (KeyboardInterrupt) stops the workers within a strip and leaves the execution.
    std::function<void()> check_interrupt;
    // Called on the calling thread with the output rows delivered so far and the rows this
    // execution delivers: at the start, after each check_interrupt period in which rows arrived,
    // and once at the end. Whatever it throws stops the execution as check_interrupt's does.
    std::function<void(int64_t done_rows, int64_t total_rows)> progress;
    // At most this many engine workers (0: the process's worker count).
    int32_t max_workers = 0;
    // The source file must still be this version when the execution inspects it; otherwise
    // "Source changed during execution: <path>". Nothing is checked when empty.
    std::optional<source::FileVersion> expected_source;
    // Likewise for an S3 object: the version (ETag) it must still have.
    std::optional<std::string> expected_object_version;
    // For a band stack: the version each file must still have, in order (a local file's or an S3
    // object's; neither: nothing is checked). Nothing is checked when empty.
    struct FileVersions {
        std::optional<source::FileVersion> file;
        std::optional<std::string> object;
    };
    std::vector<FileVersions> expected_stack;
};

// How many workers an execution with `options` may start.
inline int32_t worker_count(const RunOptions& options) {
    const int32_t workers = runtime::worker_thread_count;
    return options.max_workers > 0 ? std::min(options.max_workers, workers) : workers;
}

}  // namespace gridmill::pipeline
