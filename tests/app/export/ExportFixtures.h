#pragma once
// What the export tests share: the real core plug-in with the scheduler
// tests' gate type beside it, source pictures made by ImageMagick, snapshots
// that open them (optionally through a gate that holds the render until the
// test lets it pass), export dialogs whose writer holds at each percentage
// until the test lets it on, the listing of a folder and links leading out of one.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFormLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSemaphore>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include "app/common/ThreadHandOver.h"
#include "tests/app/engine/SchedulerFixtures.h"
#include "tests/app/export/ReportingExport.h"
#include "tests/core/image/files/ImageFileFixtures.h"
#include "tests/plugins/core/CorePluginFixtures.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/PictureSnapshot.h"
#include "tests/support/TestEnvironment.h"

// Readable failures: texts as texts.
inline void PrintTo(const QString& text, std::ostream* stream)
{
    *stream << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList& texts, std::ostream* stream)
{
    *stream << '[' << texts.join(QStringLiteral(", ")).toStdString() << ']';
}

namespace VelloraTest {

// The core plug-in as the program loads it, then the gate type.
inline void LoadExportNodeTypes()
{
    LoadRealPlugins();
    registerSchedulerTestTypes();
}

// A 16-bit RGBA PNG by ImageMagick: a seeded plasma (every channel varies)
// with a gradient as its alpha. Empty when ImageMagick cannot write it.
inline QString MakeSourcePicture(const QString& name, unsigned int width, unsigned int height)
{
    const QString convert = Fixtures::toolPath(QStringLiteral("convert"));
    const QString path = QDir(temporaryRoot()).filePath(name);
    const QString size = QStringLiteral("%1x%2").arg(width).arg(height);
    if (convert.isEmpty()
        || !Fixtures::run(convert, {QStringLiteral("-seed"), QStringLiteral("7"), QStringLiteral("-size"), size,
                                    QStringLiteral("plasma:"), QStringLiteral("("), QStringLiteral("-size"), size,
                                    QStringLiteral("gradient:white-gray20"), QStringLiteral(")"),
                                    QStringLiteral("-alpha"), QStringLiteral("off"), QStringLiteral("-compose"),
                                    QStringLiteral("CopyOpacity"), QStringLiteral("-composite"),
                                    QStringLiteral("-depth"), QStringLiteral("16"), QStringLiteral("PNG64:") + path}))
        return QString();
    return path;
}

#define REQUIRE_SOURCE_PICTURE(variable, name, width, height)                                       \
    const QString variable = VelloraTest::MakeSourcePicture(QStringLiteral(name), width, height);   \
    if (variable.isEmpty())                                                                            \
        GTEST_SKIP() << "ImageMagick is not installed (tools/install-deps.sh installs it)";

// A gate node between the picture's image-open node and the render node.
inline void InsertGate(PictureSnapshot& snapshot, std::uint64_t gateId = 3)
{
    NodeNetwork::State::Node gate;
    gate.id = gateId;
    gate.type = TestTypes::Gate;
    gate.inputs.insert(QStringLiteral("image"), QVariant());
    snapshot.state.nodes.push_back(gate);
    snapshot.state.connections = {
        {gateId, QStringLiteral("image"), snapshot.openId, QStringLiteral("image")},
        {snapshot.renderId, QStringLiteral("image"), gateId, QStringLiteral("image")},
    };
}

// Until the gate holds a run, the event loop running, so that results keep
// arriving and the next row is queued meanwhile; false after the timeout (ms).
inline bool WaitUntilHeld(int timeout = VelloraTest::HangTimeoutMs)
{
    return Gate::get().waitEntered(timeout);
}

// The names in a folder, sorted; temporary files beside a target show here.
inline QStringList FilesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// A tool's standard output, trimmed; empty when it could not run.
inline QString ToolOutput(const QString& tool, const QStringList& arguments)
{
    QByteArray out;
    Fixtures::run(Fixtures::toolPath(tool), arguments, &out);
    return QString::fromUtf8(out).trimmed();
}

inline QByteArray FileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An output folder holding links that lead out of it: `out/<live>` to the
// file "victim/existing.png" (holding "keep"), `out/<dangling>` to
// "victim/new.png", which is not there. A write through either lands in victim/.
struct LinksOutOfFolder {
    QString out;
    QString victim;
    bool made = false;

