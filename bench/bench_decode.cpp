// Decoding every block of a GeoTIFF on one thread: gridmill's block decoder against GDAL reading
// the same file on one thread, both to float32. Prints the best of a few runs of each and their
// ratio.
//   bench_decode <file.tif> [runs]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include <gdal_priv.h>

#include "source/block_layout.hpp"
#include "source/decode_block.hpp"
#include "source/inspect_source.hpp"
#include "source/local_byte_source.hpp"
#include "source/tiff_directory.hpp"

namespace {

using namespace gridmill::source;
using Clock = std::chrono::steady_clock;

// The steady clock is never set back, so a difference cannot be negative or jump when the system
// time changes.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Reads and decodes every stored block once, as the direct input does.
double decode_every_block(const ByteSource& bytes, const DirectLayout& layout) {
    const BlockLayout& blocks = layout.blocks;
    // The scratch space and both vectors live across blocks, so their memory is reused and
    // allocation soon drops out of the timing.
    DecodeScratch scratch;
    std::vector<uint8_t> stored;
    std::vector<float> samples;
    const auto start = Clock::now();
    for (size_t index = 0; index < blocks.offsets.size(); ++index) {
        // The modulo handles files that store one set of blocks per band after another. With 4
        // blocks across and 3 down, index 13 gives 13 / 4 = 3 and 3 % 3 = 0, the top row of the
        // second set.
        const int64_t row = int64_t(index) / blocks.blocks_across % blocks.blocks_down;
        // Tiles are stored at full size even at the edge, but the last strip is cut short: at
        // height 1000 with 256-row strips, row 3 holds 1000 - 768 = 232 rows.
        const int32_t rows =
            blocks.tiled ? blocks.block_height
                         : int32_t(std::min<int64_t>(blocks.block_height,
                                                     blocks.height - row * blocks.block_height));
        stored.resize(blocks.byte_counts[index]);
        bytes.read(blocks.offsets[index], stored.size(), stored.data());
        samples.resize(size_t(blocks.block_width) * size_t(rows) *
                       size_t(layout.format.samples_per_pixel));
        decode_block(stored, blocks.block_width, rows, layout.format, scratch, samples);
    }
    return seconds_since(start);
}

// Reads every band through GDAL, one block row at a time, as the GDAL input does.
double read_with_gdal(const std::string& path) {
    // Each run opens the dataset anew, so it starts without decoded blocks from the run before.
    // Opening falls outside the timed part.
    GDALDatasetUniquePtr dataset(
        GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    const int width = dataset->GetRasterXSize();
    const int height = dataset->GetRasterYSize();
    const int bands = dataset->GetRasterCount();
    int block_x = 0, block_y = 0;
    // The first band's block height sets the step for all bands.
    dataset->GetRasterBand(1)->GetBlockSize(&block_x, &block_y);
    std::vector<float> buffer(size_t(width) * size_t(block_y) * size_t(bands));
    const auto start = Clock::now();
    for (int y = 0; y < height; y += block_y) {
        const int rows = std::min(block_y, height - y);
        // The null band list selects the first `bands` bands, here all of them. Zero spacings mean
        // tightly packed output, one whole band after another.
        if (dataset->RasterIO(GF_Read, 0, y, width, rows, buffer.data(), width, rows, GDT_Float32,
                              bands, nullptr, 0, 0, 0, nullptr) != CE_None) {
            std::fprintf(stderr, "GDAL read failed\n");
            std::exit(1);
        }
        // Dropping the cached blocks after each block row keeps memory use from growing with the
        // file.
        dataset->FlushCache();
    }
    return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_decode <file.tif> [runs]\n");
        return 2;
    }
    const std::string path = argv[1];
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    GDALAllRegister();
    // This has to come before the dataset is opened for reading, so that GDAL decodes on one
    // thread as our loop does.
    CPLSetConfigOption("GDAL_NUM_THREADS", "1");

    const SourceInfo info = inspect_source(path);
    const auto bytes = open_local_byte_source(path, *info.identity);
    auto layout = direct_layout(read_tiff_directory(*bytes), info);
    // The variant holds either the layout or the reason why the file cannot be decoded directly;
    // in the second case there is nothing to compare.
    if (const std::string* obstacle = std::get_if<std::string>(&layout)) {
        std::fprintf(stderr, "not decoded directly: %s\n", obstacle->c_str());
        return 1;
    }
    // The minimum is kept because other activity on the machine can only add time. The start
    // values are larger than any real run.
    double ours = 1e30, gdal = 1e30;
    // The two readers alternate, so both meet similar conditions, and a slow first read from disk
    // drops out of the minimum after later runs.
    for (int run = 0; run < runs; ++run) {
        ours = std::min(ours, decode_every_block(*bytes, std::get<DirectLayout>(layout)));
        gdal = std::min(gdal, read_with_gdal(path));
    }
    // Both values are seconds, ours first.
    std::printf("%.3f %.3f\n", ours, gdal);
    return 0;
}
