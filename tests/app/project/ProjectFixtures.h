#pragma once
// Shared by the project-file tests: the serialiser as start-up fills it
// (built-in value types only, no plug-in in a test process), the command-line
// tools the tests check files with, and small builders of snapshots and entries.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDomDocument>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <vector>

#include "app/engine/PixelNodeEngine.h"
#include "app/host/LoadPlugins.h"
#include "app/snapshot/State.h"
#include "app/project/ProjectArchive.h"
#include "app/project/XmlGraphState.h"
#include "core/image/Image.h"
#include "core/image/files/ImageBuffer.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/SampleNode.h"
#include "tests/support/StandardOutputCapture.h"

namespace VelloraTest {

// Node types without plug-in id that the tests' graphs use, known to the
// node-type registry as a program's own would be: reading a project keeps
// only nodes of types the registry can create.
inline const QStringList& PlainNodeTypes()
{
    static const QStringList types = {"blur", "open", "paint", "raw", "sample", "vellora.paint"};
    return types;
}

// A registry with the built-in value types, as LoadPlugins leaves it, and
// the plain node types registered.
inline std::unique_ptr<XmlGraphState> BuiltInRegistry()
{
    auto registry = std::make_unique<XmlGraphState>();
    Plugins plugins;
    StandardOutputCapture output;
    LoadPlugins(registry.get(), plugins);
    EXPECT_EQ(output.finish(), QByteArray());
    for (const QString& type : PlainNodeTypes())
        if (!PixelNodeEngine::Get()->IsNodeFlagSet(type, 0))
            PixelNodeEngine::Get()->RegisterNode(
                type, "Test", type, 0, [] { return new SampleNode; },
                [](const Vellora::RunParameters&, const Vellora::RunSettings&, const Vellora::RunStatus&) {}, nullptr,
                nullptr);
    return registry;
}

struct ToolRun {
    int exitCode = -1;
    QString output; // standard output and standard error
};

inline ToolRun RunTool(const QString& program, const QStringList& arguments, const QString& directory = QString())
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!directory.isEmpty())
        process.setWorkingDirectory(directory);
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(VelloraTest::HangTimeoutMs)) << program.toStdString();
    ToolRun run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = QString::fromUtf8(process.readAll());
    return run;
}

// xmllint's answer to an XPath expression over a file.
inline QString XPath(const QString& file, const QString& expression)
{
    const ToolRun run = RunTool("xmllint", {"--xpath", expression, file});
    EXPECT_EQ(run.exitCode, 0) << expression.toStdString() << ": " << run.output.toStdString();
    return run.output.endsWith('\n') ? run.output.chopped(1) : run.output;
}

// The bytes of one entry of a project file; empty when it has none.
inline QByteArray ProjectEntry(const QString& archive, const QString& name)
{
    const ZipArchive zip(archive.toStdString());
    std::vector<unsigned char> bytes;
    if (!ReadZipEntry(zip, ZipDirectory(zip), name.toStdString(), bytes, 1u << 30))
        return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
}

inline bool WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The image buffer entry a project stores for `image`.
inline QByteArray ImageBufferBytes(const Vellora::Image& image)
{
    std::vector<unsigned char> bytes;
    WriteImageBuffer(std::make_shared<const Vellora::Image>(image), bytes);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
}

inline NodeNetwork::State::Node MakeNode(std::uint64_t id, const QString& type,
                                         const QHash<QString, QVariant>& inputs = {})
{
    NodeNetwork::State::Node node;
    node.id = id;
    node.type = type;
    node.inputs = inputs;
    return node;
}

} // namespace VelloraTest
