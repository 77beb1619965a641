/*
 * Lays out and writes the file in two passes over the levels: the first only adds up sizes to give
 * each directory and tile its place, the second writes the bytes front to back without seeking in
 * the output. Tiles are copied one at a time from each level's staging file, in the order in which
 * they were placed. The output is opened only once the layout is known to fit, and errors name the
 * caller's path rather than the one being written.
 */
#include "pipeline/output/cog_writer.hpp"

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <cpl_vsi.h>

namespace gridmill::pipeline {
namespace {

// What GDAL's readers learn of the layout from the bytes after the header.
std::string structural_metadata() {
    // The trailing space leaves room to turn NO into YES in place without changing the length. The
    // body is 140 bytes, so the head says 000140.
    const std::string body =
        "LAYOUT=IFDS_BEFORE_DATA\nBLOCK_ORDER=ROW_MAJOR\nBLOCK_LEADER=SIZE_AS_UINT4\n"
        "BLOCK_TRAILER=LAST_4_BYTES_REPEATED\nKNOWN_INCOMPATIBLE_EDITION=NO\n ";
    char head[64];
    std::snprintf(head, sizeof head, "GDAL_STRUCTURAL_METADATA_SIZE=%06zu bytes\n", body.size());
    return head + body;
}

TiffTag reduced_resolution() {
    TiffTag tag{254, 4, 1, {1, 0, 0, 0}};  // NewSubfileType: a reduced-resolution image
    return tag;
}

std::vector<TiffTag> level_tags(const TiffWriter& level, size_t index,
                                const std::vector<uint64_t>& offsets,
                                const std::vector<TiffTag>& georeferencing) {
    std::vector<TiffTag> tags = image_tags(level.layout, offsets, level.sizes);
    if (index == 0) {
        tags.insert(tags.end(), georeferencing.begin(), georeferencing.end());
    } else {
        tags.push_back(reduced_resolution());
    }
    return tags;
}

// Borrows both the path and the handle: it must not outlive them, and closing stays with the owner
// of the handle.
struct Output {
    const std::string& path;
    VSILFILE* file;

    void write(const void* bytes, size_t size) {
        if (VSIFWriteL(bytes, 1, size, file) != size) {
            throw std::runtime_error("Write failed: " + path +
                                     ": the file cannot be written (disk full?)");
        }
    }
};

}  // namespace

void write_cog(const std::string& write_path, const std::string& path,
               std::vector<TiffWriter*> levels, const std::vector<TiffTag>& georeferencing) {
    // There must be at least one level, and the first one's choice of classic or BigTIFF holds for
    // the whole file.
    const bool big_tiff = levels.front()->layout.big_tiff;
    const std::string ghost = structural_metadata();
    // The directories' sizes do not depend on the offsets they hold, so a first pass with the
    // staged offsets places every directory and every tile.
    uint64_t at = header_size(big_tiff) + ghost.size();
    std::vector<uint64_t> directory_at;
    for (size_t i = 0; i < levels.size(); ++i) {
        // TIFF directories start on even offsets: classic's 8-byte header and 183 bytes of
        // metadata end at 191, so the first directory goes to 192.
        at += at % 2;
        directory_at.push_back(at);
        at += directory_bytes(level_tags(*levels[i], i, levels[i]->offsets, georeferencing), at,
                              big_tiff, 0)
                  .size();
    }
    std::vector<std::vector<uint64_t>> offsets(levels.size());
    for (size_t i = levels.size(); i-- > 0;) {
        for (uint64_t size : levels[i]->sizes) {
            // A 500-byte tile whose leader is at 1000 gets offset 1004, and the next leader goes
            // to 1508.
            offsets[i].push_back(at + 4);  // after the size leader
            at += 4 + size + 4;
        }
    }
    if (!big_tiff && at > 0xffffffffull) {
        throw std::runtime_error("Write failed: " + path +
                                 ": the file outgrows classic TIFF's 4 GB: pass bigtiff=\"yes\"");
    }
    std::unique_ptr<VSILFILE, VsiFileClose> file(VSIFOpenL(write_path.c_str(), "wb"));
    if (!file) {
        throw std::runtime_error("Cannot create output: " + path);
    }
    Output out{path, file.get()};
    std::vector<uint8_t> head = header_bytes(big_tiff, directory_at.front());
    head.insert(head.end(), ghost.begin(), ghost.end());
    out.write(head.data(), head.size());
    uint64_t written = head.size();
    for (size_t i = 0; i < levels.size(); ++i) {
        const uint64_t next = i + 1 < levels.size() ? directory_at[i + 1] : 0;
        // Starts with the zero byte, if any, that the first pass skipped to reach an even offset.
        std::vector<uint8_t> directory(directory_at[i] - written, 0);
        const std::vector<uint8_t> entries = directory_bytes(
            level_tags(*levels[i], i, offsets[i], georeferencing), directory_at[i], big_tiff, next);
        directory.insert(directory.end(), entries.begin(), entries.end());
        out.write(directory.data(), directory.size());
        written += directory.size();
    }
    std::vector<uint8_t> tile;
    // This must visit the tiles exactly as the placing loop did, since the offsets already written
    // in the directories depend on it.
    for (size_t i = levels.size(); i-- > 0;) {
        TiffWriter& level = *levels[i];
        for (size_t t = 0; t < level.sizes.size(); ++t) {
            const uint64_t size = level.sizes[t];
            tile.resize(4 + size + 4);
            const auto leader = uint32_t(size);
            std::memcpy(tile.data(), &leader, 4);
            if (VSIFSeekL(level.file.get(), level.offsets[t], SEEK_SET) != 0 ||
                VSIFReadL(tile.data() + 4, 1, size, level.file.get()) != size) {
                throw std::runtime_error("Write failed: " + path +
                                         ": a staged tile cannot be read back");
            }
            // For a 10-byte tile the data fills bytes 4 to 13, and bytes 10 to 13 are repeated at
            // 14.
            std::memcpy(tile.data() + 4 + size, tile.data() + size, 4);
            out.write(tile.data(), tile.size());
        }
    }
    // Released first so that the deleter does not close the handle again; closing by hand lets a
    // failure to flush the last bytes be reported.
    if (VSIFCloseL(file.release()) != 0) {
        throw std::runtime_error("Write failed: " + path +
                                 ": the file cannot be closed (disk full?)");
    }
}

}  // namespace gridmill::pipeline
