// The print job against a private CUPS server: what reaches the queue, and
// every way a job fails without printing, leaving no spool file behind.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>

#include <lcms2.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/print/PrintPdf.h"
#include "app/print/PrintSamples.h"
#include "app/print/PrintWorker.h"
#include "core/image/color/ColorManager.h"
#include "core/image/color/ICCProfiles.h"
#include "tests/app/print/PrintFixtures.h"
#include "tests/support/ColorFixtures.h"
#include "tests/support/CupsServer.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/Privileges.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TestImages.h"

namespace {

using VelloraTest::CupsServer;
using VelloraTest::PrintOutcome;

// 2 x 1 opaque pixels whose samples pack to 255, 0, 128 and 0, 1, 127.
std::shared_ptr<const Vellora::Image> TwoPixels()
{
    // A 16-bit sample becomes 8 bits by dividing by 257 and rounding, since 65535 / 255 = 257.
    // 32768 / 257 is 127.502 and gives 128, while 32767 / 257 is 127.498 and gives 127; likewise
    // 128 gives 0 and 129 gives 1. The values sit on both sides of a rounding step, so packing
    // that truncates or only takes the high byte changes the expected samples.
    auto image = std::make_shared<Vellora::Image>(2, 1);
    image->Fill(65535, 0, 32768, 65535, 0, 0, 1, 1);
    image->Fill(128, 129, 32767, 65535, 1, 0, 1, 1);
    return image;
}

// Builds the expected document with the same writer and the job's own page geometry, so a
// comparison checks the samples, colour space and profile the job passes on, not the PDF syntax
// itself. It needs WritePrintPdf() to give the same bytes for the same arguments. The check inside
// is an EXPECT because an ASSERT can only be used in a function returning void.
QByteArray DocumentOf(unsigned int width, unsigned int height, const std::vector<unsigned char>& samples,
                      const QString& colorSpace, const PrintInfo& info, const std::vector<unsigned char>& profile)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(WritePrintPdf(&buffer, width, height, samples, colorSpace, info.pageSize, info.orientation,
                              info.imageRect, profile));
    return buffer.data();
}

// The only job the server knows, once it has ended.
CupsServer::Job OnlyJob(const CupsServer& server)
{
    const std::vector<CupsServer::Job> jobs = server.jobs();
    EXPECT_EQ(jobs.size(), 1u);
    // The EXPECT above does not stop the function, and front() on an empty vector is undefined, so
    // a missing job gives a default Job and the caller carries on to its own checks.
    return jobs.empty() ? CupsServer::Job() : server.waitForJob(jobs.front().id);
}

// googletest builds a new fixture object for each test, so each one starts its own server and the
// job lists of two tests never mix. Within one test the jobs add up, which matters to the tests
// that print in a loop.
class PrintJob : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_spool = VelloraTest::SpoolFolder();
        // A fatal failure in SetUp() keeps the test body from running, so the bodies can rely on a
        // started server.
        ASSERT_TRUE(m_server.start()) << m_server.why().toStdString();
    }

    // No job reached CUPS and no spool file or descriptor is left.
    void expectNothingPrinted(const char* name)
    {
        EXPECT_TRUE(m_server.jobs().empty()) << name;
        // Only the raw queue's output is looked at here; a test that prints to another queue has
        // to check that queue itself. isNull() is stricter than isEmpty(): an empty but non-null
        // result fails too.
        EXPECT_TRUE(m_server.output(CupsServer::RawQueue).isNull()) << name;
        expectNoSpoolFile(name);
    }

    // Looks for leftovers in two ways, because either alone can miss one: a file that was unlinked
    // but is still open has no directory entry, and a file that was closed but not removed has no
    // descriptor. The descriptor check concerns the calling process, so a job run in a forked
    // child has to be asked about in that child.
    void expectNoSpoolFile(const char* name)
    {
        EXPECT_EQ(VelloraTest::EntriesIn(m_spool), QStringList()) << name;
        EXPECT_EQ(VelloraTest::OpenFilesIn(m_spool), QStringList()) << name;
    }

    QString m_spool;
    CupsServer m_server;
};

