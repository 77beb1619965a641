#pragma once
// GDAL's drivers, registered once per process. GDALAllRegister rewrites the driver manager's state
// without a lock, so executions that start on several threads at once must not each call it.

namespace gridmill::source {

// Registers GDAL's drivers at the first call; later calls, from any thread, wait until that one
// has finished and do nothing more.
void register_gdal_drivers();

}  // namespace gridmill::source
