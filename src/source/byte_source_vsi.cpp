/*
 * Serves registered byte sources to GDAL as read-only files under one path prefix. A
 * VsiRegistration puts its source in a process-wide map under a unique path; GDAL's stat and open
 * callbacks look it up there, and an open file then carries its own reference and position. Since
 * a callback can only report a short read, read_file parks the exception in a thread-local slot,
 * where take_vsi_read_error collects it on the same thread.
 */
#include "source/byte_source_vsi.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include <cpl_conv.h>
#include <cpl_vsi.h>

#include "source/remembered_reads.hpp"

namespace gridmill::source {
namespace {

constexpr const char* kPrefix = "/vsigridmill/";
// GDAL's buffered reads, and how many bytes of them each registration keeps for later opens.
constexpr size_t kBufferSize = 64 * 1024;
constexpr uint64_t kRememberedBytes = 4 * 1024 * 1024;

// Guards both the map and next_id; reads through an open file do not take it.
std::mutex registry_lock;
std::map<std::string, std::shared_ptr<const ByteSource>> registry;  // by path
uint64_t next_id = 0;
thread_local std::exception_ptr last_read_error;

// GDAL hands the callbacks the path without the prefix.
std::shared_ptr<const ByteSource> registered(const char* name) {
    std::lock_guard held(registry_lock);
    // The map is keyed by full path, so the prefix goes back on. The returned copy of the pointer
    // stays valid after the lock is released.
    const auto found = registry.find(kPrefix + std::string(name));
    return found == registry.end() ? nullptr : found->second;
}

// The state behind one GDAL file handle. Its share of the source lets it go on reading after the
// registration is erased.
struct OpenFile {
    std::shared_ptr<const ByteSource> bytes;
    uint64_t position = 0;
    bool at_end = false;
};

int stat_file(void*, const char* path, VSIStatBufL* status, int) {
    const std::shared_ptr<const ByteSource> bytes = registered(path);
    if (!bytes) {
        return -1;
    }
    std::memset(status, 0, sizeof(*status));
    status->st_size = static_cast<decltype(status->st_size)>(bytes->size());
    status->st_mode = S_IFREG | 0444;
    return 0;
}

void* open_file(void*, const char* path, const char* access) {
    // Refuses each mode that could write, "r+" included.
    if (std::strchr(access, 'w') || std::strchr(access, 'a') || std::strchr(access, '+')) {
        return nullptr;
    }
    std::shared_ptr<const ByteSource> bytes = registered(path);
    return bytes ? new OpenFile{std::move(bytes)} : nullptr;
}

vsi_l_offset tell_file(void* file) {
    return static_cast<OpenFile*>(file)->position;
}

int seek_file(void* file, vsi_l_offset offset, int whence) {
    auto* open = static_cast<OpenFile*>(file);
    const uint64_t base = whence == SEEK_END   ? open->bytes->size()
                          : whence == SEEK_CUR ? open->position
                                               : 0;
    // Positions past the end are accepted: read_file then finds nothing available. Seeking also
    // clears the end-of-file mark, as fseek does.
    open->position = base + offset;
    open->at_end = false;
    return 0;
}

size_t read_file(void* file, void* buffer, size_t size, size_t count) {
    auto* open = static_cast<OpenFile*>(file);
    const uint64_t total = open->bytes->size();
    const uint64_t wanted = uint64_t(size) * count;
    const uint64_t available = open->position < total ? total - open->position : 0;
    // Clipped to the end because ByteSource::read throws on a range that runs past it.
    const uint64_t bytes = std::min(wanted, available);
    if (bytes > 0) {
        try {
            open->bytes->read(open->position, bytes, static_cast<uint8_t*>(buffer));
        } catch (const std::exception&) {
            // GDAL's callers see a short read; the error waits for ours, with its type.
            last_read_error = std::current_exception();
            // Position and end mark stay as they were, so a failed read does not pass for the end
            // of the file.
            return 0;
        }
    }
    open->position += bytes;
    open->at_end = bytes < wanted;
    // Counts whole items only. With size 4, count 10 and 38 bytes left, the position moves by 38,
    // at_end is set and the result is 9.
    return size == 0 ? 0 : size_t(bytes / size);
}

int end_of_file(void* file) {
    return static_cast<OpenFile*>(file)->at_end ? 1 : 0;
}

int close_file(void* file) {
    delete static_cast<OpenFile*>(file);
    return 0;
}

// No sidecar files (.aux.xml, .ovr, .msk) exist beside a registered source: GDAL need not ask.
char** no_siblings(void*, const char*) {
    // A list holding just its null terminator, which is an empty list. It comes from CPL's
    // allocator because GDAL frees it.
    return static_cast<char**>(CPLCalloc(1, sizeof(char*)));
}

void install_handler_once() {
    // The handler serves all registrations and stays installed when they go; what differs between
    // them is in the map.
    static std::once_flag installed;
    std::call_once(installed, [] {
        VSIFilesystemPluginCallbacksStruct* callbacks = VSIAllocFilesystemPluginCallbacksStruct();
        callbacks->stat = stat_file;
        callbacks->open = open_file;
        callbacks->tell = tell_file;
        callbacks->seek = seek_file;
        callbacks->read = read_file;
        callbacks->eof = end_of_file;
        callbacks->close = close_file;
        callbacks->sibling_files = no_siblings;
        // GDAL gathers small header reads into buffered reads of this size.
        callbacks->nBufferSize = kBufferSize;
        callbacks->nCacheSize = 16 * 1024 * 1024;
        VSIInstallPluginHandler(kPrefix, callbacks);
        VSIFreeFilesystemPluginCallbacksStruct(callbacks);
    });
}

}  // namespace

VsiRegistration::VsiRegistration(std::shared_ptr<const ByteSource> bytes, const std::string& name) {
    install_handler_once();
    std::lock_guard held(registry_lock);
    // Keeps the file name for GDAL to see: "dir/a.tif" gives "a.tif". Without a slash, npos + 1
    // wraps to 0 and the whole name is kept; a trailing slash leaves nothing, hence "object".
    const std::string leaf = name.substr(name.find_last_of('/') + 1);
    // The number keeps two live sources with the same name apart.
    path_ = kPrefix + std::to_string(next_id++) + "/" + (leaf.empty() ? "object" : leaf);
    registry.emplace(path_, with_remembered_reads(std::move(bytes), kBufferSize, kRememberedBytes));
}

VsiRegistration::~VsiRegistration() {
    std::lock_guard held(registry_lock);
    registry.erase(path_);
}

std::exception_ptr take_vsi_read_error() {
    // Empties the slot, so an old error is not reported again for a later failure.
    return std::exchange(last_read_error, nullptr);
}

}  // namespace gridmill::source
