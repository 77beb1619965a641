/*
 * Runs GDALAllRegister through a once_flag shared by all callers in the process.
 */
#include "source/gdal_drivers.hpp"

#include <mutex>

#include <gdal.h>

namespace gridmill::source {

void register_gdal_drivers() {
    static std::once_flag registered;
    std::call_once(registered, GDALAllRegister);
}

}  // namespace gridmill::source
