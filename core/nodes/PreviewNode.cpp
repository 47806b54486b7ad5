#include "core/nodes/PreviewNode.h"

#include <QAction>
#include <QCoreApplication>
#include <QGraphicsSceneContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>
#include <QTime>
#include <QTimer>

#include <unordered_set>
#include <utility>

#include "core/image/Platform.h"
#include "core/image/XmlHelpers.h"
#include "core/nodes/fields/ComboBoxInputField.h"
#include "core/nodes/fields/ImagePreviewField.h"
#include "core/nodes/OutputField.h"
#include "core/widgets/Palettes.h"

namespace {

// The header icons, shared by every preview node of the process: each twice,
// tinted for a normal and for a highlighted header. A renderer whose file was
// missing stays invalid and is tried again by the next node constructed.
struct HeaderIcons {
    QSvgRenderer loading;
    QSvgRenderer primary;
    QSvgRenderer secondary;
    QSvgRenderer primaryAndSecondary;
};
struct PreviewNodeIcons {
    HeaderIcons normal;
    HeaderIcons highlighted;
};
Q_GLOBAL_STATIC(PreviewNodeIcons, previewNodeIcons)

void loadIfInvalid(QSvgRenderer& renderer, const char* fileName, const QColor& colour)
{
    if (!renderer.isValid())
        Vellora::LoadSvgWithReplace(renderer, Vellora::Platform::IconsDirectory() + QLatin1String(fileName),
                                    QStringLiteral("#000000"), colour.name());
}

void loadIfInvalid(HeaderIcons& icons, const QColor& colour)
{
    loadIfInvalid(icons.loading, "node_loading.svg", colour);
    loadIfInvalid(icons.primary, "node_primary.svg", colour);
    loadIfInvalid(icons.secondary, "node_secondary.svg", colour);
    loadIfInvalid(icons.primaryAndSecondary, "node_primary_and_secondary.svg", colour);
}

// Receivers find the emblem by its name in queued connections and signal spies.
const int EmblemMetaType = qRegisterMetaType<Vellora::PreviewNode::Emblem>("Vellora::PreviewNode::Emblem");

constexpr int LoadingInterval = 100;
constexpr int IconSize = 16;

// One timer turns the spinners of every loading node. Qt searches a list of
// all its timers whenever one stops, and a large project's render starts and
// stops a spinner per node: a timer per node would make that take time with
// the square of the nodes. Joining nodes never restart it, so a stream of
// them does not hold the others' spinners still.
struct Spinners {
    // Made on first use as a child of the application, and gone with it.
    QPointer<QTimer> timer;
    std::unordered_set<Vellora::PreviewNode*> nodes;
};
Q_GLOBAL_STATIC(Spinners, spinners)

void stopTurning(Vellora::PreviewNode* node)
{
    Spinners& turning = *spinners;
    turning.nodes.erase(node);
    if (turning.nodes.empty() && turning.timer)
        turning.timer->stop();
}

} // namespace

namespace Vellora {

PreviewNode::PreviewNode(QGraphicsItem* parent, bool hasImageOutput)
    : Node(parent)
{
    PreviewNodeIcons& icons = *previewNodeIcons;
    loadIfInvalid(icons.normal, QGuiApplication::palette().color(QPalette::Current, QPalette::Text));
    loadIfInvalid(icons.highlighted, StylePalette::HighlightText);

    m_previewField = new ImagePreviewField(QStringLiteral("preview"), this);
    m_inputFields.push_back(m_previewField);
    connect(m_previewField, &ImagePreviewField::imageChanged, this, &PreviewNode::layout);

    if (hasImageOutput) {
        m_outputFields.push_back(
            new OutputField(QStringLiteral("image"), this, createAnchor(Anchor::Output), QStringLiteral("Image")));
    }
}

PreviewNode::~PreviewNode()
{
    if (m_loading && !spinners.isDestroyed())
        stopTurning(this);
    delete m_contextMenu.data();
}

void PreviewNode::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget)
{
    Node::paint(painter, option, widget);

    const int width = int(rect().width());
    const float hh = headerHeight();
    const int y0 = int(hh / 2) - 8;
    HeaderIcons& icons = (isFirstSelected() && drawSelection()) ? previewNodeIcons->highlighted
                                                                  : previewNodeIcons->normal;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    switch (m_emblem) {
    case EmblemPrimary:
        icons.primary.render(painter, QRectF(width - 22, y0, IconSize, IconSize));
        break;
    case EmblemSecondary:
        icons.secondary.render(painter, QRectF(width - 22, y0, IconSize, IconSize));
        break;
    case EmblemPrimaryAndSecondary:
        icons.primaryAndSecondary.render(painter, QRectF(width - 38, y0, 2 * IconSize, IconSize));
        break;
    case EmblemNone:
        break;
    }

    if (m_loading) {
        // Left of the emblem icons, turning once a second.
        const int x = m_emblem == EmblemNone                 ? width - 22
                      : m_emblem == EmblemPrimaryAndSecondary ? width - 60
                                                              : width - 44;
        painter->translate(x, hh / 2);
        painter->translate(8, 0);
        painter->rotate(float(QTime::currentTime().msec()) / 1000.0f * 360.0f);
        painter->translate(-8, -8);
        icons.loading.render(painter, QRectF(0, 0, IconSize, IconSize));
    }
    painter->restore();
}