// Registers the profile file as a user profile and returns the hash under which pictures and print
// settings refer to it. A missing file is a test failure here, so a test that would rather skip
// must look for the file first.
ColorProfileHash RegisterUserProfile(const char* path)
{
    ColorProfileHash hash = {};
    const std::vector<unsigned char> bytes = VelloraTest::ReadFileBytes(path);
    EXPECT_FALSE(bytes.empty()) << path << " is not installed";
    EXPECT_TRUE(Vellora::ColorManager::addColorProfile(bytes, Vellora::ColorManager::ColorProfile::User, &hash));
    return hash;
}

// Finds the display name by walking all RGB and CMYK profiles, built-in and user, until the hash
// matches. Error texts quote this name, so expected texts are built from it. An unknown hash gives
// a null string.
QString RegisteredName(const ColorProfileHash& hash)
{
    using Profile = Vellora::ColorManager::ColorProfile;
    std::vector<std::pair<QString, ColorProfileHash>> profiles;
    Vellora::ColorManager::colorProfileNamesAndHashesSorted(profiles, {Profile::RGB, Profile::CMYK},
                                                            {Profile::BuiltIn, Profile::User});
    for (const auto& [name, profileHash] : profiles)
        if (profileHash == hash)
            return name;
    return QString();
}

} // namespace

