// libFuzzer target for the TIFF directory reader: the input is the whole file. Every input either
// reads a directory whose tables hold exactly the image's blocks, or raises TiffFormatError (or the
// byte source's std::runtime_error); anything else aborts, and libFuzzer keeps the input. The
// sanitizers catch reads outside the source, and libFuzzer's memory limit absurd allocations.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "../native/memory_byte_source.hpp"
#include "source/tiff_directory.hpp"

using namespace gridmill::source;

namespace {

void require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "TIFF directory: %s\n", what);
        std::abort();
    }
}

uint64_t blocks_across(uint64_t size, uint64_t block_size) {
    return (size + block_size - 1) / block_size;
}

void check(const TiffDirectory& directory) {
    require(directory.width > 0 && directory.height > 0, "empty image");
    require(directory.block_width > 0 && directory.block_height > 0, "empty block");
    require(directory.samples_per_pixel > 0, "no samples");
    require(directory.bits_per_sample.size() == directory.samples_per_pixel,
            "BitsPerSample not one per sample");
    require(directory.sample_format.size() == directory.samples_per_pixel,
            "SampleFormat not one per sample");
    require(directory.planar_configuration == 1 || directory.planar_configuration == 2,
            "unknown planar configuration");
    require(directory.tiled || directory.block_width == directory.width, "strip narrower");
    require(directory.tiled || directory.block_height <= directory.height, "strip taller");
    const uint64_t planes =
        directory.planar_configuration == 2 ? directory.samples_per_pixel : uint64_t{1};
    const uint64_t blocks = blocks_across(directory.width, directory.block_width) *
                            blocks_across(directory.height, directory.block_height) * planes;
    require(directory.offsets.size() == blocks, "offsets not one per block");
    require(directory.byte_counts.size() == blocks, "byte counts not one per block");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const MemoryByteSource source("fuzz.tif", std::vector<uint8_t>(data, data + size));
    try {
        check(read_tiff_directory(source));
    } catch (const std::runtime_error&) {
        // TiffFormatError, or the byte source refusing a read: both are the documented outcomes.
    }
    return 0;
}
