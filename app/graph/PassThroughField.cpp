#include "app/graph/PassThroughField.h"

#include <QPen>

#include <algorithm>
#include <utility>

#include "app/graph/NameEditor.h"
#include "core/image/Platform.h"
#include "core/nodes/Anchor.h"
#include "core/nodes/SceneControl.h"
#include "core/widgets/IconPushButton.h"
#include "core/widgets/LineEdit.h"

namespace NodeNetwork {

namespace {

constexpr float AnchorSize = 15;
constexpr float AnchorInset = 2;
constexpr qreal EditorX = 19;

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

// The controls are child items of the row and go with it; what they do on
// their way out no longer reaches it.
PassThroughField::~PassThroughField()
{
    for (Vellora::SceneControl* control : {m_displayNameControl, m_upControl, m_downControl, m_deleteControl}) {
        if (control)
            control->detach();
    }
}

void PassThroughField::setDisplayName(const QString& displayName)
{
    m_displayName = displayName;
    m_settledDisplayName = displayName;
    if (!m_displayNameControl)
        return;
    if (auto* live = static_cast<Vellora::LineEdit*>(m_displayNameControl->liveControl()))
        live->setText(displayName);
    m_displayNameControl->update();
}

QString PassThroughField::displayName() const
{
    return m_displayName;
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

    if (!m_displayNameControl)
        return;

    // Square buttons as high as the row, packed leftward from the right anchor.
    const int side = int(box.height());
    const qreal deleteX = m_rightAnchorItem->x() - side - 1;
    const qreal downX = deleteX - 2 - side;
    const qreal upX = downX - 1 - side;
    m_deleteControl->setControlGeometry(QPointF(deleteX, 0), side, side);
    m_downControl->setControlGeometry(QPointF(downX, 0), side, side);
    m_upControl->setControlGeometry(QPointF(upX, 0), side, side);

    // The editor fills the room between the left anchor and the buttons,
    // never below 0, also in a row not sized yet.
    const int editor = std::max(int(upX - 1) - int(EditorX), 0);
    m_displayNameControl->setControlGeometry(QPointF(EditorX, 0), editor, side);
}

Vellora::SceneControl* PassThroughField::makeButton(const QString& icon, void (PassThroughField::*clicked)())
{
    Vellora::SceneControl::Kind kind;
    kind.make = [icon]() -> QWidget* {
        // Framed like the node's other buttons: the style's own bevel draws a
        // black square on the node body.
        auto* button = new Vellora::IconPushButton(icon);
        button->setBevel(Vellora::IconPushButton::RoundedBevel);
        return button;
    };
    kind.set = [](QWidget&) {};
    kind.wire = [this, clicked](QWidget& control) { connect(static_cast<QPushButton*>(&control), &QPushButton::clicked, this, clicked); };
    return new Vellora::SceneControl(this, this, std::move(kind), QStringLiteral("pass-through button ") + icon);
}

void PassThroughField::addedToScene()
{
    if (m_displayNameControl || !scene())
        return;
    Vellora::SceneControl::Kind editor = NameEditorKind(this, &m_displayName, &m_settledDisplayName,
                                                        [this] { Q_EMIT displayNameEdited(this); });
    m_displayNameControl =
        new Vellora::SceneControl(this, this, std::move(editor), QStringLiteral("pass-through editor"));
    // The icons' folder is found on disk: once for the row's three buttons.
    const QString icons = Vellora::Platform::IconsDirectory();
    m_upControl = makeButton(icons + QLatin1String("group_node_field_up.svg"), qOverload<>(&PassThroughField::upClicked));
    m_downControl =
        makeButton(icons + QLatin1String("group_node_field_down.svg"), qOverload<>(&PassThroughField::downClicked));
    m_deleteControl =
        makeButton(icons + QLatin1String("group_node_field_delete.svg"), qOverload<>(&PassThroughField::deleteClicked));
    layout();
}

QVariant PassThroughField::itemChange(GraphicsItemChange change, const QVariant& value)
{
    // A row no one sees needs no controls: a collapsed group never shows its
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
