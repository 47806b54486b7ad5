#pragma once
// The one OpenCL device of the process on which image operations run, with its
// context and compiled program. GPU jobs borrow them under one process-wide
// lock held from beginWork until the returned guard is destroyed, so jobs of
// all threads run one after another and the device cannot change under a job.
#include <CL/opencl.hpp>

#include <QMetaType>
#include <QMutex>
#include <QStringList>

#include <memory>
#include <vector>

#include "core/VelloraExport.h"
#include "core/image/RunStatus.h"

class VELLORA_EXPORT PixelOpenCL {
public:
    // One entry per OpenCL platform, in the order OpenCL reports them; the
    // names of all its devices. Indices into this list are what setDevice takes.
    struct Platform {
        QStringList devices;
    };

    // Holds the OpenCL lock while not empty; an empty guard means no GPU work
    // is possible. Destroy it on the thread that called beginWork.
    using Guard = std::unique_ptr<void, void (*)(void*)>;

    static PixelOpenCL& instance();

    // Takes the lock. When a device is selected, hands out the context, program
    // and device and returns a guard that keeps the lock; otherwise unlocks and
    // returns an empty guard, leaving the three objects untouched.
    static Guard beginWork(cl::Context& context, cl::Program& program, cl::Device& device);
    // The guard's release function.
    static void endWork(void*);

    static void disable();
    // For a caller that already holds the lock.
    void disableWhileHaveLock();

    static void queryDevices(std::vector<Platform>& platforms);
    // Selects a device and builds the program for it. False leaves GPU processing off.
    static bool setDevice(unsigned int platformIndex, unsigned int deviceIndex);

    PixelOpenCL(const PixelOpenCL&) = delete;
    PixelOpenCL& operator=(const PixelOpenCL&) = delete;
    ~PixelOpenCL();

private:
    PixelOpenCL();
    bool setDeviceWhileHaveLock(unsigned int platformIndex, unsigned int deviceIndex);

    QMutex mutex;
    bool enabled = false;
    cl::Context context;
    cl::Program program;
    cl::Device device;
};

// Runs a one-dimensional per-pixel kernel, whose arguments are already set, over
// an image of `sampleCount` 16-bit samples (four a pixel) in slices of 16384 work
// items, waiting for each slice. The work-item count is rounded up past the pixel
// count to a multiple of 32, so kernels must ignore ids beyond the last pixel.
// False when a slice fails to enqueue or `status` asks to stop after a slice.
VELLORA_EXPORT bool RunIncrementalKernel(cl::CommandQueue& queue, cl::Kernel& kernel, unsigned int sampleCount,
                                         Vellora::RunStatus const& status);

// Drains a job's queue when it goes out of scope: whatever way the job returns,
// no transfer enqueued on it still reads or writes the caller's memory.
class QueueDrain {
public:
    explicit QueueDrain(cl::CommandQueue& queue) : m_queue(queue) {}
    ~QueueDrain() { m_queue.finish(); }
    QueueDrain(const QueueDrain&) = delete;
    QueueDrain& operator=(const QueueDrain&) = delete;

private:
    cl::CommandQueue& m_queue;
};

// A node may leave a device copy of an image output in a field value (an output
// named "opencl_" followed by the image output's name), for the render worker's rescale.
Q_DECLARE_METATYPE(cl::Buffer)
