#pragma once
// Shared by the engine threading tests: GeoTIFFs written with GDAL whose every sample says where
// it is, the chains the tests run over them and the pixels those chains must give, computed here
// from the samples written, a damaged block, the input path chosen for a test, and a scratch
// folder.

#include <cpl_string.h>
#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gpu/device.hpp"
#include "pipeline/chain.hpp"
#include "source/gdal_drivers.hpp"
#include "warp/reproject_params.hpp"

namespace engine_test {

using gridmill::pipeline::Chain;
using gridmill::pipeline::ChainOp;
using gridmill::pipeline::ChainOpKind;

constexpr double kOriginX = 500000.0, kOriginY = 4600000.0, kPixelSize = 30.0;
constexpr int kUtmZone33N = 32633;

// Every sample holds its band, row and column in its digits: a misplaced row, block or band shows.
// Exact in float32 for the sizes used here (columns < 300, rows < 2000, bands < 10).
inline float sample_value(int32_t band, int32_t x, int32_t y) {
    return float(band * 1000000 + y * 300 + x);
}

// A tiled, compressed GeoTIFF of float32 samples in UTM zone 33N with 30 m pixels.
struct RasterLayout {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bands = 0;
    int32_t tile = 0;  // square tiles of this many pixels a side
};

// The sources of the two engines' tests. Two workers cut the strip engine's 256 rows of 32-row
// tiles into eight strips; the reprojection engine's strips are 256 output rows whatever the
// grid, so its source is tall enough for eight of them at twice the resolution.
inline constexpr RasterLayout kStripSource{256, 256, 2, 32};
inline constexpr RasterLayout kReprojectionSource{64, 1024, 2, 32};

// Which engine a chain runs on: band math alone runs on the strip engine, with a reprojection on
// the reprojection engine.
enum class Engine { strip, reprojection };

inline std::string engine_name(Engine engine) {
    return engine == Engine::strip ? "strip" : "reprojection";
}

inline const RasterLayout& source_layout(Engine engine) {
    return engine == Engine::strip ? kStripSource : kReprojectionSource;
}

struct DatasetCloser {
    void operator()(GDALDataset* dataset) const { GDALClose(GDALDataset::ToHandle(dataset)); }
};
using DatasetPtr = std::unique_ptr<GDALDataset, DatasetCloser>;

inline void write_raster(const std::string& path, const RasterLayout& layout) {
    gridmill::source::register_gdal_drivers();
    CPLStringList options;
    options.SetNameValue("TILED", "YES");
    options.SetNameValue("BLOCKXSIZE", std::to_string(layout.tile).c_str());
    options.SetNameValue("BLOCKYSIZE", std::to_string(layout.tile).c_str());
    options.SetNameValue("COMPRESS", "DEFLATE");
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    DatasetPtr dataset(driver->Create(path.c_str(), layout.width, layout.height, layout.bands,
                                      GDT_Float32, options.List()));
    if (!dataset) {
        throw std::runtime_error("cannot create " + path);
    }
    std::array<double, 6> geotransform{kOriginX, kPixelSize, 0.0, kOriginY, 0.0, -kPixelSize};
    dataset->SetGeoTransform(geotransform.data());
    OGRSpatialReference crs;
    crs.importFromEPSG(kUtmZone33N);
    dataset->SetSpatialRef(&crs);
    std::vector<float> samples(size_t(layout.width) * size_t(layout.height));
    for (int32_t band = 0; band < layout.bands; ++band) {
        for (int32_t y = 0; y < layout.height; ++y) {
            for (int32_t x = 0; x < layout.width; ++x) {
                samples[size_t(y) * size_t(layout.width) + size_t(x)] = sample_value(band, x, y);
            }
        }
        if (dataset->GetRasterBand(band + 1)->RasterIO(GF_Write, 0, 0, layout.width, layout.height,
                                                       samples.data(), layout.width, layout.height,
                                                       GDT_Float32, 0, 0, nullptr) != CE_None) {
            throw std::runtime_error("cannot write " + path);
        }
    }
}

// Scrambles the stored bytes of the tile at (column, row), so that it no longer decodes.
inline void corrupt_tile(const std::string& path, int32_t column, int32_t row) {
    uint64_t offset = 0, size = 0;
    {
        DatasetPtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
        GDALRasterBand& band = *dataset->GetRasterBand(1);
        const std::string at = std::to_string(column) + "_" + std::to_string(row);
        offset = std::stoull(band.GetMetadataItem(("BLOCK_OFFSET_" + at).c_str(), "TIFF"));
        size = std::stoull(band.GetMetadataItem(("BLOCK_SIZE_" + at).c_str(), "TIFF"));
    }
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    std::vector<char> bytes(size);
    file.seekg(std::streamoff(offset));
    file.read(bytes.data(), std::streamsize(size));
    for (char& byte : bytes) {
        byte = char(byte ^ 0xA5);
    }
    file.seekp(std::streamoff(offset));
    file.write(bytes.data(), std::streamsize(size));
}

// The first band of a GeoTIFF, row-major.
inline std::vector<float> read_first_band(const std::string& path, int32_t* width,
                                          int32_t* height) {
    DatasetPtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    if (!dataset) {
        throw std::runtime_error("cannot open " + path);
    }
    *width = dataset->GetRasterXSize();
    *height = dataset->GetRasterYSize();
    std::vector<float> pixels(size_t(*width) * size_t(*height));
    if (dataset->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, *width, *height, pixels.data(), *width,
                                            *height, GDT_Float32, 0, 0, nullptr) != CE_None) {
        throw std::runtime_error("cannot read " + path);
    }
    return pixels;
}

