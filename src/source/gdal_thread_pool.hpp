#pragma once
// GDAL's worker pool (multi-threaded encoding with NUM_THREADS, decoding with GDAL_NUM_THREADS) is
// started once per process and its threads do not survive fork(): a child that inherited a
// started pool would wait for ever on its first job. These helpers keep GDAL off an inherited pool.

namespace gridmill::source {

// True when GDAL's pool may be used in this process: no pool has been started, or this process
// started it. The first true answer records this process as the pool's owner.
bool gdal_pool_usable();

// While alive, GDAL work on this thread stays off GDAL's pool when that pool was inherited through
// fork() (GDAL_NUM_THREADS reads as 1 here); otherwise it changes nothing.
struct GdalPoolGuard {
    GdalPoolGuard();
    ~GdalPoolGuard();
    GdalPoolGuard(const GdalPoolGuard&) = delete;
    GdalPoolGuard& operator=(const GdalPoolGuard&) = delete;

  private:
    bool serial_ = false;
};

}  // namespace gridmill::source