qreal PreviewNode::headerIconRoom() const
{
    // The title's box ends 6 before the header's right edge; with both
    // emblems shown the turning spinner reaches 63 from it; 3 keep them apart.
    // Kept whatever is shown, so the node keeps its width as the spinner comes and goes.
    return 63 + 3 - 6;
}

ImagePreviewField* PreviewNode::previewField() const
{
    return m_previewField;
}

void PreviewNode::setInputImage(ImagePtr) {}

void PreviewNode::setPreviewImage(ImagePtr image)
{
    if (m_previewField)
        m_previewField->setImage(std::move(image));
}

void PreviewNode::setLoading(bool loading)
{
    if (m_loading == loading)
        return;
    m_loading = loading;
    Spinners& turning = *spinners;
    if (loading) {
        turning.nodes.insert(this);
        if (!turning.timer) {
            turning.timer = new QTimer(QCoreApplication::instance());
            turning.timer->setInterval(LoadingInterval);
            connect(turning.timer, &QTimer::timeout, &PreviewNode::turnSpinners);
        }
        if (!turning.timer->isActive())
            turning.timer->start();
    } else {
        stopTurning(this);
    }
    updateHeader();
}

void PreviewNode::turnSpinners()
{
    for (PreviewNode* node : spinners->nodes)
        node->updateHeader();
}

void PreviewNode::setRequestedThumbnail(const QString& fieldName, unsigned int index, const ImagePtr& image)
{
    const int row = inputIndexOfFieldByName(fieldName);
    if (row < 0)
        return;
    // A row of that name that is no combo box has no thumbnails to take.
    if (auto* comboBox = qobject_cast<ComboBoxInputField*>(m_inputFields[std::size_t(row)]))
        comboBox->setRequestedThumbnail(index, image);
}

void PreviewNode::setEmblem(Emblem emblem, bool replace)
{
    const auto marks = Emblem(emblem & EmblemPrimaryAndSecondary);
    if (replace || marks == EmblemNone || marks == EmblemPrimaryAndSecondary)
        m_emblem = marks;
    else
        m_emblem = Emblem(m_emblem | marks);
    updateHeader();
}

void PreviewNode::clearEmblem(Emblem emblem)
{
    m_emblem = Emblem(m_emblem & ~emblem & EmblemPrimaryAndSecondary);
    updateHeader();
}

PreviewNode::Emblem PreviewNode::emblem() const
{
    return m_emblem;
}

void PreviewNode::anchorHasBeenConnected(const Anchor*, const QString&) {}

void PreviewNode::anchorHasBeenDisconnected(const Anchor*) {}

void PreviewNode::inputGeometryChanged(NodeData*) {}

void PreviewNode::availableColorProfilesChanged() {}

void PreviewNode::contextMenuEvent(QGraphicsSceneContextMenuEvent* event)
{
    event->accept();
    delete m_contextMenu.data();
    auto* menu = new QMenu;
    QAction* primary = menu->addAction(QStringLiteral("Primary Preview"));
    primary->setCheckable(true);
    primary->setChecked(m_emblem & EmblemPrimary);
    connect(primary, &QAction::triggered, this, &PreviewNode::toggleEmblemPrimary);
    QAction* secondary = menu->addAction(QStringLiteral("Secondary Preview"));
    secondary->setCheckable(true);
    secondary->setChecked(m_emblem & EmblemSecondary);
    connect(secondary, &QAction::triggered, this, &PreviewNode::toggleEmblemSecondary);

    displayingContextMenu(menu, primary, secondary);
    if (menu->isEmpty()) {
        delete menu;
        return;
    }
    // Released once closed: the triggered action has run by the time the deferred delete does.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    m_contextMenu = menu;
    menu->popup(event->screenPos());
}

void PreviewNode::displayingContextMenu(QMenu*, QAction*, QAction*) {}

void PreviewNode::toggleEmblemPrimary()
{
    m_emblem = Emblem(m_emblem ^ EmblemPrimary);
    Q_EMIT emblemChanged(this, m_emblem);
    updateHeader();
}

void PreviewNode::toggleEmblemSecondary()
{
    m_emblem = Emblem(m_emblem ^ EmblemSecondary);
    Q_EMIT emblemChanged(this, m_emblem);
    updateHeader();
}

void PreviewNode::thumbnailsRequested(ComboBoxInputField* inputField)
{
    if (inputField)
        Q_EMIT thumbnailsRequested(this, inputField->name(), inputField->values());
}

void PreviewNode::updateHeader()
{
    update(QRectF(0, 0, rect().width(), headerHeight()));
}

} // namespace Vellora