// A picture in sRGB, or in a profile nobody knows (which the screen shows as
// sRGB), goes out with its samples only packed, declared as sRGB.
TEST_F(PrintJob, RgbSamplesReachTheQueueUnderTheJobsTitle)
{
    const struct {
        const char* name;
        ColorProfileHash profile;
    } cases[] = {
        {"no registered profile", ColorProfileHash{}},
        {"sRGB", VelloraTest::HashOfGeneratedProfile(&Vellora::Create_sRGBColorProfile)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // TwoPixels() hands out a pointer to a const image, so the profile can only be set on a
        // copy.
        auto picture = std::make_shared<Vellora::Image>(*TwoPixels());
        picture->colorProfileHash = c.profile;
        const PrintInfo info = VelloraTest::RawQueueJob(picture);
        const PrintOutcome outcome = VelloraTest::RunPrintJob(info);
        // The steps show how far a job came: 100 appears only when the job succeeds, a refused
        // submission ends at 75 and a spool file that cannot be created ends at 50, as the failure
        // tests below check.
        EXPECT_EQ(outcome.progress, std::vector<int>({0, 25, 50, 75, 100}));
        EXPECT_EQ(outcome.errors, QStringList());
        EXPECT_EQ(outcome.successes, 1);

        // On the second pass the server knows two jobs, so OnlyJob() would fail here and the last
        // one in the list is taken. Waiting for the job to end comes before reading the queue's
        // output, which might otherwise not be there yet.
        const CupsServer::Job job = m_server.waitForJob(m_server.jobs().back().id);
        EXPECT_EQ(job.state, CupsServer::Completed) << m_server.log().toStdString();
        EXPECT_EQ(job.title, "Vellora - Test picture");
        EXPECT_EQ(job.printer, "vtest-raw");
        // Two pixels of three samples make the six bytes given here; alpha is not among them.
        EXPECT_EQ(m_server.output(CupsServer::RawQueue),
                  DocumentOf(2, 1, {255, 0, 128, 0, 1, 127}, "/DeviceRGB", info, PrintSystemProfile()));
        expectNoSpoolFile(c.name);
    }
}

// An Adobe RGB photograph printed through the print system: what a PDF
// renderer makes of the document is the photograph's colour in sRGB, to
// within the document's 8-bit samples.
TEST_F(PrintJob, AnAdobeRgbPhotoPrintsInItsOwnColours)
{
    // Read before anything is registered, so a system without the profile skips the test;
    // RegisterUserProfile() would report a failure instead. The bytes are also needed later to
    // open the profile in Little CMS.
    const std::vector<unsigned char> adobeBytes = VelloraTest::ReadFileBytes(VelloraTest::AdobeRGBProfilePath);
    if (adobeBytes.empty())
        GTEST_SKIP() << VelloraTest::AdobeRGBProfilePath << " is not installed";
    auto photo = std::make_shared<Vellora::Image>(VelloraTest::PhotoImage());
    if (!photo->data)
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    photo->colorProfileHash = RegisterUserProfile(VelloraTest::AdobeRGBProfilePath);
    // The reference for the comparison at the end: the test gives up its own pointer to the
    // photograph before the job runs and reads the original pixels from this copy.
    const Vellora::Image original(*photo);

    // Four points a pixel on a page of the picture's size: rendered at 72 dpi,
    // the centre of each block of 4 x 4 is one pixel of the photograph, away
    // from the renderer's smoothing of the pixels' edges.
    constexpr int Scale = 4;
    PrintInfo info = VelloraTest::RawQueueJob(photo);
    // For the 70 x 46 photograph this is a page of 280 x 184 points. At 72 dpi a point is one
    // pixel, so the rendered page must have exactly these dimensions too, which is asserted before
    // any pixel is read.
    info.pageSize = QSize(int(photo->width) * Scale, int(photo->height) * Scale);
    info.imageRect = QRect(QPoint(0, 0), info.pageSize);
    photo.reset();
    const PrintOutcome outcome = VelloraTest::RunPrintJob(info);
    ASSERT_EQ(outcome.errors, QStringList());
    // OnlyJob() also waits for the job to end, so the output written to the PDF file below is
    // complete.
    EXPECT_EQ(OnlyJob(m_server).state, CupsServer::Completed);
    const QString pdf = VelloraTest::temporaryRoot() + "/printed.pdf";
    ASSERT_TRUE(VelloraTest::WriteBytes(pdf, m_server.output(CupsServer::RawQueue)));

    // The image says it is ICC-based, and its profile is the built-in sRGB.
    const VelloraTest::PrintToolRun list = VelloraTest::RunPrintTool("pdfimages", {"-list", pdf});
    ASSERT_EQ(list.exitCode, 0) << list.errors.toStdString();
    // pdfimages prints two heading lines, so the first image is the line at index 2; value() gives
    // an empty array if the list is shorter, and the check fails without reading out of range.
    // simplified() folds the column padding into single spaces. The fields are page, number, type,
    // width, height, colour, components and bits per component.
    EXPECT_TRUE(list.output.split('\n').value(2).simplified().startsWith("1 0 image 70 46 icc 3 8 "))
        << list.output.toStdString();
    const QByteArray profile = VelloraTest::PdfStream(pdf, 7);
    EXPECT_EQ(std::vector<unsigned char>(profile.begin(), profile.end()), PrintSystemProfile());

    const QString rendered = VelloraTest::temporaryRoot() + "/rendered";
    const VelloraTest::PrintToolRun render =
        VelloraTest::RunPrintTool("pdftoppm", {"-r", "72", "-png", "-singlefile", pdf, rendered});
    ASSERT_EQ(render.exitCode, 0) << render.errors.toStdString();
    // Three bytes a pixel without alpha, as TYPE_RGB_8 and the offset computed in the loop expect.
    // If the PNG could not be loaded the image is null, and the size check that follows stops the
    // test.
    const QImage page = QImage(rendered + ".png").convertToFormat(QImage::Format_RGB888);
    ASSERT_EQ(page.size(), info.pageSize);
    VelloraTest::saveScreenshot(page, "printed-page");

    // The photograph in sRGB, clipped to it, and the page, both as CIELAB, by
    // Little CMS in double precision without optimisation.
    void* adobe = cmsOpenProfileFromMem(adobeBytes.data(), cmsUInt32Number(adobeBytes.size()));
    void* srgb = Vellora::Create_sRGBColorProfile();
    void* lab = cmsCreateLab4Profile(nullptr);
    // The fourth channel of TYPE_RGBA_16 is an extra one that Little CMS leaves out of the
    // conversion. Output in double precision keeps the reference free of 8-bit rounding.
    void* toSRGB = cmsCreateTransform(adobe, TYPE_RGBA_16, srgb, TYPE_RGB_DBL, INTENT_PERCEPTUAL, cmsFLAGS_NOOPTIMIZE);
    void* photoToLab = cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_PERCEPTUAL, cmsFLAGS_NOOPTIMIZE);
    // Differs from the transform above only in its input format, so the distance measured comes
    // from the samples and not from two ways of reaching CIELAB.
    void* pageToLab = cmsCreateTransform(srgb, TYPE_RGB_8, lab, TYPE_Lab_DBL, INTENT_PERCEPTUAL, cmsFLAGS_NOOPTIMIZE);
    ASSERT_TRUE(toSRGB && photoToLab && pageToLab);
    double sum = 0, worst = 0;
    for (unsigned int y = 0; y < original.height; ++y)
        for (unsigned int x = 0; x < original.width; ++x) {
            double rgb[3];
            cmsDoTransform(toSRGB, original.data + original.pixelOffset(x, y), rgb, 1);
            // Adobe RGB holds colours outside sRGB, and a conversion to doubles can return them as
            // values such as -0.03 or 1.08. The document's 8-bit samples cannot hold those, so the
            // reference is clipped in the same way.
            for (double& c : rgb)
                c = std::clamp(c, 0.0, 1.0);
            cmsCIELab expected, printed;
            cmsDoTransform(photoToLab, rgb, &expected, 1);
            const int centre = Scale / 2;
            cmsDoTransform(pageToLab, page.constScanLine(int(y) * Scale + centre) + (x * Scale + centre) * 3, &printed,
                           1);
            // cmsDeltaE() is the plain Euclidean distance in CIELAB. Both the average and the
            // largest distance are kept, because a few badly wrong pixels would vanish in the mean
            // alone.
            const double dE = cmsDeltaE(&expected, &printed);
            sum += dE;
            worst = std::max(worst, dE);
        }
    for (void* transform : {toSRGB, photoToLab, pageToLab})
        cmsDeleteTransform(transform);
    for (void* handle : {adobe, srgb, lab})
        cmsCloseProfile(handle);
    // The cast comes first so that the pixel count is multiplied as a double.
    const double mean = sum / (double(original.width) * original.height);
    // Unconverted Adobe RGB samples give a mean of about 7 and a maximum of 17.
    EXPECT_LT(mean, 1.0);
    EXPECT_LT(worst, 2.0);
    expectNoSpoolFile("Adobe RGB");
}

