// The device layer's backend selection and the CPU backend's memory operations.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "gpu/backend_selection.hpp"
#include "gpu/device.hpp"

using namespace gridmill::gpu;

namespace {

TEST(DeviceSelection, ParsesTheAllowedValues) {
    const struct {
        const char* value;
        DeviceRequest request;
    } cases[] = {{nullptr, DeviceRequest::automatic},
                 {"", DeviceRequest::automatic},
                 {"auto", DeviceRequest::automatic},
                 {"cpu", DeviceRequest::cpu},
                 {"cuda", DeviceRequest::cuda}};
    for (const auto& c : cases) {
        EXPECT_EQ(parse_device_request(c.value), c.request) << (c.value ? c.value : "(unset)");
    }
}

TEST(DeviceSelection, RejectsOtherValuesNamingTheAllowedOnes) {
    for (const char* value : {"gpu", "CPU", "cuda ", "0"}) {
        try {
            parse_device_request(value);
            ADD_FAILURE() << value << " was accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(
                std::string(error.what()),
                "GRIDMILL_DEVICE must be auto, cpu or cuda (got '" + std::string(value) + "')");
        }
    }
}

TEST(DeviceSelection, CpuIsAlwaysAvailable) {
    EXPECT_EQ(select_backend(DeviceRequest::cpu), Backend::cpu);
    EXPECT_STREQ(backend_name(Backend::cpu), "cpu");
    EXPECT_STREQ(backend_name(Backend::cuda), "cuda");
}

TEST(DeviceSelection, CudaRequestFailsWithTheCudaErrorConventionOrGivesCuda) {
#if GRIDMILL_HAS_CUDA
    // With a usable device, cuda and auto both give CUDA; without one, auto falls back to the CPU
    // and cuda reports the runtime's reason.
    try {
        EXPECT_EQ(select_backend(DeviceRequest::cuda), Backend::cuda);
        EXPECT_EQ(select_backend(DeviceRequest::automatic), Backend::cuda);
    } catch (const std::runtime_error& error) {
        const std::string message = error.what();
        EXPECT_TRUE(message.starts_with("CUDA error: ")) << message;
        EXPECT_GT(message.size(), std::string("CUDA error: ").size());
        EXPECT_EQ(select_backend(DeviceRequest::automatic), Backend::cpu);
    }
#else
    EXPECT_THROW(
        {
            try {
                select_backend(DeviceRequest::cuda);
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "CUDA error: this build has no CUDA support");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_EQ(select_backend(DeviceRequest::automatic), Backend::cpu);
#endif
}

class CpuDevice : public ::testing::Test {
  protected:
    void SetUp() override {
        if (active_backend() != Backend::cpu) {
            GTEST_SKIP() << "checks the CPU backend's host memory";
        }
    }
};

TEST_F(CpuDevice, MappedMemoryIsAlignedHostMemoryAtItsOwnDeviceAddress) {
    for (std::size_t bytes : {std::size_t{1}, std::size_t{100}, std::size_t{4096 + 4}}) {
        MappedBuffer buffer = allocate_mapped(bytes, /*write_combined=*/true);
        ASSERT_NE(buffer.host, nullptr);
        EXPECT_EQ(buffer.device, buffer.host);
        EXPECT_EQ(buffer.bytes, bytes);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.host) % 64, 0u);
        std::memset(buffer.host, 0xAB, bytes);  // the whole size is writable
        release_mapped(buffer);
        EXPECT_EQ(buffer.host, nullptr);
        EXPECT_EQ(buffer.bytes, 0u);
        release_mapped(buffer);  // releasing an empty buffer does nothing
    }
    MappedBuffer empty = allocate_mapped(0, false);
    EXPECT_EQ(empty.host, nullptr);
}

TEST_F(CpuDevice, UploadCopiesIntoDeviceMemory) {
    const std::vector<int32_t> source = {1, -2, 3, 1 << 30};
    void* device = allocate_device(source.size() * sizeof(int32_t));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(device) % 64, 0u);
    upload(device, source.data(), source.size() * sizeof(int32_t));
    EXPECT_EQ(std::memcmp(device, source.data(), source.size() * sizeof(int32_t)), 0);
    release_device(device);
    release_device(nullptr);
}

TEST_F(CpuDevice, StreamsAreImmediateAndMemoryIsReported) {
    Stream stream = create_stream();
    EXPECT_EQ(stream.backend, Backend::cpu);
    synchronize(stream);
    destroy_stream(stream);
    EXPECT_EQ(stream.handle, nullptr);
    EXPECT_GT(free_device_memory(), 0u);
}

TEST_F(CpuDevice, ImpossibleAllocationRaisesBadAlloc) {
    EXPECT_THROW(allocate_device(std::size_t{1} << 62), std::bad_alloc);
    EXPECT_THROW(allocate_mapped(~std::size_t{0}, false), std::bad_alloc);
}

}  // namespace
