#pragma once
// The scene that holds the node graph: nodes with their rows and anchors,
// connection lines and the widgets rows embed through proxies. On top of
// Qt's scene it walks the keyboard focus through the fields of nodes with
// Tab and Shift+Tab, turns Delete and Backspace into a request to delete the
// selected nodes (unless a focused control takes the key), reports the ungroup
// modifiers (Control and Alt held together) being pressed and released, and
// turns a double click on empty space into a request to clear the selection.
// It decides nothing about the graph: it only raises its three signals, which
// the application wires to the graph director. GUI thread only.
#include <QGraphicsScene>
#include <QRectF>

namespace NodeNetwork {

class Graph;
class GraphDirector;

// Control and Alt both held: the ungroup gesture. Real key state where the
// window system offers it.
bool UngroupKeyboardModifiersPressed();
// Neither Control nor Alt held.
bool UngroupKeyboardModifiersNotPressed();

class GraphicsScene : public QGraphicsScene {
    Q_OBJECT

public:
    // The area the graph views show and pan within.
    static QRectF area() { return QRectF(0, 0, 100000, 100000); }

    // Without an item index: items move all the time and are few.
    explicit GraphicsScene(QObject* parent = nullptr);
    ~GraphicsScene() override;

    // Both borrowed: the graph for the first selected node, the director for
    // the nodes under a point.
    void setGraph(Graph* graph) { m_graph = graph; }
    Graph* graph() const { return m_graph; }
    void setGraphDirector(GraphDirector* director) { m_director = director; }
    GraphDirector* graphDirector() const { return m_director; }

    // Moves the keyboard focus to the next (previous) control: inside an
    // open drop-down shown through a proxy, among the fields of the node that
    // holds the focus, or into the first selected node. True when it moved.
    bool focusNextPrevChild(bool next);

Q_SIGNALS:
    void shouldDeselectNodes();
    void shouldUpdateMovingNode();
    void shouldDeleteSelectedNodes();

protected:
    // Tab and Backtab are caught here: Qt's own scene traversal is not virtual.
    bool event(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    // Never handed to items.
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) override;

private:
    bool focusInsideEmbeddedPopup(bool next);

    // Raised while the scene moves the focus itself, so that the focus-in
    // events this causes are not handled again.
    int m_focusGuard = 0;
    Graph* m_graph = nullptr;
    GraphDirector* m_director = nullptr;
};

} // namespace NodeNetwork
