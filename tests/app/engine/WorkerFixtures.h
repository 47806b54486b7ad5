#pragma once
// What the tests of the render worker share: a log of its signals, and nodes
// of the test types in hand-built snapshots.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <functional>

#include "app/engine/PixelControllerWorker.h"
#include "tests/app/engine/EngineFixtures.h"
#include "tests/app/engine/TestNodeTypes.h"

namespace VelloraTest {

// The worker's signals in the order they came, as "progress 33",
// "completed <level>:<node id>", "released <level>:<node id>" and "finished".
// `onCompleted` sees each completed task while it is being reported.
struct WorkerLog {
    QStringList events;
    std::function<void(unsigned int, PixelController::WorkOrder::Task*, const Vellora::FieldUpdateRectMap&)>
        onCompleted;

    void attach(PixelControllerWorker& worker, Qt::ConnectionType type = Qt::DirectConnection, QObject* context = nullptr)
    {
        QObject* receiver = context ? context : &worker;
        QObject::connect(
            &worker, &PixelControllerWorker::nodeCompleted, receiver,
            [this](unsigned int level, PixelController::WorkOrder::Task* task, const Vellora::FieldUpdateRectMap& out) {
                events << QStringLiteral("completed %1:%2").arg(level).arg(task->node->id);
                if (onCompleted)
                    onCompleted(level, task, out);
            },
            type);
        QObject::connect(
            &worker, &PixelControllerWorker::nodeNoLongerNeeded, receiver,
            [this](unsigned int level, Vellora::NodeData* node) {
                events << QStringLiteral("released %1:%2").arg(level).arg(node->id);
            },
            type);
        QObject::connect(
            &worker, &PixelControllerWorker::progress, receiver,
            [this](int amount) { events << QStringLiteral("progress %1").arg(amount); }, type);
        QObject::connect(
            &worker, &PixelControllerWorker::finished, receiver, [this]() { events << QStringLiteral("finished"); },
            type);
    }
};

// A Canvas source of that size.
inline NodeNetwork::State::Node& addCanvas(NodeNetwork::State& state, std::uint64_t id, int width, int height)
{
    NodeNetwork::State::Node& node = addNode(state, id, TestTypes::Canvas);
    node.inputs.remove(QStringLiteral("image"));
    node.inputs.insert(QStringLiteral("width"), width);
    node.inputs.insert(QStringLiteral("height"), height);
    return node;
}

// An Open source of a stored picture.
inline NodeNetwork::State::Node& addOpen(NodeNetwork::State& state, std::uint64_t id, Vellora::ResourceId resource)
{
    NodeNetwork::State::Node& node = addNode(state, id, TestTypes::Open);
    node.inputs.remove(QStringLiteral("image"));
    node.inputs.insert(QStringLiteral("resource"), QVariant::fromValue(resource));
    return node;
}

// Runs the order on the calling thread with direct signals; returns the log.
inline QStringList runOrder(PixelController::WorkOrder& order, Vellora::ThreadedOperationStatus* status = nullptr,
                            PixelControllerWorker::CacheMode mode = PixelControllerWorker::KeepResults,
                            WorkerLog* log = nullptr)
{
    WorkerLog own;
    WorkerLog& used = log ? *log : own;
    PixelControllerWorker worker(&order, status);
    worker.setCacheMode(mode);
    used.attach(worker);
    worker.process();
    return used.events;
}

} // namespace VelloraTest
