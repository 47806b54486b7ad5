// The login manager's "PrepareForSleep" on a system bus of the test's own (a
// private dbus-daemon): waking up selects the GPU device again, and a render
// running on it at that moment still finishes; without any bus the window is
// built all the same, silently.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>

#include <algorithm>

#include "app/graph/Graph.h"
#include "app/director/PixelGraphDirector.h"
#include "core/image/store/ResourceEngine.h"
#include "core/nodes/Node.h"
#include "core/ops/Scale.h"
#include "core/ops/PixelOpenCL.h"
#include "tests/app/shell/MainWindowFixture.h"
#include "tests/app/shell/SettingsProbes.h"
#include "tests/support/HangTimeout.h"

namespace {

// Sees the signal after the window did: both listen on the one system-bus
// connection, which delivers a message to its receivers in the order they
// connected.
class SleepListener : public QObject {
    Q_OBJECT
public:
    bool listen()
    {
        return QDBusConnection::systemBus().connect("org.freedesktop.login1", "/org/freedesktop/login1",
                                                    "org.freedesktop.login1.Manager", "PrepareForSleep", this,
                                                    SLOT(prepareForSleep(bool)));
    }

public Q_SLOTS:
    void prepareForSleep(bool sleep) { Q_EMIT heard(sleep); }
Q_SIGNALS:
    void heard(bool sleep);
};

// The login manager's signal, sent from its own connection.
bool announce(QDBusConnection& login, bool sleep)
{
    QDBusMessage signal =
        QDBusMessage::createSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep");
    signal << sleep;
    return login.send(signal);
}

// A dbus-daemon configured as a system bus that lets anyone own and send anything.
class PrivateSystemBus {
public:
    PrivateSystemBus()
    {
        const QString directory = VelloraTest::temporaryRoot();
        QFile config(directory + "/system-bus.conf");
        if (config.open(QIODevice::WriteOnly)) {
            config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                         "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig><type>system</type>"
                         "<listen>unix:path="
                         + QFile::encodeName(directory) + "/system_bus_socket</listen><auth>EXTERNAL</auth>"
                         "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                         "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy></busconfig>\n");
            config.close();
        }
        daemon.start("dbus-daemon", {"--config-file=" + config.fileName(), "--nofork", "--print-address=1"});
        if (daemon.waitForStarted(VelloraTest::HangTimeoutMs) && daemon.waitForReadyRead(VelloraTest::HangTimeoutMs))
            address = QString::fromLocal8Bit(daemon.readLine()).trimmed();
    }
    ~PrivateSystemBus()
    {
        QDBusConnection::disconnectFromBus("login1");
        daemon.kill();
        daemon.waitForFinished();
    }

    // Makes it the program's system bus, with the login manager's name owned
    // by a connection of the test's before any window listens.
    bool becomeLoginManager()
    {
        if (address.isEmpty())
            return false;
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address.toLocal8Bit());
        login = QDBusConnection::connectToBus(address, "login1");
        return login.isConnected() && login.registerService("org.freedesktop.login1");
    }

    QProcess daemon;
    QString address;
    QDBusConnection login{QString()};
};

} // namespace

class MainWindowSleep : public ::testing::Test {
protected:
    void SetUp() override
    {
        QSettings settings;
        settings.setValue("settings/performance/gpuacceleration/api", "OpenCL");
        settings.sync();
    }
};

TEST_F(MainWindowSleep, WakingUpOnThePrivateBusSelectsTheDeviceAgain)
{
    PrivateSystemBus bus;
    ASSERT_TRUE(bus.becomeLoginManager());

    struct Window : VelloraTest::MainWindowFixture {
        void TestBody() override {}
    } fixture;
    SleepListener listener;
    ASSERT_TRUE(listener.listen());
    QSignalSpy heard(&listener, &SleepListener::heard);
    ASSERT_TRUE(VelloraTest::DeviceSelected());

    // Going to sleep leaves the device alone; waking up reads the settings again.
    PixelOpenCL::disable();
    ASSERT_TRUE(announce(bus.login, true));
    ASSERT_TRUE(heard.wait(VelloraTest::HangTimeoutMs));
    EXPECT_FALSE(VelloraTest::DeviceSelected());
    ASSERT_TRUE(announce(bus.login, false));
    ASSERT_TRUE(heard.wait(VelloraTest::HangTimeoutMs));
    EXPECT_EQ(heard.last().at(0).toBool(), false);
    EXPECT_TRUE(VelloraTest::DeviceSelected());
}