TEST_F(PrintJob, CmykSamplesThroughThePrinterProfileMatchTificc)
{
    const QString tificc = VelloraTest::TificcPath();
    if (tificc.isEmpty())
        GTEST_SKIP() << "tificc (liblcms2-utils) is not installed";
    const ColorProfileHash printer = RegisterUserProfile(VelloraTest::CMYKProfilePath);
    const ColorProfileHash srgb = VelloraTest::HashOfGeneratedProfile(&Vellora::Create_sRGBColorProfile);
    // The noise has mixed alpha, so the result also depends on the backdrop being applied before
    // the conversion to CMYK.
    auto image = std::make_shared<Vellora::Image>(
        VelloraTest::NoiseImage(23, 17, 5, {VelloraTest::NoiseOptions::Alpha::Mixed, true}));
    image->colorProfileHash = srgb;
    // tificc converts what the job converts: the picture over white.
    Vellora::Image overWhite(*image);
    // Applied to the copy alone. The job still gets the picture with its alpha and has to put it
    // over white itself.
    ApplyWhiteBackdrop(overWhite);

    PrintInfo info = VelloraTest::RawQueueJob(image);
    info.orientation = 1;
    // QRect built from two corners includes both, so the picture covers 755 - 36 + 1 = 720 by 575
    // - 36 + 1 = 540.
    info.imageRect = QRect(QPoint(36, 36), QPoint(755, 575));
    info.usePrinterProfile = true;
    info.printerProfileHash = printer;
    // These settings must agree with the tificc arguments below: intent 1, relative colorimetric,
    // is "-t1", and black point compensation is "-b". Changing one side alone makes the comparison
    // fail for a reason that has nothing to do with the job.
    info.renderingIntent = 1;
    info.blackPointCompensation = true;
    const PrintOutcome outcome = VelloraTest::RunPrintJob(info);
    ASSERT_EQ(outcome.errors, QStringList());
    EXPECT_EQ(OnlyJob(m_server).state, CupsServer::Completed);
    const QByteArray document = m_server.output(CupsServer::RawQueue);
    // The length is that of unpacked samples: 23 * 17 pixels of four bytes, 1564 in all.
    EXPECT_TRUE(
        document.contains("/Width 23\n/Height 17\n/ColorSpace /DeviceCMYK\n/BitsPerComponent 8\n/Length 1564\n"));

    const QDir folder(VelloraTest::temporaryRoot());
    const QString pdf = folder.filePath("printed.pdf");
    ASSERT_TRUE(VelloraTest::WriteBytes(pdf, document));
    const QByteArray samples = VelloraTest::PdfStream(pdf, 5);
    ASSERT_EQ(samples.size(), 23 * 17 * 4);

    const QString in = folder.filePath("in.tif"), out = folder.filePath("out.tif");
    ASSERT_TRUE(VelloraTest::WriteRGB16Tiff(in, overWhite));
    // tificc takes its input profile from a file, so the registered bytes are written out and both
    // conversions start from the same sRGB profile.
    ASSERT_TRUE(VelloraTest::WriteFileBytes(folder.filePath("srgb.icc"),
                                            Vellora::ColorManager::copyColorProfileDataByHash(srgb)));
    // "-c0" turns off the precalculated transform and "-w8" asks for 8-bit output, which makes the
    // samples directly comparable to the document's.
    const VelloraTest::PrintToolRun run = VelloraTest::RunPrintTool(
        tificc, {"-c0", "-b", "-w8", "-t1", "-i" + folder.filePath("srgb.icc"),
                 "-o" + QString::fromLatin1(VelloraTest::CMYKProfilePath), in, out});
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    const std::vector<unsigned char> expected = VelloraTest::ReadCMYK8Tiff(out, 23, 17);
    // Equal sizes are asserted first because the loop indexes both arrays with one counter.
    ASSERT_EQ(int(expected.size()), samples.size());
    int worst = 0;
    for (int i = 0; i < samples.size(); ++i)
        worst = std::max(worst, std::abs(int(quint8(samples[i])) - int(expected[std::size_t(i)])));
    EXPECT_LE(worst, 1);
    expectNoSpoolFile("cmyk");
}