    LinksOutOfFolder(const QString& root, const QString& live, const QString& dangling)
        : out(root + "/out"), victim(root + "/victim")
    {
        QFile existing(victim + "/existing.png");
        made = QDir().mkpath(out) && QDir().mkpath(victim) && existing.open(QIODevice::WriteOnly)
            && existing.write("keep") == 4
            && ::symlink("../victim/existing.png", QFile::encodeName(out + "/" + live).constData()) == 0
            && ::symlink("../victim/new.png", QFile::encodeName(out + "/" + dangling).constData()) == 0;
    }
    // What victim/ holds is what it held before.
    bool victimUntouched() const
    {
        return FilesIn(victim) == QStringList{"existing.png"} && FileBytes(victim + "/existing.png") == "keep";
    }
};

// A format panel's radio button of that text, or null.
inline QRadioButton* RadioButton(QWidget& panel, const QString& text)
{
    for (QRadioButton* button : panel.findChildren<QRadioButton*>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// The control of a format panel's row of that label, or null.
template <typename T>
T* RowControl(QWidget& panel, const QString& label)
{
    auto* form = panel.findChild<QFormLayout*>();
    for (int row = 0; form && row < form->rowCount(); ++row) {
        QLayoutItem* labelItem = form->itemAt(row, QFormLayout::LabelRole);
        auto* labelWidget = labelItem ? qobject_cast<QLabel*>(labelItem->widget()) : nullptr;
        if (labelWidget && labelWidget->text() == label)
            return qobject_cast<T*>(form->itemAt(row, QFormLayout::FieldRole)->widget());
    }
    return nullptr;
}

inline QComboBox* ProfileBox(QWidget& panel)
{
    return RowControl<QComboBox>(panel, QStringLiteral("Color Profile"));
}

// An export dialog of the format `Dialog` whose writer holds at each new
// percentage until the test lets it on: the export's own callback answers
// first (so a cancel made meanwhile reaches the writer at its next report),
// then `reached(percent)` runs on the GUI thread, and the writer waits until
// resume() is called there. Every answer of the export's callback is kept.
template <typename Dialog>
class SteppedExport : public ReportingExport<Dialog> {
public:
    template <typename... Arguments>
    explicit SteppedExport(Arguments&&... arguments)
        : ReportingExport<Dialog>(std::forward<Arguments>(arguments)...)
    {
        this->reported = [this](int percent, bool answer) { step(percent, answer); };
    }

    std::function<void(int percent)> reached = [this](int) { resume(); };
    void resume() { m_resume.release(); }

    // Read once accept() has returned.
    const std::vector<bool>& answers() const { return m_answers; }
    bool wroteOnTheGUIThread() const { return m_onGUIThread; }

private:
    void step(int percent, bool answer)
    {
        m_answers.push_back(answer);
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
            m_onGUIThread = true; // waiting here would wait for itself
            return;
        }
        if (percent == m_percent)
            return;
        m_percent = percent;
        {
            const ThreadHandOver::Sending sending;
            QMetaObject::invokeMethod(
                &m_receiver, [this, percent] { reached(percent); }, Qt::QueuedConnection);
        }
        // A GUI thread that never comes round fails the test rather than hanging it.
        if (!m_resume.tryAcquire(1, VelloraTest::HangTimeoutMs))
            m_onGUIThread = true;
    }

    int m_percent = -1;
    std::vector<bool> m_answers;
    bool m_onGUIThread = false;
    QSemaphore m_resume;
    // Takes the writing thread's calls.
    ThreadHandOver::Receiver m_receiver;
};

} // namespace VelloraTest
