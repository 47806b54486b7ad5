#pragma once
// One row of an expanded group node's side columns: a connection point at
// each end, an editor for the field's display name between them, and three
// small buttons asking the group to move the field up, move it down or delete
// it. The row paints nothing itself and knows nothing of names, order or
// connections; it places its parts inside the rectangle the group gives it and
// reports clicks with a pointer to itself. GUI thread only.
#include <QGraphicsRectItem>
#include <QObject>
#include <QString>

class QGraphicsProxyWidget;

namespace Vellora {
class Anchor;
class IconPushButton;
class LineEdit;
} // namespace Vellora

namespace NodeNetwork {

class PassThroughField : public QObject, public QGraphicsRectItem {
    Q_OBJECT

public:
    // Both anchors become child items of the row. The editor and the buttons,
    // with the proxies that show them, are made when the row is first shown
    // in a scene.
    PassThroughField(QGraphicsItem* parent, Vellora::Anchor* leftAnchor, Vellora::Anchor* rightAnchor);
    ~PassThroughField() override;

    Vellora::Anchor* leftAnchor() const { return m_leftAnchorItem; }
    Vellora::Anchor* rightAnchor() const { return m_rightAnchorItem; }

    // The editor's text; the user's edits are not announced.
    void setDisplayName(const QString& displayName);
    QString displayName() const;

    // The rectangle becomes (0, 0, width, height) and the parts follow.
    void setSize(float width, float height);
    // Only the rectangle; nothing moves.
    void setRect(double x, double y, double width, double height);
    void setRect(const QRectF& rect);

    // Anchors on both edges, centred vertically; the buttons and the editor
    // only once their proxies exist.
    void layout();

    // Makes the widgets and their proxies, once, when the row is in a scene.
    virtual void addedToScene();

Q_SIGNALS:
    void upClicked(NodeNetwork::PassThroughField* passThroughField);
    void downClicked(NodeNetwork::PassThroughField* passThroughField);
    void deleteClicked(NodeNetwork::PassThroughField* passThroughField);

protected:
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;

private Q_SLOTS:
    void upClicked();
    void downClicked();
    void deleteClicked();

private:
    Vellora::Anchor* m_leftAnchorItem;
    Vellora::Anchor* m_rightAnchorItem;
    // Kept while the editor is not made yet.
    QString m_displayName;
    Vellora::LineEdit* m_displayNameEdit = nullptr;
    QGraphicsProxyWidget* m_displayNameEditProxy = nullptr;
    Vellora::IconPushButton* m_upButton = nullptr;
    QGraphicsProxyWidget* m_upButtonProxy = nullptr;
    Vellora::IconPushButton* m_downButton = nullptr;
    QGraphicsProxyWidget* m_downButtonProxy = nullptr;
    Vellora::IconPushButton* m_deleteButton = nullptr;
    QGraphicsProxyWidget* m_deleteButtonProxy = nullptr;
};

} // namespace NodeNetwork
