// The OpenCL device on the real PoCL CPU device, without any platform, and with
// a program that fails to build. Every test case runs in its own process, so
// environment set at the start of a case is seen by the ICD loader and PoCL.
#include <gtest/gtest.h>

#include <QDir>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/ops/PixelOpenCL.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/ThreadWaits.h"

namespace {

// Records for every work item that ran the range it was enqueued in.
const char* RecordingKernel = R"CL(
kernel void record(global uint* offsets, global uint* sizes, global uint* locals, uint capacity)
{
    size_t id = get_global_id(0);
    if (id < capacity) {
        offsets[id] = (uint)get_global_offset(0);
        sizes[id] = (uint)get_global_size(0);
        locals[id] = (uint)get_local_size(0);
    }
}
)CL";

constexpr cl_uint NotRun = 0xffffffffu;

struct Slice {
    cl_uint offset;
    cl_uint size;
    cl_uint local;
    cl_uint items; // work items that ran with this offset
};

// A GPU job of its own that runs the recording kernel through RunIncrementalKernel.
class RecordingJob {
public:
    explicit RecordingJob(cl_uint capacity) : m_capacity(capacity)
    {
        m_guard = std::make_unique<PixelOpenCL::Guard>(PixelOpenCL::beginWork(m_context, m_program, m_device));
        if (!*m_guard)
            return;
        cl_int error = CL_SUCCESS;
        cl::Program program(m_context, std::string(RecordingKernel), false, &error);
        if (error != CL_SUCCESS || program.build(std::vector<cl::Device>{m_device}) != CL_SUCCESS)
            return;
        m_kernel = cl::Kernel(program, "record", &error);
        if (error != CL_SUCCESS)
            return;
        m_queue = cl::CommandQueue(m_context, m_device, 0, &error);
        if (error != CL_SUCCESS)
            return;
        const std::vector<cl_uint> unset(capacity, NotRun);
        for (cl::Buffer& buffer : m_buffers) {
            buffer = cl::Buffer(m_context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, capacity * sizeof(cl_uint),
                                const_cast<cl_uint*>(unset.data()), &error);
            if (error != CL_SUCCESS)
                return;
        }
        m_ready = m_kernel.setArg(0, m_buffers[0]) == CL_SUCCESS && m_kernel.setArg(1, m_buffers[1]) == CL_SUCCESS
            && m_kernel.setArg(2, m_buffers[2]) == CL_SUCCESS && m_kernel.setArg(3, capacity) == CL_SUCCESS;
    }

    ~RecordingJob()
    {
        if (m_queue())
            m_queue.finish();
    }

    bool ready() const { return m_ready; }
    cl::Context& context() { return m_context; }
    cl::CommandQueue& queue() { return m_queue; }
    cl::Kernel& kernel() { return m_kernel; }

    bool run(unsigned int sampleCount, const Vellora::RunStatus& status = Vellora::RunStatus())
    {
        return RunIncrementalKernel(m_queue, m_kernel, sampleCount, status);
    }

    // The ranges that ran, by offset; `beyond` counts items recorded at or past `limit`.
    std::vector<Slice> slices(cl_uint limit, cl_uint& beyond)
    {
        std::vector<cl_uint> values[3];
        for (int i = 0; i < 3; ++i) {
            values[i].resize(m_capacity);
            m_queue.enqueueReadBuffer(m_buffers[i], CL_TRUE, 0, m_capacity * sizeof(cl_uint), values[i].data());
        }
        std::map<cl_uint, Slice> byOffset;
        beyond = 0;
        for (cl_uint id = 0; id < m_capacity; ++id) {
            if (values[0][id] == NotRun)
                continue;
            if (id >= limit)
                ++beyond;
            Slice& slice = byOffset[values[0][id]];
            slice.offset = values[0][id];
            slice.size = values[1][id];
            slice.local = values[2][id];
            ++slice.items;
        }
        std::vector<Slice> result;
        for (const auto& entry : byOffset)
            result.push_back(entry.second);
        return result;
    }

private:
    cl_uint m_capacity;
    cl::Context m_context;
    cl::Program m_program;
    cl::Device m_device;
    std::unique_ptr<PixelOpenCL::Guard> m_guard;
    cl::Kernel m_kernel;
    cl::CommandQueue m_queue;
    cl::Buffer m_buffers[3];
    bool m_ready = false;
};

