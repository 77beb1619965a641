// The device layer's backend selection, its CUDA probe and test hook, and the CPU backend's memory
// operations.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "gpu/backend_selection.hpp"
#include "gpu/cuda_probe.hpp"
#include "gpu/cuda_probe_hook.hpp"
#include "gpu/device.hpp"
#include "gpu/process_backend.hpp"

#if GRIDMILL_HAS_CUDA
#include "gpu/cuda_device_probe.hpp"
#endif

using namespace gridmill::gpu;

namespace {

TEST(DeviceSelection, ParsesTheAllowedValues) {
    // A null value stands for an unset variable and must act like the empty string and "auto".
    const struct {
        const char* value;
        DeviceRequest request;
    } cases[] = {{nullptr, DeviceRequest::automatic},
                 {"", DeviceRequest::automatic},
                 {"auto", DeviceRequest::automatic},
                 {"cpu", DeviceRequest::cpu},
                 {"cuda", DeviceRequest::cuda}};
    for (const auto& c : cases) {
        // The label replaces null with a text, because a null char pointer must not be streamed.
        EXPECT_EQ(parse_device_request(c.value), c.request) << (c.value ? c.value : "(unset)");
    }
}

TEST(DeviceSelection, RejectsOtherValuesNamingTheAllowedOnes) {
    // Matching is exact: another case, a trailing space or a number is refused, not trimmed or
    // folded.
    for (const char* value : {"gpu", "CPU", "cuda ", "0"}) {
        try {
            parse_device_request(value);
            // Reached only if nothing was thrown. ADD_FAILURE records the failure without leaving
            // the test, so the remaining values are still tried.
            ADD_FAILURE() << value << " was accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(
                std::string(error.what()),
                "GRIDMILL_DEVICE must be auto, cpu or cuda (got '" + std::string(value) + "')");
        }
    }
}

TEST(DeviceSelection, FollowsTheRequestAndTheProbe) {
    // The reason texts are arbitrary; the test only follows them from the probe to the selection.
    const CudaProbe usable{CudaState::usable, ""};
    const CudaProbe absent{CudaState::absent, "no CUDA-capable device is detected"};
    const CudaProbe unusable{CudaState::unusable, "no kernel image is available"};
    const struct {
        DeviceRequest request;
        CudaProbe probe;
        Backend backend;
        // Filled only when an automatic request meets an unusable device. An absent device also
        // leads to the CPU, but leaves this empty, as there is nothing to report.
        std::string fallback_reason;
    } cases[] = {
        {DeviceRequest::automatic, usable, Backend::cuda, ""},
        {DeviceRequest::automatic, absent, Backend::cpu, ""},
        {DeviceRequest::automatic, unusable, Backend::cpu, "no kernel image is available"},
        {DeviceRequest::cuda, usable, Backend::cuda, ""},
    };
    for (const auto& c : cases) {
        // The probe is passed as a callable, which leaves it to select_backend whether to run it
        // at all.
        const BackendSelection selection = select_backend(c.request, [&] { return c.probe; });
        EXPECT_EQ(selection.backend, c.backend) << c.probe.reason;
        EXPECT_EQ(selection.fallback_reason, c.fallback_reason);
    }
}

TEST(DeviceSelection, CudaRequestWithoutUsableDeviceRaisesTheProbesReason) {
    // An explicit request for CUDA never falls back: both states throw, even absent, which an
    // automatic request passes over in silence. The second probe gives "CUDA error: no kernel
    // image".
    for (const CudaProbe& probe : {CudaProbe{CudaState::absent, "no CUDA-capable device"},
                                   CudaProbe{CudaState::unusable, "no kernel image"}}) {
        try {
            select_backend(DeviceRequest::cuda, [&] { return probe; });
            ADD_FAILURE() << probe.reason << " was accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), "CUDA error: " + probe.reason);
        }
    }
}

TEST(DeviceSelection, CpuRequestNeverProbes) {
    bool probed = false;
    const BackendSelection selection = select_backend(DeviceRequest::cpu, [&] {
        // The probe records that it ran and claims a usable device, so a selection that consulted
        // it would be caught by the flag and perhaps by the backend too.
        probed = true;
        return CudaProbe{CudaState::usable, ""};
    });
    EXPECT_EQ(selection.backend, Backend::cpu);
    EXPECT_TRUE(selection.fallback_reason.empty());
    EXPECT_FALSE(probed);
    EXPECT_STREQ(backend_name(Backend::cpu), "cpu");
    EXPECT_STREQ(backend_name(Backend::cuda), "cuda");
}

