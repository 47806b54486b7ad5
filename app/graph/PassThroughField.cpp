#include "app/graph/PassThroughField.h"

#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QPen>

#include <algorithm>
#include <utility>

#include "core/image/Platform.h"
#include "core/nodes/Anchor.h"
#include "core/widgets/IconPushButton.h"
#include "core/widgets/LineEdit.h"

namespace NodeNetwork {

namespace {

constexpr float AnchorSize = 15;
constexpr float AnchorInset = 2;
constexpr qreal EditorX = 19;

// Framed like the node's other buttons: the style's own bevel draws a black square on the node body.
Vellora::IconPushButton* makeButton(const char* iconFile)
{
    auto* button = new Vellora::IconPushButton(Vellora::Platform::IconsDirectory() + QLatin1String(iconFile));
    button->setBevel(Vellora::IconPushButton::RoundedBevel);
    return button;
}

// The row's scene shows the widget through a proxy that is a child item of
// the row, so widget and proxy go with the row.
QGraphicsProxyWidget* embed(PassThroughField* row, QWidget* widget)
{
    // The group's body shows around the widget's own painting.
    widget->setAttribute(Qt::WA_TranslucentBackground);
    QGraphicsProxyWidget* proxy = row->scene()->addWidget(widget);
    proxy->setParentItem(row);
    return proxy;
}

} // namespace

PassThroughField::PassThroughField(QGraphicsItem* parent, Vellora::Anchor* leftAnchor, Vellora::Anchor* rightAnchor)
    : QGraphicsRectItem(parent)
    , m_leftAnchorItem(leftAnchor)
    , m_rightAnchorItem(rightAnchor)
{
    setPen(Qt::NoPen);
    m_leftAnchorItem->setParentItem(this);
    m_rightAnchorItem->setParentItem(this);
}

// Embedded widgets are child items of the row through their proxies and go with it.
PassThroughField::~PassThroughField()
{
    for (QWidget* part : {static_cast<QWidget*>(m_displayNameEdit), static_cast<QWidget*>(m_upButton),
                          static_cast<QWidget*>(m_downButton), static_cast<QWidget*>(m_deleteButton)}) {
        if (part)
            disconnect(part, nullptr, this, nullptr);
    }
}

void PassThroughField::setDisplayName(const QString& displayName)
{
    m_displayName = displayName;
    if (m_displayNameEdit)
        m_displayNameEdit->setText(displayName);
}

QString PassThroughField::displayName() const
{
    return m_displayNameEdit ? m_displayNameEdit->text() : m_displayName;
}

void PassThroughField::setSize(float width, float height)
{
    QGraphicsRectItem::setRect(0, 0, width, height);
    layout();
}

void PassThroughField::setRect(double x, double y, double width, double height)
{
    QGraphicsRectItem::setRect(x, y, width, height);
}

void PassThroughField::setRect(const QRectF& rect)
{
    QGraphicsRectItem::setRect(rect);
}

void PassThroughField::layout()
{
    const QRectF box = rect();
    const float y = float(box.height()) * 0.5f - AnchorSize * 0.5f;
    m_leftAnchorItem->setPos(AnchorInset, y);
    m_leftAnchorItem->setRect(0, 0, AnchorSize, AnchorSize);
    m_rightAnchorItem->setPos(box.width() - AnchorSize - AnchorInset, y);
    m_rightAnchorItem->setRect(0, 0, AnchorSize, AnchorSize);

    if (!m_displayNameEditProxy || !m_upButtonProxy || !m_downButtonProxy || !m_deleteButtonProxy)
        return;

    // Square buttons as high as the row, packed leftward from the right anchor.
    const int side = int(box.height());
    for (QWidget* button : {static_cast<QWidget*>(m_upButton), static_cast<QWidget*>(m_downButton),
                            static_cast<QWidget*>(m_deleteButton)}) {
        button->setMinimumSize(side, side);
        button->setMaximumSize(side, side);
    }
    m_deleteButtonProxy->setPos(m_rightAnchorItem->x() - m_deleteButton->width() - 1, 0);
    m_downButtonProxy->setPos(m_deleteButtonProxy->x() - 2 - m_downButton->width(), 0);
    m_upButtonProxy->setPos(m_downButtonProxy->x() - 1 - m_upButton->width(), 0);

    // The editor fills the room between the left anchor and the buttons.
    m_displayNameEditProxy->setPos(EditorX, 0);
    // Never below 0, also in a row not sized yet.
    const QSize editor(std::max(int(m_upButtonProxy->x() - 1) - int(EditorX), 0), side);
    m_displayNameEdit->setMinimumSize(editor);
    m_displayNameEdit->setMaximumSize(editor);
}

void PassThroughField::addedToScene()
{
    if (m_displayNameEditProxy || !scene())
        return;
    m_displayNameEdit = new Vellora::LineEdit;
    m_displayNameEdit->setText(m_displayName);
    m_upButton = makeButton("group_node_field_up.svg");
    m_downButton = makeButton("group_node_field_down.svg");
    m_deleteButton = makeButton("group_node_field_delete.svg");
    connect(m_upButton, &QPushButton::clicked, this, qOverload<>(&PassThroughField::upClicked));
    connect(m_downButton, &QPushButton::clicked, this, qOverload<>(&PassThroughField::downClicked));
    connect(m_deleteButton, &QPushButton::clicked, this, qOverload<>(&PassThroughField::deleteClicked));
    m_displayNameEditProxy = embed(this, m_displayNameEdit);
    m_upButtonProxy = embed(this, m_upButton);
    m_downButtonProxy = embed(this, m_downButton);
    m_deleteButtonProxy = embed(this, m_deleteButton);
    layout();
}

QVariant PassThroughField::itemChange(GraphicsItemChange change, const QVariant& value)
{
    // A row no one sees needs no widgets: a collapsed group never shows its
    // rows, and a large project holds thousands of them.
    if ((change == ItemVisibleHasChanged || change == ItemSceneHasChanged) && scene() && isVisible())
        addedToScene();
    return QGraphicsRectItem::itemChange(change, value);
}

void PassThroughField::upClicked()
{
    Q_EMIT upClicked(this);
}

void PassThroughField::downClicked()
{
    Q_EMIT downClicked(this);
}

void PassThroughField::deleteClicked()
{
    Q_EMIT deleteClicked(this);
}

} // namespace NodeNetwork