// Runs `function` on another thread; false when it has not finished in time
// (a lock that was never released). The process is then ended, since the stuck
// thread cannot be joined.
template <typename Function>
bool finishesOnOtherThread(Function function)
{
    auto done = std::async(std::launch::async, function);
    if (done.wait_for(std::chrono::milliseconds(VelloraTest::HangTimeoutMs)) == std::future_status::ready)
        return true;
    ADD_FAILURE() << "the OpenCL lock was still held";
    std::_Exit(1);
}

} // namespace

TEST(PixelOpenCLTest, ListsAndSelectsThePoclDevice)
{
    std::vector<PixelOpenCL::Platform> platforms(3);
    PixelOpenCL::queryDevices(platforms);
    ASSERT_FALSE(platforms.empty());
    ASSERT_FALSE(platforms[0].devices.isEmpty());
    EXPECT_FALSE(platforms[0].devices[0].isEmpty());

    // Off until a device is selected: an empty guard, the objects untouched.
    cl::Context context;
    cl::Program program;
    cl::Device device;
    EXPECT_FALSE(PixelOpenCL::beginWork(context, program, device));
    EXPECT_EQ(context(), nullptr);

    ASSERT_TRUE(PixelOpenCL::setDevice(0, 0));
    {
        const PixelOpenCL::Guard guard = PixelOpenCL::beginWork(context, program, device);
        ASSERT_TRUE(guard);
        EXPECT_EQ(QString::fromStdString(device.getInfo<CL_DEVICE_NAME>()), platforms[0].devices[0]);
        EXPECT_EQ(context.getInfo<CL_CONTEXT_DEVICES>().size(), 1u);
        for (const char* name : {"a6", "f6"}) {
            cl_int error = CL_SUCCESS;
            cl::Kernel kernel(program, name, &error);
            EXPECT_EQ(error, CL_SUCCESS) << name;
            EXPECT_EQ(kernel.getInfo<CL_KERNEL_NUM_ARGS>(), 6u) << name;
        }
    }

    // Selecting again rebuilds for the new choice; listing does not change it.
    ASSERT_TRUE(PixelOpenCL::setDevice(0, 0));
    PixelOpenCL::queryDevices(platforms);
    EXPECT_TRUE(PixelOpenCL::beginWork(context, program, device));

    PixelOpenCL::disable();
    EXPECT_FALSE(PixelOpenCL::beginWork(context, program, device));
}

TEST(PixelOpenCLTest, AFailedSelectionTurnsProcessingOff)
{
    std::vector<PixelOpenCL::Platform> platforms;
    PixelOpenCL::queryDevices(platforms);
    ASSERT_FALSE(platforms.empty());
    const unsigned int platformCount = unsigned(platforms.size());
    const unsigned int deviceCount = unsigned(platforms[0].devices.size());

    struct Case {
        unsigned int platform;
        unsigned int device;
    };
    for (const Case& bad : {Case{platformCount, 0}, Case{0, deviceCount}, Case{~0u, ~0u}}) {
        ASSERT_TRUE(PixelOpenCL::setDevice(0, 0));
        EXPECT_FALSE(PixelOpenCL::setDevice(bad.platform, bad.device)) << bad.platform << ", " << bad.device;
        cl::Context context;
        cl::Program program;
        cl::Device device;
        EXPECT_FALSE(PixelOpenCL::beginWork(context, program, device)) << bad.platform << ", " << bad.device;
    }
}

TEST(PixelOpenCLTest, NoPlatformMeansNoDeviceAndNoLockHeld)
{
    const QString empty = VelloraTest::temporaryRoot() + "/no-vendors";
    ASSERT_TRUE(QDir().mkpath(empty));
    ::setenv("OCL_ICD_VENDORS", empty.toLocal8Bit().constData(), 1);

    std::vector<PixelOpenCL::Platform> platforms(2);
    PixelOpenCL::queryDevices(platforms);
    EXPECT_TRUE(platforms.empty());
    EXPECT_FALSE(PixelOpenCL::setDevice(0, 0));

    cl::Context context;
    cl::Program program;
    cl::Device device;
    EXPECT_FALSE(PixelOpenCL::beginWork(context, program, device));
    EXPECT_EQ(context(), nullptr);
    EXPECT_EQ(program(), nullptr);
    EXPECT_EQ(device(), nullptr);
    // The empty guard left the lock free for everyone else.
    EXPECT_TRUE(finishesOnOtherThread([] { PixelOpenCL::disable(); }));
}