TEST(DeviceSelection, ThisBuildsProbeGivesAReasonUnlessUsable) {
    // This runs the real probe, whose answer depends on the machine.
    const CudaProbe probe = probe_cuda();
#if GRIDMILL_HAS_CUDA
    // With CUDA built in, only the link between the two fields can be checked: the reason is empty
    // exactly when the state is usable.
    EXPECT_EQ(probe.state == CudaState::usable, probe.reason.empty()) << probe.reason;
#else
    EXPECT_EQ(probe.state, CudaState::absent);
    EXPECT_EQ(probe.reason, "this build has no CUDA support");
#endif
}

TEST(CudaProbeHook, InjectsAbsentOrUnusableWithTheirText) {
    // A null or empty value injects nothing, which differs from a malformed value, for which the
    // next test expects an exception.
    EXPECT_FALSE(injected_cuda_probe(nullptr).has_value());
    EXPECT_FALSE(injected_cuda_probe("").has_value());
    const struct {
        const char* value;
        CudaState state;
        const char* reason;
    } cases[] = {
        {"absent:no CUDA-capable device is detected", CudaState::absent,
         "no CUDA-capable device is detected"},
        {"unusable:no kernel image: sm_50", CudaState::unusable, "no kernel image: sm_50"},
    };
    // The second case has a colon inside its text: only the first one separates state from reason,
    // so "no kernel image: sm_50" must arrive whole.
    for (const auto& c : cases) {
        const std::optional<CudaProbe> injected = injected_cuda_probe(c.value);
        // ASSERT ends the test here, since the lines below dereference the optional.
        ASSERT_TRUE(injected.has_value()) << c.value;
        EXPECT_EQ(injected->state, c.state) << c.value;
        EXPECT_EQ(injected->reason, c.reason);
    }
}

TEST(CudaProbeHook, RejectsAnythingElseNamingTheForms) {
    // A usable device cannot be injected, with or without a colon. The two accepted states need a
    // non-empty text after the colon, and their spelling is exact, so a capital or a leading space
    // fails.
    for (const char* value : {"usable", "usable:", "unusable", "unusable:", "absent:", "Unusable:x",
                              " unusable:x", "1"}) {
        try {
            injected_cuda_probe(value);
            ADD_FAILURE() << value << " was accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()),
                      "GRIDMILL_TEST_CUDA_PROBE must be absent:<text> or unusable:<text> (got '" +
                          std::string(value) + "')");
        }
    }
}

#if GRIDMILL_HAS_CUDA
TEST(CudaDeviceQuery, TellsNoDeviceFromAnUnusableOne) {
    constexpr int kDriver = 13000;  // a driver version: a driver is installed
    const struct {
        cudaError_t status;
        // Matters when the query succeeds: two devices leave the question open, while none means
        // absent.
        int device_count;
        // Zero means that no driver was found. It alone separates the two
        // cudaErrorInsufficientDriver rows: 0 gives absent, 12020 gives unusable.
        int driver_version;
        std::optional<CudaState> state;  // none: devices for the probe kernel to try
    } cases[] = {
        {cudaSuccess, 2, kDriver, std::nullopt},
        {cudaSuccess, 0, kDriver, CudaState::absent},
        {cudaErrorNoDevice, 0, kDriver, CudaState::absent},
        {cudaErrorInsufficientDriver, 0, 0, CudaState::absent},  // no driver at all
        {cudaErrorStubLibrary, 0, 0, CudaState::absent},
        {cudaErrorInsufficientDriver, 0, 12020, CudaState::unusable},  // a driver, too old
        {cudaErrorDevicesUnavailable, 0, kDriver, CudaState::unusable},
        {cudaErrorSystemDriverMismatch, 0, kDriver, CudaState::unusable},
        {cudaErrorInitializationError, 0, kDriver, CudaState::unusable},
    };
    for (const auto& c : cases) {
        const std::optional<CudaProbe> answer =
            cuda_backend::classify_device_query(c.status, c.device_count, c.driver_version);
        const std::string name = cudaGetErrorName(c.status);
        // Both sides must agree before either optional is dereferenced, so a mismatch ends the
        // test.
        ASSERT_EQ(answer.has_value(), c.state.has_value()) << name;
        if (!answer) {
            continue;
        }
        EXPECT_EQ(answer->state, *c.state) << name;
        // A successful query that counts zero devices has no error text of its own, so the reason
        // expected is that of cudaErrorNoDevice.
        const cudaError_t reported = c.status == cudaSuccess ? cudaErrorNoDevice : c.status;
        EXPECT_EQ(answer->reason, cudaGetErrorString(reported)) << name;
    }
}