TEST_F(PrintJob, FailuresPrintNothingAndSayWhy)
{
    const ColorProfileHash cmyk = RegisterUserProfile(VelloraTest::CMYKProfilePath);
    const ColorProfileHash srgb = VelloraTest::HashOfGeneratedProfile(&Vellora::Create_sRGBColorProfile);
    // A hash that no registered profile has; it stands in turn for the printer's profile and for
    // the picture's.
    ColorProfileHash unregistered;
    unregistered.fill(0x5a);
    // Both names go into the expected texts below; with an empty name those texts would no longer
    // show that the message says which profile failed.
    ASSERT_FALSE(RegisteredName(cmyk).isEmpty());
    ASSERT_FALSE(RegisteredName(srgb).isEmpty());

    struct Case {
        const char* name;
        std::function<void(PrintInfo&)> change;
        QString expected; // exactly; empty: CUPS's own text, never empty
    };
    // Makes a change that gives the job both profiles. The inner lambda captures by value because
    // it runs in the loop below, long after this call's parameters are gone. The picture is
    // replaced by a copy since info.image points to a const image shared with others.
    const auto withProfile = [](ColorProfileHash printer, ColorProfileHash picture) {
        return [=](PrintInfo& info) {
            auto image = std::make_shared<Vellora::Image>(*info.image);
            image->colorProfileHash = picture;
            info.image = image;
            info.usePrinterProfile = true;
            info.printerProfileHash = printer;
        };
    };
    // Each case starts from a job that would print and alters only what its name says, so the one
    // error can be put down to that change.
    const std::vector<Case> cases = {
        {"no picture", [](PrintInfo& info) { info.image.reset(); }, PrintWorker::noImageText()},
        {"empty picture", [](PrintInfo& info) { info.image = std::make_shared<Vellora::Image>(); },
         PrintWorker::noImageText()},
        {"printer profile not installed", withProfile(unregistered, srgb),
         "The printer profile is not installed. Choose another printer profile, or print without one."},
        {"picture's profile not installed", withProfile(cmyk, unregistered),
         "The picture could not be converted with the printer profile \"" + RegisteredName(cmyk) + "\"."},
        {"printer profile not CMYK", withProfile(srgb, srgb),
         "The picture could not be converted with the printer profile \"" + RegisteredName(srgb) + "\"."},
        {"picture in a CMYK profile, no printer profile",
         [&](PrintInfo& info) {
             // Used for the picture's profile; the printer profile it also sets is switched off on
             // the next line, which sends the job down the path that converts to sRGB.
             withProfile(srgb, cmyk)(info);
             info.usePrinterProfile = false;
         },
         "The picture could not be converted to sRGB for the print system."},
        {"no such printer", [](PrintInfo& info) { info.printerName = "vtest-none"; },
         "The printer \"vtest-none\" no longer exists. Choose another printer."},
    };
    for (const Case& c : cases) {
        PrintInfo info = VelloraTest::RawQueueJob(TwoPixels());
        c.change(info);
        const PrintOutcome outcome = VelloraTest::RunPrintJob(info);
        // Fatal, because errors[0] is read right after it. Two errors for one job are as wrong as
        // none.
        ASSERT_EQ(outcome.errors.size(), 1) << c.name;
        if (c.expected.isEmpty())
            EXPECT_FALSE(outcome.errors[0].isEmpty()) << c.name;
        else
            EXPECT_EQ(outcome.errors[0], c.expected) << c.name;
        EXPECT_EQ(outcome.successes, 0) << c.name;
        EXPECT_NE(outcome.progress.back(), 100) << c.name;
        // The server is shared by the whole loop, so a job that slips through in one case is also
        // counted in the cases after it; the first name reported is the one to look at.
        expectNothingPrinted(c.name);
    }
}

