#include "source/gdal_thread_pool.hpp"

#include <atomic>

#include <cpl_conv.h>
#include <unistd.h>

namespace gridmill::source {
namespace {

// The process that first let GDAL use its pool; a forked child still sees its parent's id.
std::atomic<pid_t> pool_owner{0};

}  // namespace

bool gdal_pool_usable() {
    const pid_t self = ::getpid();
    pid_t owner = 0;
    return pool_owner.compare_exchange_strong(owner, self) || owner == self;
}

GdalPoolGuard::GdalPoolGuard() {
    // Reading with GDAL_NUM_THREADS set starts the pool just as writing with NUM_THREADS does.
    const char* threads = CPLGetConfigOption("GDAL_NUM_THREADS", nullptr);
    if (threads != nullptr && !gdal_pool_usable()) {
        CPLSetThreadLocalConfigOption("GDAL_NUM_THREADS", "1");
        serial_ = true;
    }
}

GdalPoolGuard::~GdalPoolGuard() {
    if (serial_) {
        CPLSetThreadLocalConfigOption("GDAL_NUM_THREADS", nullptr);
    }
}

}  // namespace gridmill::source