// The canvas and thumbnail levels shrink the picture bilinearly, which runs
// on the OpenCL device; the wake-up reselects the device while that goes on.
TEST_F(MainWindowSleep, WakingUpDuringARenderLetsItFinishOnTheDevice)
{
    const QString convert = QStandardPaths::findExecutable("convert");
    if (convert.isEmpty())
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    const QString picture = VelloraTest::temporaryRoot() + "/large.png";
    ASSERT_EQ(QProcess::execute(convert, {"-size", "4000x3000", "pattern:checkerboard", picture}), 0);
    {
        QSettings settings;
        settings.setValue("settings/performance/interpolation/canvas", "Bilinear");
        settings.setValue("settings/performance/interpolation/thumbnail", "Bilinear");
        settings.sync();
    }

    PrivateSystemBus bus;
    ASSERT_TRUE(bus.becomeLoginManager());

    {
        struct Window : VelloraTest::MainWindowFixture {
            using MainWindowFixture::openPictureIntoRender;
            using MainWindowFixture::window;
            void TestBody() override {}
        } fixture;
        SleepListener listener;
        ASSERT_TRUE(listener.listen());
        QSignalSpy heard(&listener, &SleepListener::heard);
        ASSERT_TRUE(VelloraTest::DeviceSelected());

        // The picture wired into the render node, so that the canvas shows it.
        PixelGraphDirector* director = fixture.window->graphDirector();
        QSignalSpy progress(director, &PixelGraphDirector::renderProgressChanged);
        QSignalSpy canvas(director, &PixelGraphDirector::firstRenderUpdated);
        Vellora::Node* open = fixture.openPictureIntoRender(picture);
        ASSERT_TRUE(open);

        // Waking up re-selects the device while the renders run.
        ASSERT_TRUE(announce(bus.login, false));
        ASSERT_TRUE(heard.wait(VelloraTest::HangTimeoutMs));

        // Every render still completes: the canvas gets the picture and the
        // last report is 100.
        const auto canvasPicture = [&]() -> Vellora::ImagePtr {
            if (canvas.isEmpty() || canvas.last().at(2).toSize() != QSize(4000, 3000))
                return nullptr;
            const auto image = canvas.last().at(0).value<Vellora::ImagePtr>();
            return image && image->data ? image : nullptr;
        };
        while (!canvasPicture())
            ASSERT_TRUE(canvas.wait(VelloraTest::HangTimeoutMs));
        while (progress.last().at(0).toInt() != 100)
            ASSERT_TRUE(progress.wait(VelloraTest::HangTimeoutMs));
        EXPECT_TRUE(VelloraTest::DeviceSelected());

        // It was shrunk on the device: bit for bit the device's result, which
        // differs from the processor's for this picture.
        const Vellora::ImagePtr shown = canvasPicture();
        ASSERT_TRUE(shown);
        Vellora::ImagePtr decoded;
        Vellora::ThreadedOperationStatus running(0);
        ASSERT_TRUE(ResourceEngine::Get()->CopyImage(open->inputValue(2).value<Vellora::ResourceId>(), decoded,
                                                     EmbeddedColorProfileHash, Vellora::RunStatus{&running}));
        Vellora::Image onDevice;
        ASSERT_TRUE(Scale_OpenCL(*decoded, onDevice, shown->width, shown->height, Vellora::Bilinear));
        Vellora::Image onProcessor;
        Scale_CPU(*decoded, onProcessor, shown->width, shown->height, Vellora::Bilinear);
        const auto samePixels = [](const Vellora::Image& a, const Vellora::Image& b) {
            return a.width == b.width && a.height == b.height
                   && std::equal(a.data, a.data + std::size_t(a.width) * a.height * 4, b.data);
        };
        ASSERT_FALSE(samePixels(onDevice, onProcessor)) << "this picture cannot tell the device from the processor";
        EXPECT_TRUE(samePixels(*shown, onDevice));
    }
}

TEST_F(MainWindowSleep, NoBusIsSilent)
{
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", QFile::encodeName("unix:path=" + VelloraTest::temporaryRoot() + "/no-bus"));
    static QStringList messages;
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& message) { messages.append(message); });
    {
        struct Window : VelloraTest::MainWindowFixture {
            void TestBody() override {}
        } fixture;
    }
    qInstallMessageHandler(previous);
    for (const QString& message : messages)
        EXPECT_FALSE(message.contains("bus", Qt::CaseInsensitive)) << message.toStdString();
}

#include "MainWindowSleepTest.moc"