TEST_F(PrintJob, RefusalsOfThePrintSystemAreReportedNeverAsACancel)
{
    // The steps of this test build on each other: the raw queue goes on rejecting jobs for the
    // second run, and the server is stopped last because every earlier step needs it.
    ASSERT_TRUE(m_server.rejectJobs(CupsServer::RawQueue)) << m_server.why().toStdString();
    PrintOutcome outcome = VelloraTest::RunPrintJob(VelloraTest::RawQueueJob(TwoPixels()));
    ASSERT_EQ(outcome.errors.size(), 1);
    EXPECT_TRUE(outcome.errors[0].contains("not accepting jobs")) << outcome.errors[0].toStdString();
    // Ending at 75 places the refusal at the submission, after the document was spooled, so the
    // check for leftover files matters here.
    EXPECT_EQ(outcome.progress, std::vector<int>({0, 25, 50, 75}));
    expectNothingPrinted("rejecting queue");

    // CUPS may fail without a text: still a failure, not a silent cancel.
    PrintWorker::setErrorTextFunction([] { return QString(); });
    outcome = VelloraTest::RunPrintJob(VelloraTest::RawQueueJob(TwoPixels()));
    PrintWorker::setErrorTextFunction(nullptr);
    EXPECT_EQ(outcome.errors, QStringList({PrintWorker::notAcceptedText()}));
    expectNothingPrinted("no error text");

    // Never reached: libcups's own text for both is "No such file or directory".
    ASSERT_TRUE(m_server.removeQueue(CupsServer::PlainQueue)) << m_server.why().toStdString();
    PrintInfo removed = VelloraTest::RawQueueJob(TwoPixels());
    removed.printerName = CupsServer::PlainQueue;
    outcome = VelloraTest::RunPrintJob(removed);
    EXPECT_EQ(outcome.errors, QStringList({"The printer \"vtest-plain\" no longer exists. Choose another printer."}));
    EXPECT_EQ(outcome.successes, 0);
    expectNoSpoolFile("removed queue");

    ASSERT_TRUE(m_server.stop());
    outcome = VelloraTest::RunPrintJob(VelloraTest::RawQueueJob(TwoPixels()));
    EXPECT_EQ(outcome.errors, QStringList({"The print system could not be reached to print on \"vtest-raw\". Make "
                                           "sure it is running."}));
    EXPECT_EQ(outcome.successes, 0);
    // With the server stopped, its job list is not asked for; the queue's output and the spool
    // folder show that nothing was printed.
    EXPECT_TRUE(m_server.output(CupsServer::RawQueue).isNull());
    expectNoSpoolFile("stopped server");
}