TEST(PixelOpenCLTest, AProgramThatFailsToBuildPrintsItsLogAndLeavesProcessingOff)
{
    // PoCL adds these options to every build: the kernels' qualifier becomes an unknown type.
    ::setenv("POCL_EXTRA_BUILD_FLAGS", "-Dkernel=vellora_broken_qualifier", 1);

    testing::internal::CaptureStdout();
    const bool selected = PixelOpenCL::setDevice(0, 0);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(selected);
    EXPECT_NE(output.find("OpenCL Build Log: \n"), std::string::npos) << output;
    EXPECT_NE(output.find("vellora_broken_qualifier"), std::string::npos) << output;

    cl::Context context;
    cl::Program program;
    cl::Device device;
    EXPECT_FALSE(PixelOpenCL::beginWork(context, program, device));
}

TEST(PixelOpenCLTest, GpuJobsAndDeviceChangesWaitForTheRunningJob)
{
    ASSERT_TRUE(PixelOpenCL::setDevice(0, 0));
    const std::vector<std::pair<const char*, std::function<void()>>> waiters = {
        {"beginWork",
         [] {
             cl::Context context;
             cl::Program program;
             cl::Device device;
             PixelOpenCL::beginWork(context, program, device);
         }},
        {"setDevice", [] { PixelOpenCL::setDevice(0, 0); }},
        {"queryDevices",
         [] {
             std::vector<PixelOpenCL::Platform> platforms;
             PixelOpenCL::queryDevices(platforms);
         }},
        {"disable", [] { PixelOpenCL::disable(); }},
    };
    for (const auto& waiter : waiters) {
        ASSERT_TRUE(PixelOpenCL::setDevice(0, 0));
        cl::Context context;
        cl::Program program;
        cl::Device device;
        PixelOpenCL::Guard guard = PixelOpenCL::beginWork(context, program, device);
        ASSERT_TRUE(guard);

        std::atomic<bool> released{false};
        bool sawReleased = false;
        std::promise<pid_t> otherThread;
        std::thread other([&] {
            otherThread.set_value(VelloraTest::CurrentThreadId());
            waiter.second();
            sawReleased = released.load();
        });
        // Let go only once the other thread waits for the lock.
        EXPECT_TRUE(VelloraTest::WaitUntilAsleep(otherThread.get_future().get())) << waiter.first;
        released = true;
        guard.reset();
        other.join();
        EXPECT_TRUE(sawReleased) << waiter.first << " did not wait for the job";
    }
}

TEST(PixelOpenCLTest, IncrementalKernelSlices)
{
    ASSERT_TRUE(PixelOpenCL::setDevice(0, 0));
    struct Case {
        unsigned int samples;
        cl_uint total; // work items: the pixel count rounded up past itself to a multiple of 32
        std::vector<Slice> slices; // local 0: chosen by the implementation
    };
    const std::vector<Case> cases = {
        {0, 32, {{0, 32, 0, 32}}},
        {3, 32, {{0, 32, 0, 32}}},
        {16352, 4096, {{0, 4096, 0, 4096}}},
        {16384, 4128, {{0, 4128, 0, 4128}}},
        {16352 * 4, 16384, {{0, 16384, 32, 16384}}},
        {16384 * 4, 16416, {{0, 16384, 32, 16384}, {16384, 32, 0, 32}}},
        {40000 * 4, 40032, {{0, 16384, 32, 16384}, {16384, 16384, 32, 16384}, {32768, 7264, 0, 7264}}},
    };
    for (const Case& c : cases) {
        RecordingJob job(c.total + 256);
        ASSERT_TRUE(job.ready());
        EXPECT_TRUE(job.run(c.samples)) << c.samples;
        cl_uint beyond = 0;
        const std::vector<Slice> slices = job.slices(c.total, beyond);
        EXPECT_EQ(beyond, 0u) << c.samples;
        ASSERT_EQ(slices.size(), c.slices.size()) << c.samples;
        for (std::size_t i = 0; i < slices.size(); ++i) {
            EXPECT_EQ(slices[i].offset, c.slices[i].offset) << c.samples << " slice " << i;
            EXPECT_EQ(slices[i].size, c.slices[i].size) << c.samples << " slice " << i;
            EXPECT_EQ(slices[i].items, c.slices[i].items) << c.samples << " slice " << i;
            if (c.slices[i].local != 0) {
                EXPECT_EQ(slices[i].local, c.slices[i].local) << c.samples << " slice " << i;
            }
        }
    }
}

