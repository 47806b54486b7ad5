#pragma once
// One row of an expanded group node's side columns: a connection point at
// each end, an editor for the field's display name between them, and three
// small buttons asking the group to move the field up, move it down or delete
// it. The row paints nothing itself and knows nothing of names, order or
// connections; it places its parts inside the rectangle the group gives it and
// reports clicks and finished edits of the name with a pointer to itself. The
// editor and the buttons are made only while they are in use
// (core/nodes/SceneControl.h); the row holds the name. GUI thread only.
#include <QGraphicsRectItem>
#include <QObject>
#include <QString>

namespace Vellora {
class Anchor;
class SceneControl;
} // namespace Vellora

namespace NodeNetwork {

class PassThroughField : public QObject, public QGraphicsRectItem {
    Q_OBJECT

public:
    // Both anchors become child items of the row. The items that stand for
    // the editor and the buttons are made when the row is first shown in a
    // scene.
    PassThroughField(QGraphicsItem* parent, Vellora::Anchor* leftAnchor, Vellora::Anchor* rightAnchor);
    ~PassThroughField() override;

    Vellora::Anchor* leftAnchor() const { return m_leftAnchorItem; }
    Vellora::Anchor* rightAnchor() const { return m_rightAnchorItem; }

    // The editor's text, as typed. A finished edit that changed it is
    // announced (`displayNameEdited`), not every keystroke.
    void setDisplayName(const QString& displayName);
    QString displayName() const;

    // The rectangle becomes (0, 0, width, height) and the parts follow.
    void setSize(float width, float height);
    // Only the rectangle; nothing moves.
    void setRect(double x, double y, double width, double height);
    void setRect(const QRectF& rect);
    // Anchors on both edges, centred vertically; the editor and the buttons
    // once the row has been shown in a scene.
    void layout();
    // Makes the items of the editor and the buttons, once, when the row is
    // in a scene.
    virtual void addedToScene();

    // The editor and the buttons; null until the row has been shown in a scene.
    Vellora::SceneControl* editorControl() const { return m_displayNameControl; }
    Vellora::SceneControl* upControl() const { return m_upControl; }
    Vellora::SceneControl* downControl() const { return m_downControl; }
    Vellora::SceneControl* deleteControl() const { return m_deleteControl; }

Q_SIGNALS:
    void upClicked(NodeNetwork::PassThroughField* passThroughField);
    void downClicked(NodeNetwork::PassThroughField* passThroughField);
    void deleteClicked(NodeNetwork::PassThroughField* passThroughField);
    void displayNameEdited(NodeNetwork::PassThroughField* passThroughField);

protected:
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;

private Q_SLOTS:
    void upClicked();
    void downClicked();
    void deleteClicked();

private:
    Vellora::SceneControl* makeButton(const QString& icon, void (PassThroughField::*clicked)());

    Vellora::Anchor* m_leftAnchorItem;
    Vellora::Anchor* m_rightAnchorItem;
    // What the editor shows, and the name as last set or announced.
    QString m_displayName;
    QString m_settledDisplayName;
    Vellora::SceneControl* m_displayNameControl = nullptr;
    Vellora::SceneControl* m_upControl = nullptr;
    Vellora::SceneControl* m_downControl = nullptr;
    Vellora::SceneControl* m_deleteControl = nullptr;
};

} // namespace NodeNetwork
