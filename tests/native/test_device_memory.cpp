// The owning device buffers on the CPU backend: growth, moves and uploads. Under ASan a double
// release or a leak of a moved-from buffer fails the run.

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <utility>
#include <vector>

#include "gpu/device.hpp"
#include "gpu/device_memory.hpp"

using namespace gridmill::gpu;

namespace {

class CpuDeviceMemory : public ::testing::Test {
  protected:
    // A skip raised in SetUp also keeps the test body from running, so no test below dereferences
    // a device pointer on another backend.
    void SetUp() override {
        if (active_backend() != Backend::cpu) {
            GTEST_SKIP() << "reads device memory from the host, as only the CPU backend allows";
        }
    }
};

TEST_F(CpuDeviceMemory, ReserveGrowsOnlyWhenAskedForMore) {
    MappedMemory memory;
    EXPECT_EQ(memory.host<float>(), nullptr);
    reserve_mapped(memory, 256);
    ASSERT_NE(memory.host<float>(), nullptr);
    // On this backend the host and device views are one address, which lets the tests read a
    // device buffer directly.
    EXPECT_EQ(memory.host<void>(), memory.device<void>());
    void* first = memory.host<void>();
    // 100 bytes fit in the 256 already held, so both the address and the recorded size must stay
    // as they were.
    reserve_mapped(memory, 100);
    EXPECT_EQ(memory.host<void>(), first);
    EXPECT_EQ(memory.bytes(), 256u);
    reserve_mapped(memory, 4096);
    EXPECT_GE(memory.bytes(), 4096u);
    // The whole new buffer is usable.
    memory.host<uint8_t>()[4095] = 7;
    EXPECT_EQ(uint64_t(reinterpret_cast<uintptr_t>(memory.host<void>()) % 64), 0u);
}

TEST_F(CpuDeviceMemory, MovesHandOverOwnership) {
    MappedMemory a(128);
    // The raw address is noted before the move, since afterwards only a comparison of addresses
    // shows that the buffer was handed over rather than copied.
    void* held = a.host<void>();
    MappedMemory b(std::move(a));
    EXPECT_EQ(a.host<void>(), nullptr);
    EXPECT_EQ(b.host<void>(), held);
    MappedMemory c(64);
    c = std::move(b);  // c's own buffer is released
    EXPECT_EQ(c.host<void>(), held);
    EXPECT_EQ(b.bytes(), 0u);

    DeviceMemory d(32);
    DeviceMemory e;
    e = std::move(d);
    EXPECT_EQ(d.pointer, nullptr);
    EXPECT_NE(e.pointer, nullptr);
}

TEST_F(CpuDeviceMemory, UploadCopyHoldsTheBytes) {
    std::vector<int32_t> values(1000);
    std::iota(values.begin(), values.end(), -500);
    const DeviceMemory copy = upload_copy(values.data(), values.size() * sizeof(int32_t));
    ASSERT_NE(copy.pointer, nullptr);
    // The size was given in bytes, 4000 here, while arithmetic on the typed pointer counts
    // elements, so the end lies 1000 values on.
    EXPECT_EQ(std::vector<int32_t>(copy.as<int32_t>(), copy.as<int32_t>() + values.size()), values);
    // An empty upload yields no buffer at all.
    EXPECT_EQ(upload_copy(nullptr, 0).pointer, nullptr);
}

}  // namespace
