/*
 * Unpacks the zlib-compressed OpenCL kernel sources, builds them for one chosen device and lends
 * the resulting context, program and device to jobs. Nothing is handed out until setDevice has
 * succeeded. Listing devices, selecting one, disabling and borrowing all wait for the same mutex,
 * so none of them runs while another thread's job still holds its guard. A job then passes its
 * kernel to RunIncrementalKernel, which touches none of the shared state and relies on the
 * caller's guard.
 */
#include "core/ops/PixelOpenCL.h"

#include <QMutexLocker>

#include <iostream>
#include <string>

#include <zlib.h>

#include "core/ops/EmbeddedKernelSources_p.h"

namespace {

// Must stay a multiple of GroupWorkItems, or full slices could not be enqueued with that local
// size; 16384 / 32 gives 512 groups.
constexpr unsigned int SliceWorkItems = 16384;
constexpr unsigned int GroupWorkItems = 32;

// The guard type needs some deleter even when empty; unique_ptr does not call it for a null
// pointer.
void noRelease(void*) {}

// A text that cannot be inflated stays empty; the program is then not created.
std::vector<std::string> inflateProgramTexts()
{
    std::vector<std::string> texts(Vellora::EmbeddedKernelSourceCount);
    for (unsigned int i = 0; i < Vellora::EmbeddedKernelSourceCount; ++i) {
        const Vellora::EmbeddedKernelSource& source = Vellora::EmbeddedKernelSources[i];
        std::string text(source.size, '\0');
        // In: the room in the buffer. Out: the bytes really written, so the comparison below also
        // rejects a text shorter than declared.
        uLongf size = source.size;
        if (uncompress(reinterpret_cast<Bytef*>(text.data()), &size, source.compressed, source.compressedSize) == Z_OK
            && size == source.size)
            texts[i] = std::move(text);
    }
    return texts;
}

} // namespace

PixelOpenCL::PixelOpenCL() = default;

PixelOpenCL::~PixelOpenCL() = default;

PixelOpenCL& PixelOpenCL::instance()
{
    static PixelOpenCL openCL;
    return openCL;
}

PixelOpenCL::Guard PixelOpenCL::beginWork(cl::Context& context, cl::Program& program, cl::Device& device)
{
    PixelOpenCL& self = instance();
    // Locked by hand because the lock must outlive this function. The mutex is not recursive: a
    // thread that still holds a guard would block itself here.
    self.mutex.lock();
    if (!self.enabled) {
        self.mutex.unlock();
        return Guard(nullptr, &noRelease);
    }
    context = self.context;
    program = self.program;
    device = self.device;
    // The pointer only makes the guard non-empty; endWork ignores it and unlocks the one instance.
    return Guard(&self, &PixelOpenCL::endWork);
}

void PixelOpenCL::endWork(void*)
{
    instance().mutex.unlock();
}

void PixelOpenCL::disable()
{
    PixelOpenCL& self = instance();
    QMutexLocker locker(&self.mutex);
    self.disableWhileHaveLock();
}

void PixelOpenCL::disableWhileHaveLock()
{
    enabled = false;
    // Assigning empty wrappers drops only the references held here; OpenCL objects are reference
    // counted, so copies held elsewhere stay valid.
    program = cl::Program();
    context = cl::Context();
    device = cl::Device();
}

void PixelOpenCL::queryDevices(std::vector<Platform>& platforms)
{
    platforms.clear();
    PixelOpenCL& self = instance();
    QMutexLocker locker(&self.mutex);

    std::vector<cl::Platform> found;
    if (cl::Platform::get(&found) != CL_SUCCESS)
        return;
    for (cl::Platform& platform : found) {
        Platform entry;
        std::vector<cl::Device> devices;
        // A platform whose devices cannot be listed keeps its place, so that
        // the indices of the platforms after it stay right.
        if (platform.getDevices(CL_DEVICE_TYPE_ALL, &devices) == CL_SUCCESS) {
            for (const cl::Device& device : devices)
                entry.devices << QString::fromStdString(device.getInfo<CL_DEVICE_NAME>());
        }
        platforms.push_back(entry);
    }
}

