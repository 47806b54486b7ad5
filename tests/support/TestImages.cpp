/*
 * Makes test pictures: seeded noise computed sample by sample, and a photograph that an external
 * program writes to a temporary file for our PNG reader.
 */
#include "tests/support/TestImages.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>

#include <random>

#include "core/image/store/ResourceEngine.h"
#include "tests/support/TestEnvironment.h"

namespace VelloraTest {

Vellora::Image NoiseImage(unsigned int width, unsigned int height, std::uint32_t seed, NoiseOptions options)
{
    static const unsigned short Extremes[] = {0, 1, 128, 257, 32767, 32768, 65534, 65535};
    Vellora::Image image(width, height);
    std::mt19937 random(seed);
    const std::uint64_t samples = std::uint64_t(image.width) * image.height * 4;
    for (std::uint64_t i = 0; i < samples; ++i) {
        // One draw per sample serves both value and choices, so the options never shift the random
        // sequence.
        const std::uint32_t r = random();
        unsigned short value = (unsigned short)(r >> 16);
        // A draw of 24 has its low three bits clear and picks entry 3, which is 257.
        if (options.extremes && (r & 7) == 0)
            value = Extremes[(r >> 3) & 7];
        // The fourth sample of each pixel is alpha. For Mixed, remainder 0 gives 0, 1 gives 65535,
        // and 2 to 4 keep the value chosen above.
        if (i % 4 == 3) {
            if (options.alpha == NoiseOptions::Alpha::Opaque)
                value = 65535;
            else if (options.alpha == NoiseOptions::Alpha::Mixed && (r >> 4) % 5 < 2)
                value = (r >> 4) % 5 == 0 ? 0 : 65535;
        }
        image.data[i] = value;
    }
    return image;
}

Vellora::Image PhotoImage()
{
    Vellora::Image photo;
    const QString convert = QStandardPaths::findExecutable(QStringLiteral("convert"));
    if (convert.isEmpty())
        return photo;
    const QString path = QDir(temporaryRoot()).filePath(QStringLiteral("rose.png"));
    if (QProcess::execute(convert, {QStringLiteral("rose:"), path}) != 0 || !ResourceEngine::ImportPNG(path, photo))
        return Vellora::Image();
    return photo;
}

} // namespace VelloraTest
