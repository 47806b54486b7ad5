#pragma once
// Makes the two thumbnails of a batch input on the batch input list's
// thumbnail thread, one request at a time: the original (the file decoded,
// or a camera RAW file's embedded thumbnail) and the preview (the graph's
// render node rendered at 180 x 180 with the file fed into the chosen
// image-open node). Both are fitted into 180 x 180 keeping their aspect, so
// small sources are enlarged. Every request is answered with exactly one
// signal, an empty image when nothing could be made, except the requests met
// once the list's cancel word holds 1: those go unanswered, so that a list
// being destroyed drains the queue at once.
//
// The list pauses the thread by holding the pause mutex: the worker passes a
// pause point at the start of each request and once more in a preview,
// between its render and reading the result. Whether it is held at one now
// can be asked from any thread. A decode or render of a large picture may
// take many seconds, so a pause, and the list's end, first stop the work in
// hand (stopWorkInHand): an original thumbnail stopped by a pause is made
// again after it, a stopped preview is answered and the list, which set its
// status word, asks for it anew; once the list's cancel word holds 1 the
// request in hand goes unanswered too.
//
// Created without parent by the list, moved to its thread, deleted by the
// list on the GUI thread once that thread has ended.
#include <QImage>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>

#include "app/snapshot/State.h"
#include "core/image/RunStatus.h"
#include "core/image/store/ResourceEngine.h"

class QMutex;

class BatchProcessImagesThumbnailWorker : public QObject {
    Q_OBJECT

public:
    // Neither is owned: the list's pause mutex and its cancel word.
    BatchProcessImagesThumbnailWorker(QMutex& pauseMutex, Vellora::ThreadedOperationStatus* listCancelWord);

    // True from just before paused() is emitted until the pause mutex is
    // taken: while whoever holds the mutex keeps it, the worker stays there.
    bool isHeldAtPausePoint() const { return heldAtPausePoint.load(); }

    // Sets the status word of the request in hand to 1, so that its decode
    // stops at the next band of rows and its render at the next node. For the
    // list, on its own thread, with the pause mutex held (or the cancel word
    // set) first: what starts afterwards waits at its pause point or ends.
    // A preview's word is the list's own, alive until the answer arrives.
    void stopWorkInHand();

public Q_SLOTS:
    // The pause point: blocks while the list holds the pause mutex, after
    // announcing it with paused().
    void processPause();
    void processOriginalThumbnail(const QString& filePath, ResourceEngine::Format format);
    // `state` is the worker's own copy; `imageOpenNodeId` receives the input.
    // `threadedOperationStatus` (owned by the list, never null) holds 1 once
    // the list no longer wants the answer: a request cancelled before it
    // starts is answered empty at once, one cancelled while rendering stops
    // at its next node.
    void processPreviewThumbnail(const QString& filePath, ResourceEngine::Format format, NodeNetwork::State state,
                                 std::uint64_t renderNodeId, std::uint64_t imageOpenNodeId,
                                 Vellora::ThreadedOperationStatus* threadedOperationStatus);

Q_SIGNALS:
    // Each is emitted under ThreadHandOver::Sending: they cross to the GUI thread.
    void paused();
    void originalThumbnail(const QString& filePath, const QImage& thumbnailImage);
    void previewThumbnail(const QString& filePath, const QImage& thumbnailImage);

protected:
    bool event(QEvent* event) override;

private:
    class InHand;

    bool listCancelled() const;
    void answerPreview(const QString& filePath, const QImage& thumbnailImage);

    QMutex& pauseMutex;
    Vellora::ThreadedOperationStatus* listCancelWord = nullptr;
    std::atomic<bool> heldAtPausePoint{false};
    // The status word of the work stopWorkInHand stops, null between requests.
    std::atomic<Vellora::ThreadedOperationStatus*> workInHand{nullptr};
    // An original thumbnail's status word, 0 again for every attempt.
    Vellora::ThreadedOperationStatus originalStatus{0};
};
