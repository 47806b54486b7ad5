#pragma once
// The base of every row of a node: a graphics item that knows its minimum
// size, draws its label and may carry an anchor. Layouts read the measures,
// then place the row with setPos and size it with setSize. The name identifies
// the field inside its node; the display name is only the text shown.
// GUI thread only.
#include <QGraphicsRectItem>
#include <QObject>
#include <QString>

#include "core/VelloraExport.h"

namespace Vellora {

class Anchor;

class VELLORA_EXPORT FieldBase : public QObject, public QGraphicsRectItem {
    Q_OBJECT

public:
    // The same item type for every row class; nodes and shadows answer others.
    enum { Type = QGraphicsItem::UserType + 4 };

    QString name() const { return m_name; }
    QString displayName() const { return m_displayName; }
    void setDisplayName(const QString& displayName);

    Anchor* anchor() { return m_anchor; }
    const Anchor* anchor() const { return m_anchor; }

    // Puts the anchor at the row's left edge, centred on the first line.
    void layout();

    // Plain rectangle changes; no hook runs.
    void setRect(double x, double y, double width, double height);
    void setRect(const QRectF& rect);
    // How layouts size a row: the rectangle becomes (0, 0, width, height),
    // then sizeChanged hears the three values.
    void setSize(float width, float height, float labelWidth);

    virtual float minWidth() const;
    virtual float minHeight() const;
    virtual float labelWidth() const;
    int type() const override;

protected:
    // The row becomes a child item of `parent`; its QObject has no parent and
    // it is deleted with the parent item. A given anchor becomes the row's child.
    FieldBase(QString name, QGraphicsItem* parent, Anchor* anchor, QString displayName);

    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;

    // Runs once, the first time the row finds itself in a scene. Rows that
    // wrap a widget make its proxy here: proxies are made through the scene.
    virtual void addedToScene();
    // `labelWidth` is the label column the layout shares among rows of one
    // kind, so that controls beside the labels start at one x.
    virtual void sizeChanged(float width, float height, float labelWidth);

private:
    QString m_name;
    Anchor* m_anchor;
    QString m_displayName;
    bool m_addedToScene = false;
};

} // namespace Vellora