// Band math "B1 + factor * B2" over the raster's own grid (the strip engine).
inline Chain band_math_chain(const std::string& path, int32_t factor) {
    ChainOp algebra;
    algebra.kind = ChainOpKind::Algebra;
    algebra.expressions = {"B1 + " + std::to_string(factor) + " * B2"};
    return Chain{path, {algebra}, {}, {}};
}

inline float band_math_value(int32_t factor, int32_t x, int32_t y) {
    return sample_value(0, x, y) + float(factor) * sample_value(1, x, y);
}

// Band math then a reprojection of kReprojectionSource onto its own extent at half its pixel size,
// nearest neighbour (the reprojection engine): output pixel (x, y) has its centre inside source
// pixel (x / 2, y / 2), a quarter pixel away from any edge.
inline Chain reprojection_chain(const std::string& path, int32_t factor) {
    const RasterLayout& layout = kReprojectionSource;
    Chain chain = band_math_chain(path, factor);
    ChainOp reproject;
    reproject.kind = ChainOpKind::Reproject;
    const std::string crs = "EPSG:" + std::to_string(kUtmZone33N);
    reproject.reproject = gridmill::warp::make_reproject_params(
        crs, kPixelSize / 2, kPixelSize / 2, "nearest", -9999.0, kOriginX,
        kOriginY - kPixelSize * layout.height, kOriginX + kPixelSize * layout.width, kOriginY);
    chain.ops.push_back(reproject);
    return chain;
}

inline float reprojection_value(int32_t factor, int32_t x, int32_t y) {
    return band_math_value(factor, x / 2, y / 2);
}

// The chain of `factor` over a source of source_layout(engine) at `path`.
inline Chain engine_chain(Engine engine, const std::string& path, int32_t factor) {
    return engine == Engine::strip ? band_math_chain(path, factor)
                                   : reprojection_chain(path, factor);
}

// What that chain gives at output pixel (x, y), and the size of its output.
inline float engine_value(Engine engine, int32_t factor, int32_t x, int32_t y) {
    return engine == Engine::strip ? band_math_value(factor, x, y)
                                   : reprojection_value(factor, x, y);
}
inline std::function<float(int32_t, int32_t)> engine_values(Engine engine, int32_t factor) {
    return [engine, factor](int32_t x, int32_t y) { return engine_value(engine, factor, x, y); };
}
inline int32_t output_width(Engine engine) {
    return engine == Engine::strip ? kStripSource.width : 2 * kReprojectionSource.width;
}
inline int32_t output_height(Engine engine) {
    return engine == Engine::strip ? kStripSource.height : 2 * kReprojectionSource.height;
}

// The output rows [first, first + rows) of `width` pixels match value(x, y); names the first
// pixel that does not.
inline testing::AssertionResult rows_match(const float* pixels, int32_t width, int32_t first,
                                           int32_t rows,
                                           const std::function<float(int32_t, int32_t)>& value) {
    for (int32_t y = first; y < first + rows; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const float got = pixels[size_t(y - first) * size_t(width) + size_t(x)];
            if (got != value(x, y)) {
                return testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << ") is " << got << ", not " << value(x, y);
            }
        }
    }
    return testing::AssertionSuccess();
}

// Sets GRIDMILL_INPUT (read at every execution) for its lifetime. Made and destroyed while no
// other thread runs: the environment is not safe to change under readers.
class InputChoice {
  public:
    explicit InputChoice(const char* choice) {
        if (const char* value = std::getenv("GRIDMILL_INPUT")) {
            previous_ = value;
        }
        setenv("GRIDMILL_INPUT", choice, 1);
    }
    ~InputChoice() {
        if (previous_) {
            setenv("GRIDMILL_INPUT", previous_->c_str(), 1);
        } else {
            unsetenv("GRIDMILL_INPUT");
        }
    }
    InputChoice(const InputChoice&) = delete;
    InputChoice& operator=(const InputChoice&) = delete;

  private:
    std::optional<std::string> previous_;
};

// A folder of its own for one test's files, removed with what is in it.
class ScratchFolder {
  public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "gridmill-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a scratch folder");
        }
        folder_ = pattern;
    }
    ~ScratchFolder() { std::filesystem::remove_all(folder_); }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::string file(const std::string& name) const { return (folder_ / name).string(); }
    // The names of the folder's entries.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

  private:
    std::filesystem::path folder_;
};

// Runs body(0) .. body(count - 1) at once, each on its own thread, and waits for all of them.
inline void on_threads(int count, const std::function<void(int thread)>& body) {
    std::vector<std::thread> threads;
    for (int thread = 0; thread < count; ++thread) {
        threads.emplace_back(body, thread);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

// GDAL's drivers and the process's device backend, made before any execution starts a thread, as
// the Python module does at import and before each run.
inline void prepare_process() {
    gridmill::source::register_gdal_drivers();
    gridmill::gpu::active_backend();
}

}  // namespace engine_test
