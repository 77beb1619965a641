#pragma once
// Where save_local's GeoTIFF goes: checked and chosen before anything is computed, written beside
// the file it ends up in, and renamed over that file only once it is complete.

#include <sys/types.h>

#include <optional>
#include <string>

namespace gridmill::pipeline {

struct OutputDestination {
    // As the caller gave it; every message names it.
    std::string path;
    // The file that receives the result: `path`, or the file its chain of symbolic links names.
    std::string final_path;
    // Where GDAL writes: a hidden temporary file beside final_path, or final_path itself on GDAL
    // virtual file systems that cannot rename.
    std::string write_path;
    // The permission bits of the file being replaced, which the result keeps.
    std::optional<mode_t> replaced_mode;
};

// Resolves `path` and reserves the temporary file (a new, unique, hidden name in the final
// file's folder). Throws std::runtime_error "Cannot create output: <path>", followed by
// ": permission denied" when an existing file may not be written, ": folder not writable" when
// its folder may not be written, ": not a regular file" when `path` names a folder or a device,
// and ": too many levels of symbolic links" for a loop of links.
OutputDestination prepare_output_destination(const std::string& path);

// Gives the complete file its permission bits and renames it over the final file. Throws
// std::runtime_error "Cannot create output: <path>" when that fails.
void commit_output_destination(const OutputDestination& destination);

// Removes what was written, after a failure.
void discard_output_destination(const OutputDestination& destination) noexcept;

}  // namespace gridmill::pipeline
