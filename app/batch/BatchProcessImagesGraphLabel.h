#pragma once
// The picture of the node graph on the batch dialog's "Graph" tab, shown
// scaled, with an outline over every node that can receive the batch's
// inputs: solid for the two picked nodes, dashed for the others, lit up under
// the mouse. A completed click (press and release on one node) on a node that
// is not picked yet is announced with nodeClicked; the dialog then picks it
// through its combo boxes.
//
// Node rectangles are in the picture's own pixels; the zoom is the widget's
// width over the pixmap's.
#include <QHash>
#include <QLabel>
#include <QRectF>

#include <cstdint>

class BatchProcessImagesGraphLabel : public QLabel {
    Q_OBJECT

public:
    explicit BatchProcessImagesGraphLabel(QWidget* parent = nullptr);

    void setup(const QHash<unsigned long, QRectF>& rects);
    void setSelectedImageOpenNode(unsigned long id);
    void setSelectedRawImageOpenNode(unsigned long id);

    // 0 without a pixmap.
    float pixmapScale() const;
    // The first node whose scaled rectangle holds the point (edges included); 0 when none.
    std::uint64_t nodeAtPoint(const QPoint& point) const;

Q_SIGNALS:
    void nodeClicked(std::uint64_t nodeId);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::uint64_t m_hoveredNode = 0;
    std::uint64_t m_pressedNode = 0;
    std::uint64_t m_selectedImageOpenNode = 0;
    std::uint64_t m_selectedRawImageOpenNode = 0;
    QHash<unsigned long, QRectF> m_nodeRects;
};
