// The image libraries' calls that ReaderGate.h holds, each passed on to the
// library's own definition (the next one the dynamic linker finds).
#include "tests/support/ReaderGate.h"

#include "tests/support/EventWaiter.h"

#include <cstdio> // before jpeglib.h, which uses FILE

#include <dlfcn.h>

#include <isa-l/igzip_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace VelloraTest {

ReaderGate& ReaderGate::get()
{
    static ReaderGate gate;
    return gate;
}

// Leftover permits and entries of an earlier use are drained first, or a new call would pass at
// once or a wait would succeed too early. The kind is set last, so a reader that matches it finds
// the new count.
void ReaderGate::arm(Call call, int count)
{
    while (permits.tryAcquire()) {
    }
    while (entered.tryAcquire()) {
    }
    toHold = count;
    armed = call;
}

bool ReaderGate::waitEntered(int timeout)
{
    // Each held call adds one entry and each successful wait takes one, so two held calls need two
    // waits.
    return WaitServingEvents([this, timeout] { return entered.tryAcquire(1, timeout); });
}

void ReaderGate::release(int count)
{
    // Permits given before a call is held are kept, and that call then goes on without waiting.
    permits.release(count);
}

void ReaderGate::hold(Call call, void (*poll)(void*), void* context)
{
    // Calls of another kind pass straight through.
    if (armed.load() != call)
        return;
    for (int left = toHold.load();;) {
        if (left <= 0)
            return;
        // Claims one place atomically. With one place left and two threads, one swaps 1 for 0; the
        // other's exchange fails, reloads 0 into `left` and returns.
        if (toHold.compare_exchange_weak(left, left - 1))
            break;
    }
    entered.release();
    // No object in this frame needs destroying: `poll` may leave it by longjmp.
    for (int waited = 0; !permits.tryAcquire(1, 2); waited += 2) {
        // Runs about every 2 ms while held, so the reader's own callback can still act, for
        // example to cancel.
        if (poll)
            poll(context);
        // Lets the call go on after the timeout, with the flag set, instead of blocking its thread
        // forever.
        if (waited >= HangTimeoutMs) {
            timedOut = true;
            return;
        }
    }
}

} // namespace VelloraTest

namespace {

using VelloraTest::ReaderGate;

// The library's own definition of the function this program stands in for.
template <typename Function>
Function next(Function, const char* name)
{
    // The first parameter only supplies the type for the cast.
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

void monitorJPEG(void* context)
{
    auto* cinfo = static_cast<j_decompress_ptr>(context);
    // The progress manager is optional in libjpeg and may be null.
    if (cinfo->progress)
        cinfo->progress->progress_monitor(reinterpret_cast<j_common_ptr>(cinfo));
}

} // namespace

extern "C" {

JDIMENSION jpeg_read_scanlines(j_decompress_ptr cinfo, JSAMPARRAY scanlines, JDIMENSION maxLines)
{
    // Looked up once, on the first call.
    static const auto library = next(&jpeg_read_scanlines, "jpeg_read_scanlines");
    ReaderGate::get().hold(ReaderGate::JPEGRows, monitorJPEG, cinfo);
    // Reached only when hold() returns, so a call abandoned by longjmp is not noted as passed on.
    ReaderGate::get().passedOn(ReaderGate::JPEGRows);
    return library(cinfo, scanlines, maxLines);
}

void png_read_row(png_structrp png, png_bytep row, png_bytep displayRow)
{
    static const auto library = next(&png_read_row, "png_read_row");
    // No poll here: the row waits for a permit or the timeout.
    ReaderGate::get().hold(ReaderGate::PNGRow);
    ReaderGate::get().passedOn(ReaderGate::PNGRow);
    library(png, row, displayRow);
}

int isal_inflate(struct inflate_state* state)
{
    static const auto library = next(&isal_inflate, "isal_inflate");
    ReaderGate::get().hold(ReaderGate::Inflate);
    ReaderGate::get().passedOn(ReaderGate::Inflate);
    return library(state);
}

tmsize_t TIFFReadEncodedStrip(TIFF* tiff, uint32_t strip, void* buffer, tmsize_t size)
{
    static const auto library = next(&TIFFReadEncodedStrip, "TIFFReadEncodedStrip");
    ReaderGate::get().hold(ReaderGate::TIFFStrip);
    ReaderGate::get().passedOn(ReaderGate::TIFFStrip);
    return library(tiff, strip, buffer, size);
}

tmsize_t TIFFReadEncodedTile(TIFF* tiff, uint32_t tile, void* buffer, tmsize_t size)
{
    static const auto library = next(&TIFFReadEncodedTile, "TIFFReadEncodedTile");
    // Tiles are a kind apart from strips, so arming one leaves the other running.
    ReaderGate::get().hold(ReaderGate::TIFFTile);
    ReaderGate::get().passedOn(ReaderGate::TIFFTile);
    return library(tiff, tile, buffer, size);
}

} // extern "C"