TEST(PixelOpenCLTest, ACancelFromAnotherThreadStopsAfterTheRunningSlice)
{
    ASSERT_TRUE(PixelOpenCL::setDevice(0, 0));
    const cl_uint total = 40032; // 40000 pixels: three slices
    {
    RecordingJob job(total);
    ASSERT_TRUE(job.ready());

    // The first slice cannot start before the gate opens, and the test asks
    // to stop before it opens the gate: the stop arrives while that slice is
    // pending, however the threads are scheduled.
    cl_int error = CL_SUCCESS;
    cl::UserEvent gate(job.context(), &error);
    ASSERT_EQ(error, CL_SUCCESS);
    const std::vector<cl::Event> waitFor = {gate};
    ASSERT_EQ(job.queue().enqueueBarrierWithWaitList(&waitFor), CL_SUCCESS);

    Vellora::ThreadedOperationStatus word{0};
    std::promise<pid_t> runThread;
    bool finished = true;
    std::thread runner([&] {
        runThread.set_value(VelloraTest::CurrentThreadId());
        finished = job.run(40000 * 4, Vellora::RunStatus{&word});
    });
    // Once the run waits for its first slice.
    EXPECT_TRUE(VelloraTest::WaitUntilAsleep(runThread.get_future().get()));
    word = 1;
    gate.setStatus(CL_COMPLETE);
    runner.join();
    EXPECT_FALSE(finished);

    cl_uint beyond = 0;
    const std::vector<Slice> slices = job.slices(total, beyond);
    ASSERT_EQ(slices.size(), 1u);
    EXPECT_EQ(slices[0].offset, 0u);
    EXPECT_EQ(slices[0].items, 16384u);
    }

    // The word is read only after a slice: one already at 1 still lets the first run.
    {
        Vellora::ThreadedOperationStatus stopped{1};
        RecordingJob job(total);
        ASSERT_TRUE(job.ready());
        EXPECT_FALSE(job.run(40000 * 4, Vellora::RunStatus{&stopped}));
        cl_uint beyond = 0;
        const std::vector<Slice> slices = job.slices(total, beyond);
        ASSERT_EQ(slices.size(), 1u);
        EXPECT_EQ(slices[0].items, 16384u);
    }

    // A status word at 0 never stops a run.
    Vellora::ThreadedOperationStatus running{0};
    RecordingJob job(total);
    ASSERT_TRUE(job.ready());
    EXPECT_TRUE(job.run(40000 * 4, Vellora::RunStatus{&running}));
    cl_uint beyond = 0;
    EXPECT_EQ(job.slices(total, beyond).size(), 3u);
}

TEST(PixelOpenCLTest, AnEnqueueFailureIsPrintedAndEndsTheRun)
{
    ASSERT_TRUE(PixelOpenCL::setDevice(0, 0));
    cl::Context context;
    cl::Program program;
    cl::Device device;
    const PixelOpenCL::Guard guard = PixelOpenCL::beginWork(context, program, device);
    ASSERT_TRUE(guard);
    cl_int error = CL_SUCCESS;
    cl::Kernel kernel(program, "f6", &error); // its arguments are never set
    ASSERT_EQ(error, CL_SUCCESS);
    cl::CommandQueue queue(context, device, 0, &error);
    ASSERT_EQ(error, CL_SUCCESS);

    testing::internal::CaptureStdout();
    const bool finished = RunIncrementalKernel(queue, kernel, 400, Vellora::RunStatus());
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(finished);
    EXPECT_EQ(output, std::to_string(CL_INVALID_KERNEL_ARGS) + "\n");
}