TEST_F(PrintJob, AnUnwritableTemporaryFolderIsReported)
{
    QString why;
    // Permission bits do not hold root back, so without this step a run as root would create the
    // spool file and print.
    ASSERT_TRUE(VelloraTest::DropRootPrivileges(&why)) << why.toStdString();
    // Read and execute stay, so the folder can still be listed for the last check; without the
    // write bit no file can be created in it.
    ASSERT_TRUE(QFile::setPermissions(m_spool, QFile::ReadOwner | QFile::ExeOwner));
    const PrintOutcome outcome = VelloraTest::RunPrintJob(VelloraTest::RawQueueJob(TwoPixels()));
    EXPECT_EQ(outcome.errors, QStringList({"The print spool file could not be created: Permission denied"}));
    EXPECT_EQ(outcome.progress, std::vector<int>({0, 25, 50}));
    EXPECT_TRUE(m_server.jobs().empty());
    EXPECT_TRUE(m_server.output(CupsServer::RawQueue).isNull());
    EXPECT_EQ(VelloraTest::EntriesIn(m_spool), QStringList());
}

// A spool file that cannot grow (a file size limit in a child process): the
// truncated document is not submitted and the spool file goes.
TEST_F(PrintJob, AFailedSpoolWriteSubmitsNothing)
{
    // Results come back through a pipe, since a failed expectation in the child would not be known
    // to the parent's test run.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    // The file size limit applies to the child alone and ends with it; set in the parent it would
    // also hit whatever the tests write afterwards.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails instead of ending the process
        // The samples of the 64 x 64 picture alone take 64 * 64 * 3 = 12288 bytes, three times
        // this limit, so the write must fail partway.
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // Made here: the parent has started no parallel loop, so this is the child's own.
        auto image = std::make_shared<Vellora::Image>(VelloraTest::NoiseImage(64, 64, 3));
        const PrintOutcome outcome = VelloraTest::RunPrintJob(VelloraTest::RawQueueJob(image));
        // Three fields divided by '#': errors, number of successes, and spool files still open.
        // The last has to be gathered here, as the parent cannot see the child's descriptors
        // through its own.
        const QByteArray text = (outcome.errors.join('|') + "#" + QString::number(outcome.successes) + "#"
                                 + VelloraTest::OpenFilesIn(m_spool).join('|'))
                                    .toUtf8();
        // The child leaves with _exit(), which runs no destructors, so its copy of the fixture and
        // server object is not torn down beneath the parent. A short write shows up as exit status
        // 1.
        const bool written = ::write(report[1], text.constData(), size_t(text.size())) == text.size();
        ::_exit(written ? 0 : 1);
    }
    ::close(report[1]);
    QByteArray text;
    char buffer[512];
    // Reads until end of file, which comes only once no process holds the writing end; that is why
    // the parent closes its own copy first. Waiting for the child comes after, so it can never
    // block on a full pipe.
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, int(n));
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // One error, no success, and an empty last field: no spool file was left open.
    EXPECT_EQ(text, "The print document could not be written: File too large#0#");
    expectNothingPrinted("file size limit");
}

