/*
 * Decides between the block decoder and GDAL, and builds what the decoder needs. One helper does
 * the attempt and returns either a finished source or a text naming the obstacle. The two public
 * functions differ in what they do with that text: one weighs it against the environment's choice,
 * giving null or an exception, and the other hands it back without looking at the environment.
 */
#include "pipeline/input/input_selection.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <variant>

#include "source/local_byte_source.hpp"
#include "source/source_errors.hpp"
#include "source/tiff_directory.hpp"

namespace gridmill::pipeline {
namespace {

enum class InputChoice { automatic, gdal, direct };

// Unset and empty both mean automatic. The match is exact, so "GDAL" in capitals is rejected.
InputChoice input_choice() {
    const char* value = std::getenv("GRIDMILL_INPUT");
    const std::string_view text = value ? value : "";
    if (text.empty() || text == "auto") {
        return InputChoice::automatic;
    }
    if (text == "gdal") {
        return InputChoice::gdal;
    }
    if (text == "direct") {
        return InputChoice::direct;
    }
    throw std::runtime_error("GRIDMILL_INPUT must be auto, gdal or direct, not '" +
                             std::string(text) + "'");
}

std::vector<float> band_fill(const source::SourceInfo& inspected) {
    std::vector<float> fill;
    for (const std::optional<double>& nodata : inspected.band_nodata) {
        // The test is for presence, not value: a declared nodata of 0 and a missing one both give
        // 0. Others are rounded to float.
        fill.push_back(nodata ? float(*nodata) : 0.0f);
    }
    return fill;
}

// The direct input of the source, or what keeps the block decoder from reading it.
std::variant<std::shared_ptr<const DirectSource>, std::string> try_direct_source(
    const SourceAccess& access, const source::SourceInfo& inspected) {
    // A source without ready bytes is opened by path below, which dereferences the identity, so
    // this check has to come first.
    if (!access.bytes && !inspected.identity) {
        return std::string("a GDAL virtual file");
    }
    auto direct = std::make_shared<DirectSource>();
    direct->bytes = access.bytes ? access.bytes
                                 : source::open_local_byte_source(access.path, *inspected.identity);
    source::TiffDirectory directory;
    try {
        // A negative level selects the file's main directory. An overview is looked up by the
        // grid's width and height, not by its level number.
        if (inspected.overview_level < 0) {
            directory = source::read_tiff_directory(*direct->bytes);
        } else {
            std::optional<source::TiffDirectory> overview = source::read_tiff_overview_directory(
                *direct->bytes, uint32_t(inspected.grid.width), uint32_t(inspected.grid.height));
            if (!overview) {
                return std::string("an overview kept outside the file");
            }
            directory = std::move(*overview);
        }
    } catch (const source::TiffFormatError& error) {
        // Only a format error becomes an obstacle. Other exceptions, such as one from opening the
        // file above, pass to the caller even when the choice is automatic.
        return std::string("a file without a readable TIFF directory (") + error.what() + ")";
    }
    auto layout = source::direct_layout(std::move(directory), inspected);
    if (const std::string* obstacle = std::get_if<std::string>(&layout)) {
        return *obstacle;
    }
    // The block tables are moved out of the layout, not copied; the source becomes const on
    // return.
    direct->blocks = std::move(std::get<source::DirectLayout>(layout).blocks);
    direct->format = std::get<source::DirectLayout>(layout).format;
    direct->band_fill = band_fill(inspected);
    return std::shared_ptr<const DirectSource>(std::move(direct));
}

}  // namespace

std::shared_ptr<const DirectSource> open_direct_source(const SourceAccess& access,
                                                       const source::SourceInfo& inspected) {
    // The choice is read before the source is touched: a wrong value throws at once, and "gdal"
    // returns without opening the file or parsing its directory.
    const InputChoice choice = input_choice();
    if (choice == InputChoice::gdal) {
        return nullptr;
    }
    auto direct = try_direct_source(access, inspected);
    if (const std::string* obstacle = std::get_if<std::string>(&direct)) {
        // The same obstacle is an error when direct input was demanded, and a null result, meaning
        // GDAL, when the choice is automatic.
        if (choice == InputChoice::direct) {
            throw source::InputNotSupportedError("Direct input cannot decode " + *obstacle +
                                                 " in " + access.path);
        }
        return nullptr;
    }
    return std::get<std::shared_ptr<const DirectSource>>(std::move(direct));
}

std::optional<std::string> direct_input_obstacle(const SourceAccess& access,
                                                 const source::SourceInfo& inspected) {
    // This makes the full attempt, including opening a local file and reading its directory, then
    // drops the source that was built.
    auto direct = try_direct_source(access, inspected);
    if (const std::string* obstacle = std::get_if<std::string>(&direct)) {
        return *obstacle;
    }
    return std::nullopt;
}

}  // namespace gridmill::pipeline
