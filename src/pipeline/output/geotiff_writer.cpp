/*
 * Gets georeferencing entries by having GDAL write a tiny TIFF in memory, then parsing that file's
 * first directory and copying out the wanted tags with their raw value bytes. The parser reads
 * only little-endian classic TIFF, so the template is created with BigTIFF turned off. The mapping
 * from pixel types to GDAL types also decides how the template's band is declared. The in-memory
 * file is removed after parsing, whether or not the parsing succeeds.
 */
#include "pipeline/output/geotiff_writer.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>

#include <cpl_string.h>
#include <cpl_vsi.h>
#include <gdal_priv.h>

#include "source/gdal_drivers.hpp"
#include "source/gdal_errors.hpp"

namespace gridmill::pipeline {
namespace {

// The entries GDAL writes for georeferencing and nodata.
constexpr std::array<uint16_t, 7> kGeoTags{
    33550,  // ModelPixelScale
    33922,  // ModelTiepoint
    34264,  // ModelTransformation
    34735,  // GeoKeyDirectory
    34736,  // GeoDoubleParams
    34737,  // GeoAsciiParams
    42113,  // GDAL_NODATA
};

// Bytes per value of a TIFF field type: 3 is a 16-bit integer, 4 a 32-bit one, 5 a pair of 32-bit
// ones, 12 a double. The default serves the one-byte types, such as the ASCII text of the nodata
// entry.
uint64_t type_size(uint16_t type) {
    switch (type) {
        case 3:
        case 8:
            return 2;
        case 4:
        case 9:
        case 11:
            return 4;
        case 5:
        case 10:
        case 12:
        case 16:
        case 17:
            return 8;
        default:
            return 1;
    }
}

// Copies through memcpy because TIFF values need not be aligned for T. The bytes are taken in the
// machine's own order.
template <typename T>
T load(const uint8_t* bytes, size_t size, uint64_t offset) {
    if (offset + sizeof(T) > size) {
        throw std::runtime_error("GDAL's georeferencing template is cut short");
    }
    T value;
    std::memcpy(&value, bytes + offset, sizeof(T));
    return value;
}

// The wanted entries of a little-endian classic TIFF's first directory.
std::vector<TiffTag> copy_geo_tags(const uint8_t* bytes, size_t size) {
    // 42 marks classic TIFF; BigTIFF has 43 there, and its wider entries would be misread below.
    if (size < 8 || bytes[0] != 'I' || load<uint16_t>(bytes, size, 2) != 42) {
        throw std::runtime_error("GDAL's georeferencing template is not a little-endian TIFF");
    }
    const uint64_t directory = load<uint32_t>(bytes, size, 4);
    const uint16_t count = load<uint16_t>(bytes, size, directory);
    std::vector<TiffTag> tags;
    for (uint16_t i = 0; i < count; ++i) {
        // Entries are 12 bytes each after a 2-byte count, so entry 2 starts 26 bytes into the
        // directory.
        const uint64_t entry = directory + 2 + uint64_t(i) * 12;
        TiffTag tag;
        tag.tag = load<uint16_t>(bytes, size, entry);
        if (std::find(kGeoTags.begin(), kGeoTags.end(), tag.tag) == kGeoTags.end()) {
            continue;
        }
        tag.type = load<uint16_t>(bytes, size, entry + 2);
        tag.count = load<uint32_t>(bytes, size, entry + 4);
        const uint64_t length = tag.count * type_size(tag.type);
        // Values of up to 4 bytes sit in the entry itself, longer ones at the offset it holds. A
        // nodata text of "0" with its final NUL takes 2 bytes and is inline; three doubles of
        // pixel scale take 24 and are not.
        const uint64_t at = length <= 4 ? entry + 8 : load<uint32_t>(bytes, size, entry + 8);
        if (at + length > size) {
            throw std::runtime_error("GDAL's georeferencing template is cut short");
        }
        tag.bytes.assign(bytes + at, bytes + at + length);
        tags.push_back(std::move(tag));
    }
    return tags;
}

// The counter gives each call its own file, so that threads working at once do not overwrite or
// unlink each other's template.
std::string template_name() {
    static std::atomic<uint64_t> next{0};
    return "/vsimem/gridmill-georeferencing-" + std::to_string(next++) + ".tif";
}

}  // namespace

GDALDataType gdal_data_type(PixelType type) {
    switch (type) {
        case PixelType::UInt8:
            return GDT_Byte;
        case PixelType::Int8:
#if GDAL_VERSION_NUM >= GDAL_COMPUTE_VERSION(3, 7, 0)
            return GDT_Int8;
#else
            return GDT_Byte;
#endif
        case PixelType::UInt16:
            return GDT_UInt16;
        case PixelType::Int16:
            return GDT_Int16;
        case PixelType::UInt32:
            return GDT_UInt32;
        case PixelType::Int32:
            return GDT_Int32;
        case PixelType::Float32:
            return GDT_Float32;
        case PixelType::Float64:
            return GDT_Float64;
    }
    return GDT_Float32;
}

std::vector<TiffTag> georeferencing_tags(const source::RasterGrid& grid,
                                         std::optional<double> nodata, PixelType type) {
    source::register_gdal_drivers();
    source::QuietGdalErrors quiet;
    const std::string name = template_name();
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    CPLStringList options;
    options.SetNameValue("BIGTIFF", "NO");
    // Byte comes back for Int8 just where GDAL has no such type; the option then declares the
    // band's bytes signed.
    if (type == PixelType::Int8 && gdal_data_type(type) == GDT_Byte) {
        options.SetNameValue("PIXELTYPE", "SIGNEDBYTE");
    }
    source::DatasetPtr dataset(
        driver->Create(name.c_str(), 1, 1, 1, gdal_data_type(type), options.List()));
    if (!dataset) {
        throw std::runtime_error("GDAL cannot write the georeferencing template: " +
                                 source::last_gdal_error_about(name));
    }
    if (grid.has_geotransform) {
        dataset->SetGeoTransform(const_cast<double*>(grid.geotransform.data()));
    }
    if (!grid.crs_wkt.empty()) {
        dataset->SetProjection(grid.crs_wkt.c_str());
    }
    if (nodata) {
        dataset->GetRasterBand(1)->SetNoDataValue(*nodata);
    }
    // Closing the dataset makes GDAL write out the directory, so this has to come before the
    // buffer is fetched.
    dataset.reset();
    vsi_l_offset length = 0;
    // FALSE leaves the buffer owned by the in-memory file, so the tags must be copied out before
    // the unlink.
    GByte* bytes = VSIGetMemFileBuffer(name.c_str(), &length, FALSE);
    std::vector<TiffTag> tags;
    try {
        if (!bytes) {
            throw std::runtime_error("GDAL did not write the georeferencing template");
        }
        tags = copy_geo_tags(bytes, size_t(length));
    } catch (...) {
        VSIUnlink(name.c_str());
        throw;
    }
    VSIUnlink(name.c_str());
    return tags;
}

}  // namespace gridmill::pipeline