// A queue that wants a password: the job answers none at once and reports
// the refusal, where libcups's own default would wait at the terminal. The
// job runs in a child whose controlling terminal is a pseudo-terminal.
TEST_F(PrintJob, APasswordIsNeverAskedFor)
{
    ASSERT_TRUE(m_server.addLockedQueue()) << m_server.why().toStdString();
    // O_NOCTTY keeps the pseudo-terminal from becoming the test program's own controlling
    // terminal. grantpt() and unlockpt() must both succeed before the child can open the other
    // side.
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::grantpt(terminal), 0);
    ASSERT_EQ(::unlockpt(terminal), 0);
    // ptsname() returns a static buffer, so the name is copied, and before the fork so the child
    // has it.
    const QByteArray terminalName = ::ptsname(terminal);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        ::setsid();
        // The session's first terminal becomes its controlling one.
        const int tty = ::open(terminalName.constData(), O_RDWR);
        // Nothing is reported in this case: the parent reads end of file with an empty text, which
        // splits into one field, and the check for two fields fails.
        if (tty < 0)
            ::_exit(2);
        ::dup2(tty, 0);
        ::dup2(tty, 1);
        ::dup2(tty, 2);
        PrintInfo info = VelloraTest::RawQueueJob(std::make_shared<Vellora::Image>(VelloraTest::NoiseImage(4, 4, 1)));
        info.printerName = CupsServer::LockedQueue;
        const PrintOutcome outcome = VelloraTest::RunPrintJob(info);
        const QByteArray text = (outcome.errors.join('|') + "#" + QString::number(outcome.successes)).toUtf8();
        const bool written = ::write(report[1], text.constData(), size_t(text.size())) == text.size();
        ::_exit(written ? 0 : 1);
    }
    ::close(report[1]);

    // Whatever the child writes to its terminal, until it reports or the time is up.
    QByteArray onTerminal, text;
    pollfd watched[2] = {{terminal, POLLIN, 0}, {report[0], POLLIN, 0}};
    bool reported = false;
    char buffer[512];
    // The time limit starts anew with each poll(), so it bounds how long the child may stay silent
    // and not its whole run. A poll() that returns 0 ends the loop with reported still false.
    while (!reported && ::poll(watched, 2, VelloraTest::HangTimeoutMs) > 0) {
        if (watched[0].revents & POLLIN) {
            const ssize_t n = ::read(terminal, buffer, sizeof buffer);
            if (n > 0)
                onTerminal.append(buffer, int(n));
        }
        // A closed pipe with nothing left in it may raise POLLHUP without POLLIN. Both lead to a
        // read(), whose result of 0 marks the end of the report.
        if (watched[1].revents & (POLLIN | POLLHUP)) {
            const ssize_t n = ::read(report[0], buffer, sizeof buffer);
            if (n > 0)
                text.append(buffer, int(n));
            else
                reported = true;
        }
    }
    // A child still waiting for a password would never exit, and the waitpid() below would hang
    // with it.
    if (!reported)
        ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(report[0]);
    ::close(terminal);
    // Checked only after the child is reaped and the descriptors are closed, so a failure here
    // leaves neither behind.
    ASSERT_TRUE(reported) << "the job waited for a password; its terminal shows: " << onTerminal.toStdString();
    EXPECT_EQ(onTerminal, QByteArray());
    const QList<QByteArray> fields = text.split('#');
    ASSERT_EQ(fields.size(), 2) << text.toStdString();
    EXPECT_FALSE(fields[0].isEmpty());
    // The child joins errors with '|', so one inside the field would mean that the job reported
    // more than once.
    EXPECT_FALSE(fields[0].contains('|')) << "one error";
    EXPECT_EQ(fields[1], "0");
    EXPECT_TRUE(m_server.output(CupsServer::LockedQueue).isNull());
    EXPECT_EQ(VelloraTest::EntriesIn(m_spool), QStringList());
}
