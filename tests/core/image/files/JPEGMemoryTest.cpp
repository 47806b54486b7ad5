// libjpeg keeps its own memory: the core library defines none of libjpeg's
// functions, so every other user of libjpeg in a process that links it (Qt's
// JPEG image plug-in, libtiff, LibRaw) is bound to libjpeg's own, and what
// they decode leaves no pixel mapping behind.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <fstream>
#include <string>

#include "core/image/Image.h"
#include "core/image/store/ResourceEngine.h"
#include "tests/support/TestInChild.h"
#include "tests/support/TestEnvironment.h"

namespace {

const char* const ChildVariable = "VELLORA_JPEG_MEMORY_CHILD";

// The process's mappings advised for transparent huge pages ("hg" among their
// flags): how pixel memory of a picture's size is mapped where the system
// offers huge pages (none are advised where it does not).
int hugePageMappings()
{
    std::ifstream smaps("/proc/self/smaps");
    int count = 0;
    for (std::string line; std::getline(smaps, line);) {
        if (line.rfind("VmFlags:", 0) == 0 && (line + " ").find(" hg ") != std::string::npos)
            ++count;
    }
    return count;
}

} // namespace

// The test program runs this case again in a child with the dynamic linker's
// bindings logged; the child decodes a large progressive JPEG (libjpeg's
// whole-picture coefficient buffers) through Qt's own reader.
TEST(JPEGMemory, QtsReaderUsesLibjpegsOwnMemory)
{
    const QString child = qEnvironmentVariable(ChildVariable);
    if (child.isEmpty()) {
        // Noise, so that the file is what the decoder needs most memory for.
        Vellora::Image image(3000, 2000);
        for (std::size_t i = 0; i < std::size_t(image.width) * image.height * 4; ++i)
            image.data[i] = (unsigned short)(i * 2654435761u >> 16);
        image.colorProfileHash = NoneColorProfileHash;
        ResourceEngine::ExportJPEGSettings settings;
        settings.progressive = true;
        settings.colorProfile = NoneColorProfileHash;
        const QString file = VelloraTest::temporaryRoot() + "/progressive.jpg";
        ASSERT_TRUE(ResourceEngine::ExportJPEG(file, image, settings, nullptr, nullptr));

        const QString log = VelloraTest::temporaryRoot() + "/bindings";
        // The linker adds ".<pid>" to its log's name.
        const VelloraTest::ChildTestRun run = VelloraTest::RunTestInChild(
            "JPEGMemory.QtsReaderUsesLibjpegsOwnMemory",
            {{ChildVariable, file}, {"LD_DEBUG", "bindings"}, {"LD_DEBUG_OUTPUT", log}});
        ASSERT_TRUE(run.finished) << run.output.toStdString();
        EXPECT_TRUE(run.passed) << run.output.toStdString();

        const QStringList logs = QDir(VelloraTest::temporaryRoot()).entryList({"bindings.*"}, QDir::Files);
        ASSERT_EQ(logs.size(), 1);
        QFile bindings(VelloraTest::temporaryRoot() + "/" + logs.front());
        ASSERT_TRUE(bindings.open(QIODevice::ReadOnly));
        int qtToLibjpeg = 0;
        QByteArrayList libjpegToUs;
        while (!bindings.atEnd()) {
            const QByteArray line = bindings.readLine();
            const int to = line.indexOf(" to ");
            if (!line.contains("binding file ") || to < 0)
                continue;
            const QByteArray from = line.left(to);
            const QByteArray target = line.mid(to);
            if (from.contains("libqjpeg.so") && target.contains("libjpeg.so"))
                ++qtToLibjpeg;
            if (from.contains("libjpeg.so") && target.contains("libvellora.so"))
                libjpegToUs << line.trimmed();
        }
        EXPECT_GT(qtToLibjpeg, 0) << "Qt's JPEG plug-in did not decode the file";
        EXPECT_TRUE(libjpegToUs.isEmpty()) << libjpegToUs.join('\n').constData();
        return;
    }

    const int before = hugePageMappings();
    QImageReader reader(child, "jpeg");
    const QImage decoded = reader.read();
    ASSERT_FALSE(decoded.isNull()) << reader.errorString().toStdString();
    EXPECT_EQ(decoded.size(), QSize(3000, 2000));
    EXPECT_EQ(hugePageMappings(), before) << "pixel mappings left behind by Qt's decode";
}
