// Creation and release of a worker's GpuWorkspace on the CPU backend.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <unistd.h>
#include <cstdint>
#include <fstream>
#include <new>

#include "gpu/device.hpp"
#include "gpu/gpu_workspace.hpp"

using namespace gridmill::gpu;

namespace {

class CpuWorkspace : public ::testing::Test {
  protected:
    void SetUp() override {
        if (active_backend() != Backend::cpu) {
            GTEST_SKIP() << "reads device memory from the host, as only the CPU backend allows";
        }
    }
};

void expect_empty(const GpuWorkspace& workspace) {
    EXPECT_EQ(workspace.input.host, nullptr);
    EXPECT_EQ(workspace.output.host, nullptr);
    EXPECT_EQ(workspace.output_host, nullptr);
    EXPECT_EQ(workspace.output_device, nullptr);
    EXPECT_EQ(workspace.band_table, nullptr);
    EXPECT_TRUE(workspace.band_host.empty());
    EXPECT_TRUE(workspace.band_device.empty());
    EXPECT_EQ(workspace.stream.handle, nullptr);
}

TEST_F(CpuWorkspace, SlicesStartOn64ByteBoundariesAndAreZeroed) {
    // 13 floats per slice: unpadded, slice k would start 52 × k bytes in.
    for (int32_t band_count : {1, 3, 5}) {
        SCOPED_TRACE(band_count);
        constexpr uint64_t slice_bytes = 13 * sizeof(float);
        GpuWorkspace workspace;
        create_gpu_workspace(workspace, slice_bytes, band_count);
        ASSERT_EQ(workspace.band_host.size(), static_cast<std::size_t>(band_count));
        ASSERT_EQ(workspace.band_device.size(), static_cast<std::size_t>(band_count));
        for (int32_t k = 0; k < band_count; ++k) {
            const float* slice = workspace.band_host[k];
            EXPECT_EQ(reinterpret_cast<uintptr_t>(slice) % 64, 0u);
            EXPECT_EQ(workspace.band_device[k], slice);  // CPU: device address == host address
            EXPECT_EQ(workspace.band_table[k], workspace.band_device[k]);
            if (k > 0) {
                EXPECT_GE(slice, workspace.band_host[k - 1] + 13);  // slices do not overlap
            }
            for (int i = 0; i < 13; ++i) {
                EXPECT_EQ(slice[i], 0.0f);
            }
        }
        EXPECT_NE(workspace.output_host, nullptr);
        EXPECT_EQ(workspace.output_device, workspace.output_host);
        EXPECT_GE(workspace.output.bytes, slice_bytes);
        EXPECT_EQ(workspace.stream.backend, Backend::cpu);
        workspace.output_host[12] = 1.0f;  // the whole result slice is writable
        release_gpu_workspace(workspace);
        expect_empty(workspace);
        release_gpu_workspace(workspace);  // a second release does nothing
    }
}

TEST_F(CpuWorkspace, OutputSlicesStartOn64ByteBoundaries) {
    constexpr uint64_t slice_bytes = 13 * sizeof(float);
    GpuWorkspace workspace;
    create_gpu_workspace(workspace, slice_bytes, 2, 3);
    EXPECT_EQ(workspace.output_count, 3);
    EXPECT_EQ(workspace.output_stride * sizeof(float) % 64, 0u);
    EXPECT_GE(workspace.output_stride, 13u);
    EXPECT_GE(workspace.output.bytes, 3 * workspace.output_stride * sizeof(float));
    workspace.output_host[2 * workspace.output_stride + 12] = 1.0f;  // the last slice is writable
    release_gpu_workspace(workspace);
    expect_empty(workspace);
}

uint64_t address_space_bytes() {
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0;
    statm >> pages;
    return pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// The address-space limit lets the input slices be allocated and refuses the result buffer, so
// creation fails after its first step; the slices must then be released (they can be had again).
TEST_F(CpuWorkspace, FailedCreationReleasesWhatItMade) {
    constexpr uint64_t slice_bytes = uint64_t{16} << 20;
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    rlimit limited = saved;
    limited.rlim_cur = address_space_bytes() + 2 * slice_bytes + slice_bytes / 2;
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);

    GpuWorkspace workspace;
    EXPECT_THROW(create_gpu_workspace(workspace, slice_bytes, 2), std::bad_alloc);
    expect_empty(workspace);
    MappedBuffer again{};
    EXPECT_NO_THROW(again = allocate_mapped(2 * slice_bytes, true));
    release_mapped(again);

    ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);
}

}  // namespace
