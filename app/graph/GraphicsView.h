#pragma once
// The view through which the user sees and edits the node graph: a dark
// background with a two-level grid, zoom in steps of 1.5 between -5 and +3
// (Control and the wheel zoom about the mouse), panning without bounds by
// dragging with the middle button or Control and the left button, fitting
// all nodes, the selection or a stored rectangle, and the visible scene
// rectangle kept in a snapshot. Scrolling sets the always hidden scroll bars,
// whose ranges the view widens itself. The application's combined view
// derives from it. GUI thread only.
#include <QGraphicsView>

class QPainter;

namespace NodeNetwork {

class Graph;
class GraphicsScene;
struct State;

// One level of the grid over `rect` (scene units): a line every `spacing`
// units counted from the scene origin, one pixel wide whatever the zoom,
// drawn in one call. A spacing below 1 draws nothing.
void DrawGrid(QPainter* painter, const QRectF& rect, QColor color, int spacing);

class GraphicsView : public QGraphicsView {
    Q_OBJECT

public:
    GraphicsView(GraphicsScene* scene, Graph* graph);
    ~GraphicsView() override;

    // One zoom step (+1 in, -1 out) about the centre of the view; nothing
    // beyond -5 and +3.
    void zoomCenter(int steps);
    // The largest zoom step at which `rect` fits, centred on it. A rectangle
    // that is not finite is ignored.
    void fitRect(const QRectF& rect);
    // The visible scene rectangle into the snapshot, and back: a stored
    // rectangle without area (or not finite) fits all nodes instead. While the
    // view shows what loading showed, save writes the rectangle that was
    // loaded: fitting it to the view changes it, and a save and an open
    // would move it every time.
    virtual void save(State& state);
    virtual void load(const State& state);

    int zoomStep() const { return m_zoomStep; }
    float zoomScale() const { return m_zoomScale; }
    bool isPanning() const { return m_panning; }

public Q_SLOTS:
    void zoomIn();
    void zoomOut();
    void resetZoom();
    void fitAllNodes();
    void fitSelectedNode();

protected:
    // Presses over items go to them (Control+Alt too); Control+left or the
    // middle button elsewhere pans; other presses on the background are
    // left to subclasses (Qt sees them only while a popup is open).
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    // To embedded controls; Control zooms about the mouse. The view itself never scrolls.
    void wheelEvent(QWheelEvent* event) override;
    // Resizing or showing never re-centres the view.
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // Tab walks the fields of nodes.
    bool focusNextPrevChild(bool next) override;
    void drawBackground(QPainter* painter, const QRectF& rect) override;

    Graph* graph() const { return m_graph; }

private:
    // One zoom factor on the step, the scale, the view and the scroll
    // ranges; false (nothing changed) beyond the limits.
    bool applyZoomStep(int steps);

    Graph* m_graph;
    bool m_panning = false;
    QPoint m_panStart;
    int m_panScrollStart[2] = {0, 0};
    float m_zoomScale = 1.0f;
    int m_zoomStep = 0;
    // The rectangle last loaded, and the one the view showed for it.
    QRectF m_loadedView;
    QRectF m_shownForLoadedView;
};

} // namespace NodeNetwork
