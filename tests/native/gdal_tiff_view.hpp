#pragma once
// GDAL's view of a GeoTIFF, the independent reference for the TIFF directory tests: what GDAL
// reports of a file it opens (size, bands, type, block size, IMAGE_STRUCTURE items, colours and
// the block tables of its "TIFF" metadata domain), and the file's bytes through /vsimem/.

#include <cpl_error.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tiff_test {

struct GdalBlock {
    uint64_t offset = 0;  // 0 where GDAL reports none: a block never written
    uint64_t size = 0;
};

struct GdalView {
    int width = 0;
    int height = 0;
    int bands = 0;
    GDALDataType type = GDT_Unknown;
    int block_width = 0;
    int block_height = 0;
    std::map<std::string, std::string> image_structure;
    GDALColorInterp first_band_colour = GCI_Undefined;
    bool has_color_table = false;
    // Per band, every block of GDAL's block grid, block column fastest.
    std::vector<std::vector<GdalBlock>> blocks;
};

struct DatasetCloser {
    void operator()(GDALDataset* dataset) const { GDALClose(dataset); }
};
using DatasetPtr = std::unique_ptr<GDALDataset, DatasetCloser>;

inline uint64_t tiff_item(GDALRasterBand& band, const std::string& name) {
    const char* text = band.GetMetadataItem(name.c_str(), "TIFF");
    return text == nullptr ? 0 : std::strtoull(text, nullptr, 10);
}

// Opens `path` and describes it; a view without bands when GDAL cannot open it.
// GDAL's warnings about files it reads anyway (tags of unusual types) are not shown.
inline GdalView gdal_view(const std::string& path) {
    CPLPushErrorHandler(CPLQuietErrorHandler);
    DatasetPtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    CPLPopErrorHandler();
    GdalView view;
    if (!dataset) {
        return view;
    }
    view.width = dataset->GetRasterXSize();
    view.height = dataset->GetRasterYSize();
    view.bands = dataset->GetRasterCount();
    GDALRasterBand& first = *dataset->GetRasterBand(1);
    view.type = first.GetRasterDataType();
    first.GetBlockSize(&view.block_width, &view.block_height);
    char** items = dataset->GetMetadata("IMAGE_STRUCTURE");
    for (char** item = items; item != nullptr && *item != nullptr; ++item) {
        char* key = nullptr;
        const char* value = CPLParseNameValue(*item, &key);
        if (key != nullptr && value != nullptr) {
            view.image_structure[key] = value;
        }
        CPLFree(key);
    }
    view.first_band_colour = first.GetColorInterpretation();
    view.has_color_table = first.GetColorTable() != nullptr;
    const int columns = (view.width + view.block_width - 1) / view.block_width;
    const int rows = (view.height + view.block_height - 1) / view.block_height;
    for (int b = 1; b <= view.bands; ++b) {
        GDALRasterBand& band = *dataset->GetRasterBand(b);
        std::vector<GdalBlock>& blocks = view.blocks.emplace_back();
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) {
                const std::string at = std::to_string(c) + "_" + std::to_string(r);
                blocks.push_back(
                    {tiff_item(band, "BLOCK_OFFSET_" + at), tiff_item(band, "BLOCK_SIZE_" + at)});
            }
        }
    }
    return view;
}

// The bytes of a /vsimem/ file.
inline std::vector<uint8_t> vsimem_bytes(const std::string& path) {
    vsi_l_offset length = 0;
    const GByte* data = VSIGetMemFileBuffer(path.c_str(), &length, FALSE);
    if (data == nullptr) {
        return {};
    }
    return std::vector<uint8_t>(data, data + length);
}

// Stores `bytes` as the /vsimem/ file `path`, replacing what was there.
inline void write_vsimem(const std::string& path, const std::vector<uint8_t>& bytes) {
    VSILFILE* file = VSIFOpenL(path.c_str(), "wb");
    if (file != nullptr) {
        VSIFWriteL(bytes.data(), 1, bytes.size(), file);
        VSIFCloseL(file);
    }
}

}  // namespace tiff_test