bool PixelOpenCL::setDevice(unsigned int platformIndex, unsigned int deviceIndex)
{
    PixelOpenCL& self = instance();
    QMutexLocker locker(&self.mutex);
    // A failed selection always leaves GPU processing off, whatever was on before.
    if (!self.setDeviceWhileHaveLock(platformIndex, deviceIndex)) {
        // The selection writes device, context and program one by one, so a failure halfway would
        // leave a mixed set; this clears it.
        self.disableWhileHaveLock();
        return false;
    }
    self.enabled = true;
    return true;
}

bool PixelOpenCL::setDeviceWhileHaveLock(unsigned int platformIndex, unsigned int deviceIndex)
{
    std::vector<cl::Platform> platforms;
    // The indices are checked against a fresh enumeration, since the platforms may have changed
    // after queryDevices filled its list.
    if (cl::Platform::get(&platforms) != CL_SUCCESS || platformIndex >= platforms.size())
        return false;

    std::vector<cl::Device> devices;
    if (platforms[platformIndex].getDevices(CL_DEVICE_TYPE_ALL, &devices) != CL_SUCCESS
        || deviceIndex >= devices.size())
        return false;
    device = devices[deviceIndex];

    cl_int error = CL_SUCCESS;
    context = cl::Context(device, nullptr, nullptr, nullptr, &error);
    if (error != CL_SUCCESS)
        return false;

    const std::vector<std::string> texts = inflateProgramTexts();
    for (const std::string& text : texts) {
        if (text.empty())
            return false;
    }
    // The texts together form the source of a single program, so they are compiled as one unit.
    program = cl::Program(context, texts, &error);
    if (error != CL_SUCCESS)
        return false;

    // The result is kept until the log has been printed, so compiler messages appear for failed
    // builds too.
    const cl_int buildError = program.build(std::vector<cl::Device>{device}, "-cl-mad-enable", nullptr, nullptr);
    cl_int logError = CL_SUCCESS;
    const std::string log = program.getBuildInfo<CL_PROGRAM_BUILD_LOG>(device, &logError);
    if (logError == CL_SUCCESS && !log.empty())
        std::cout << "OpenCL Build Log: " << std::endl << log << std::endl;
    return buildError == CL_SUCCESS;
}

bool RunIncrementalKernel(cl::CommandQueue& queue, cl::Kernel& kernel, unsigned int sampleCount,
                          Vellora::RunStatus const& status)
{
    const unsigned int pixels = sampleCount >> 2;
    // Always past the last pixel by 1 to 32 items, a whole number of groups.
    const unsigned int total = (pixels & ~(GroupWorkItems - 1)) + GroupWorkItems;
    // For 1,000,000 pixels the total is 1,000,032: 61 full slices cover 999,424 items and the
    // remainder is 608, or 19 groups.
    const unsigned int fullSlices = total / SliceWorkItems;
    const unsigned int remainder = total % SliceWorkItems;

    auto runSlice = [&](unsigned int offset, unsigned int size, const cl::NDRange& local) {
        cl::Event event;
        cl_int error = queue.enqueueNDRangeKernel(kernel, cl::NDRange(offset), cl::NDRange(size), local, nullptr,
                                                  &event);
        // Waiting here keeps at most one slice of this call in the queue.
        if (error == CL_SUCCESS)
            error = event.wait();
        if (error != CL_SUCCESS) {
            std::cout << error << std::endl;
            return false;
        }
        // Read only between slices: a cancel takes effect after at most one slice.
        return !status.isCancelled();
    };

    for (unsigned int slice = 0; slice < fullSlices; ++slice) {
        if (!runSlice(slice * SliceWorkItems, SliceWorkItems, cl::NDRange(GroupWorkItems)))
            return false;
    }
    if (remainder == 0)
        return true;
    // The runtime picks the group size for the rest. A cancel seen after this last slice still
    // gives false.
    return runSlice(fullSlices * SliceWorkItems, remainder, cl::NullRange);
}