// The child of fork() makes its own selection (with what the hook injects there) and reports its
// own fallback once, whatever the parent had selected and reported.
TEST(ProcessSelection, AForkedChildSelectsAgain) {
    // The parent selects and takes its pending reason before the fork. The child therefore
    // inherits a finished selection with nothing to report, and whatever it reports must come from
    // a selection of its own.
    active_backend();
    take_unreported_fallback_reason();
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // Both variables have to be set before active_backend is called, because that call makes
        // the selection. The final 1 overwrites values inherited from the parent.
        setenv("GRIDMILL_DEVICE", "auto", 1);
        setenv("GRIDMILL_TEST_CUDA_PROBE", "unusable:injected in the child", 1);
        // The operands run from left to right: select, take the reason, then take again and find
        // it empty because the first call used it up.
        const bool selected_again = active_backend() == Backend::cpu &&
                                    take_unreported_fallback_reason() == "injected in the child" &&
                                    take_unreported_fallback_reason().empty();
        // The child hands its result back as an exit code. _exit keeps it from returning into the
        // test runner, running the parent's exit handlers or flushing copied output buffers.
        _exit(selected_again ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit code is meaningful only after a normal exit; a child killed by a signal fails here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The child's reason lived in its own copy of memory, so the parent still has nothing to
    // report.
    EXPECT_TRUE(take_unreported_fallback_reason().empty());
}
#endif

class CpuDevice : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running. The tests below read and compare
        // device pointers as host memory, which holds only for the CPU backend.
        if (active_backend() != Backend::cpu) {
            GTEST_SKIP() << "checks the CPU backend's host memory";
        }
    }
};

TEST_F(CpuDevice, MappedMemoryIsAlignedHostMemoryAtItsOwnDeviceAddress) {
    // None of the sizes is a multiple of 64, so alignment has to come from the allocator and not
    // from the request; the last is 4100 bytes.
    for (std::size_t bytes : {std::size_t{1}, std::size_t{100}, std::size_t{4096 + 4}}) {
        MappedBuffer buffer = allocate_mapped(bytes, /*write_combined=*/true);
        ASSERT_NE(buffer.host, nullptr);
        EXPECT_EQ(buffer.device, buffer.host);
        EXPECT_EQ(buffer.bytes, bytes);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.host) % 64, 0u);
        std::memset(buffer.host, 0xAB, bytes);  // the whole size is writable
        // Releasing also clears the caller's struct, which is what makes the second release below
        // harmless.
        release_mapped(buffer);
        EXPECT_EQ(buffer.host, nullptr);
        EXPECT_EQ(buffer.bytes, 0u);
        release_mapped(buffer);  // releasing an empty buffer does nothing
    }
    // A request for zero bytes gives an empty buffer, not an exception.
    MappedBuffer empty = allocate_mapped(0, false);
    EXPECT_EQ(empty.host, nullptr);
}

TEST_F(CpuDevice, UploadCopiesIntoDeviceMemory) {
    const std::vector<int32_t> source = {1, -2, 3, 1 << 30};
    void* device = allocate_device(source.size() * sizeof(int32_t));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(device) % 64, 0u);
    // The destination comes first and the size is in bytes, not elements: four int32_t make 16.
    upload(device, source.data(), source.size() * sizeof(int32_t));
    // Comparing directly is possible because device memory is ordinary host memory on this
    // backend.
    EXPECT_EQ(std::memcmp(device, source.data(), source.size() * sizeof(int32_t)), 0);
    release_device(device);
    // Releasing null must be accepted; the test passes if the call returns.
    release_device(nullptr);
}

TEST_F(CpuDevice, StreamsAreImmediateAndMemoryIsReported) {
    Stream stream = create_stream();
    EXPECT_EQ(stream.backend, Backend::cpu);
    // No work has been queued, so this only has to return.
    synchronize(stream);
    destroy_stream(stream);
    // Destroying the stream resets the caller's handle, so no stale one is left behind.
    EXPECT_EQ(stream.handle, nullptr);
    EXPECT_GT(free_device_memory(), 0u);
}

TEST_F(CpuDevice, ImpossibleAllocationRaisesBadAlloc) {
    // 2^62 bytes is more than a process can address, so the request has to fail, and by exception,
    // not by a null pointer.
    EXPECT_THROW(allocate_device(std::size_t{1} << 62), std::bad_alloc);
    // The largest size_t tests the arithmetic as well: rounded up to a multiple of 64 it would
    // wrap to 0 and could pass for a tiny request.
    EXPECT_THROW(allocate_mapped(~std::size_t{0}, false), std::bad_alloc);
}

}  // namespace
