#pragma once
// Renders one node of a graph snapshot at full resolution on a scheduler of
// its own, under a progress bar with a Cancel button, and hands out one
// image-valued field of that node: the rendered image itself, shared and
// read only (a full-resolution picture is hundreds of megabytes to copy).
// The snapshot is the dialog's own copy: edits of the graph made after
// construction do not reach the render.
//
// Use: construct (rendering starts at once), exec(), read renderedImage()
// only after Accepted, then destroy the dialog right away: destruction stops
// the render and waits for its worker thread. exec() returns Accepted once
// the render has finished, also when no image was found or the snapshot
// held no such node to render (renderedImage() is then null); Rejected at
// once on Cancel, Escape or closing the window. GUI thread only.
#include <QDialog>
#include <QString>

#include <cstdint>

#include "app/engine/PixelControllerScheduler.h"
#include "app/snapshot/State.h"
#include "core/image/Image.h"

class ProgressBar;

class RenderDialog : public QDialog {
    Q_OBJECT

public:
    // Where the field is looked up once the node is rendered.
    enum FieldDirection {
        Input = 0,
        Output = 1,
    };

    RenderDialog(NodeNetwork::State state, unsigned long nodeId, RenderDialog::FieldDirection direction,
                 const QString& fieldName, QWidget* parent);
    ~RenderDialog() override;

    // The result, to be read and never written; it outlives the dialog. Null
    // when the render was cancelled, or the node, the field or an image in it
    // was missing.
    Vellora::ImagePtr renderedImage() const;

public Q_SLOTS:
    void renderProgressUpdated(int progress);
    // Takes the field's image, if any, and accepts the dialog; also at the
    // end of an order that finished nothing. Once only.
    void renderFinished();

private:
    std::uint64_t m_nodeId = 0;
    FieldDirection m_direction = Input;
    QString m_fieldName;
    ProgressBar* m_progressBar = nullptr;
    PixelControllerScheduler m_scheduler;
    Vellora::ImagePtr m_result;
    bool m_finished = false;
};
