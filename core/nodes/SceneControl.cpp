#include "core/nodes/SceneControl.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QWidget>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Vellora {

namespace {

// Stand-ins of so many kinds at most: kinds follow the node types' rows (and
// the lists of colour profiles), a few dozen in a large project.
constexpr std::size_t MostStandIns = 96;

// Readies a control as a node shows it: the node body shows around its own
// painting, its style sheet is read, and it starts at its preferred size (a
// parentless widget would start at 640 x 480).
void prepare(QWidget* control)
{
    control->setAttribute(Qt::WA_TranslucentBackground);
    control->ensurePolished();
    control->resize(control->sizeHint().expandedTo(control->minimumSize()).boundedTo(control->maximumSize()));
}

// A popup or a grab anywhere holds every live control: the user may be in
// the middle of using one.
bool somethingHeld()
{
    if (QWidget::mouseGrabber() || QWidget::keyboardGrabber() || QApplication::activePopupWidget())
        return true;
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.begin(), windows.end(), [](const QWidget* window) {
        return window->isVisible() && window->windowType() == Qt::Popup;
    });
}

// Toward zero, within what a widget can measure.
int cut(int measure)
{
    return std::clamp(measure, 0, QWIDGETSIZE_MAX);
}

} // namespace

// The stand-ins by key, and the live controls from the one used longest ago.
class SceneControlRegistry {
public:
    static SceneControlRegistry& get()
    {
        static SceneControlRegistry registry;
        return registry;
    }

    QWidget* standIn(const QString& key, const std::function<QWidget*()>& make)
    {
        if (!m_cleanUpAdded) {
            // Widgets go before the application does.
            qAddPostRoutine([] { SceneControlRegistry::get().m_standIns.clear(); });
            m_cleanUpAdded = true;
        }
        ++m_clock;
        auto found = m_standIns.find(key);
        if (found != m_standIns.end()) {
            found->second.lastUse = m_clock;
            return found->second.widget.get();
        }
        if (m_standIns.size() >= MostStandIns) {
            const auto oldest = std::min_element(m_standIns.begin(), m_standIns.end(), [](const auto& a, const auto& b) {
                return a.second.lastUse < b.second.lastUse;
            });
            m_standIns.erase(oldest);
        }
        std::unique_ptr<QWidget> widget(make());
        prepare(widget.get());
        QWidget* made = widget.get();
        m_standIns.emplace(key, StandIn{std::move(widget), m_clock});
        return made;
    }

    // `control` was just used: it moves to the end, and the oldest idle
    // controls beyond the bound go.
    void used(SceneControl* control)
    {
        remove(control);
        if (!control->m_kept)
            m_live.push_back(control);
        if (int(m_live.size()) <= SceneControl::MostIdleLive || somethingHeld())
            return;
        std::vector<SceneControl*> idle;
        for (SceneControl* live : m_live)
            if (live != control && !live->inUse())
                idle.push_back(live);
        const std::size_t excess = m_live.size() - std::size_t(SceneControl::MostIdleLive);
        for (std::size_t i = 0; i < idle.size() && i < excess; ++i)
            idle[i]->release();
    }

    void remove(SceneControl* control)
    {
        const auto found = std::find(m_live.begin(), m_live.end(), control);
        if (found != m_live.end())
            m_live.erase(found);
    }

    int liveCount() const { return int(m_live.size()); }

    // The size a control of `key` comes out of `make` with: the same for every
    // owner of that key, measured once.
    QSize ownSize(const QString& key, const std::function<QSize()>& measure)
    {
        const auto found = m_ownSizes.find(key);
        if (found != m_ownSizes.end())
            return found->second;
        const QSize size = measure();
        // Kinds follow the node types' rows: a table this long means keys
        // that come and go (lists of files, say), and it starts again.
        if (m_ownSizes.size() >= 4 * MostStandIns)
            m_ownSizes.clear();
        m_ownSizes.emplace(key, size);
        return size;
    }

private:
    struct StandIn {
        std::unique_ptr<QWidget> widget;
        std::uint64_t lastUse = 0;
    };
    std::unordered_map<QString, StandIn> m_standIns;
    std::unordered_map<QString, QSize> m_ownSizes;
    std::uint64_t m_clock = 0;
    bool m_cleanUpAdded = false;
    std::vector<SceneControl*> m_live;
};

SceneControl::SceneControl(QGraphicsItem* parent, QObject* owner, Kind kind, QString key)
    : QGraphicsObject(parent)
    , m_owner(owner)
    , m_kind(std::move(kind))
    , m_key(std::move(key))
{
    // The proxy follows this item's moves.
    setFlag(ItemSendsGeometryChanges);
    setAcceptHoverEvents(true);
    setAcceptedMouseButtons(Qt::AllButtons);
}

SceneControl::~SceneControl()
{
    SceneControlRegistry::get().remove(this);
    detach();
    // A proxy still here (this item went alone) takes its control along; a
    // control never shown in a scene goes here.
    if (m_proxy)
        delete m_proxy.data();
    else
        delete m_live.data();
}

void SceneControl::setKey(const QString& key)
{
    if (key == m_key)
        return;
    prepareGeometryChange();
    m_key = key;
    m_ownSize = QSize();
    update();
}

void SceneControl::setControlGeometry(const QPointF& position, int width, int height)
{
    const QSize fixed(width < 0 ? -1 : cut(width), height < 0 ? -1 : cut(height));
    if (fixed != m_fixed) {
        prepareGeometryChange();
        m_fixed = fixed;
        if (m_live)
            applyGeometry(m_live);
    }
    setPos(position);
}

QSize SceneControl::ownSize() const
{
    if (!m_ownSize.isValid())
        m_ownSize = SceneControlRegistry::get().ownSize(m_key, [this] {
            const QWidget* standIn = measured();
            return standIn->sizeHint().expandedTo(standIn->minimumSize()).boundedTo(standIn->maximumSize());
        });
    return m_ownSize;
}

QSize SceneControl::controlSize() const
{
    if (m_live)
        return m_live->size();
    if (m_fixed.width() >= 0 && m_fixed.height() >= 0)
        return m_fixed;
    const QSize own = ownSize();
    return QSize(m_fixed.width() >= 0 ? m_fixed.width() : own.width(),
                 m_fixed.height() >= 0 ? m_fixed.height() : own.height());
}

void SceneControl::applyGeometry(QWidget* control) const
{
    if (m_fixed.width() >= 0)
        control->setFixedWidth(m_fixed.width());
    if (m_fixed.height() >= 0)
        control->setFixedHeight(m_fixed.height());
}

QWidget* SceneControl::engage()
{
    if (!m_live) {
        prepareGeometryChange();
        QWidget* control = m_kind.make();
        {
            const QSignalBlocker blocker(control);
            m_kind.set(*control);
        }
        prepare(control);
        applyGeometry(control);
        m_kind.wire(*control);
        m_live = control;
        embed();
        update();
    }
    SceneControlRegistry::get().used(this);
    return m_live;
}

QWidget* SceneControl::keep()
{
    m_kept = true;
    return engage();
}

void SceneControl::detach()
{
    if (m_live)
        QObject::disconnect(m_live, nullptr, m_owner, nullptr);
}

void SceneControl::embed()
{
    if (!m_live || m_proxy || !scene())
        return;
    m_proxy = scene()->addWidget(m_live);
    m_proxy->setParentItem(parentItem());
    m_proxy->setPos(pos());
    m_proxy->setZValue(zValue());
    m_proxy->setVisible(isVisible());
}

void SceneControl::release()
{
    SceneControlRegistry::get().remove(this);
    if (!m_live)
        return;
    prepareGeometryChange();
    QWidget* control = m_live;
    m_live = nullptr;
    QObject::disconnect(control, nullptr, m_owner, nullptr);
    if (QGraphicsProxyWidget* proxy = m_proxy) {
        m_proxy = nullptr;
        // Gone from the screen at once; the proxy takes the control along
        // once the event loop runs, which the control may be part of now.
        proxy->hide();
        proxy->deleteLater();
    } else {
        control->deleteLater();
    }
    update();
}

bool SceneControl::inUse() const
{
    if (m_kept || m_forwarding)
        return true;
    if (!m_live)
        return false;
    if (isUnderMouse())
        return true;
    if (m_proxy) {
        if (m_proxy->isUnderMouse())
            return true;
        if (const QGraphicsScene* scene = m_proxy->scene()) {
            // The keyboard's, whatever the window's activation: while another
            // window is active hasFocus() is false, yet the scene still names
            // the item that gets the focus back when the user returns.
            if (scene->focusItem() == m_proxy || scene->mouseGrabberItem() == m_proxy)
                return true;
        }
    }
    const QWidget* focus = QApplication::focusWidget();
    return focus && (focus == m_live || m_live->isAncestorOf(focus));
}

QWidget* SceneControl::standIn() const
{
    return SceneControlRegistry::get().standIn(m_key, m_kind.make);
}

QWidget* SceneControl::measured() const
{
    QWidget* standIn = this->standIn();
    const QSignalBlocker blocker(standIn);
    m_kind.set(*standIn);
    return standIn;
}

void SceneControl::use(const std::function<void(QWidget&)>& use)
{
    if (m_live) {
        use(*m_live);
        return;
    }
    QWidget* standIn = measured();
    m_kind.wire(*standIn);
    use(*standIn);
    QObject::disconnect(standIn, nullptr, m_owner, nullptr);
}

bool SceneControl::takesFocus() const
{
    return measured()->focusPolicy() != Qt::NoFocus;
}

int SceneControl::liveCount()
{
    return SceneControlRegistry::get().liveCount();
}

QRectF SceneControl::boundingRect() const
{
    return QRectF(QPointF(0, 0), controlSize());
}

void SceneControl::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    // The live control shows through its proxy.
    if (m_live)
        return;
    const QSize size = controlSize();
    if (size.isEmpty())
        return;
    QWidget* standIn = measured();
    const QSize minimum = standIn->minimumSize();
    const QSize maximum = standIn->maximumSize();
    standIn->setMinimumSize(size);
    standIn->setMaximumSize(size);
    standIn->resize(size);
    // As a proxy paints its widget.
    standIn->render(painter, QPoint(0, 0), QRegion(QRect(QPoint(0, 0), size)));
    standIn->setMinimumSize(minimum);
    standIn->setMaximumSize(maximum);
}

int SceneControl::type() const
{
    return Type;
}

QVariant SceneControl::itemChange(GraphicsItemChange change, const QVariant& value)
{
    switch (change) {
    case ItemSceneHasChanged:
        embed();
        break;
    case ItemPositionHasChanged:
        if (m_proxy)
            m_proxy->setPos(pos());
        break;
    case ItemVisibleHasChanged:
        if (m_proxy)
            m_proxy->setVisible(isVisible());
        break;
    case ItemParentHasChanged:
        if (m_proxy)
            m_proxy->setParentItem(parentItem());
        break;
    default:
        break;
    }
    return QGraphicsObject::itemChange(change, value);
}

void SceneControl::hoverEnterEvent(QGraphicsSceneHoverEvent* event)
{
    // The pointer's next move goes to the proxy, which lies above.
    engage();
    QGraphicsObject::hoverEnterEvent(event);
}

void SceneControl::forward(QGraphicsSceneMouseEvent* event)
{
    // The proxy stands where this item does, in the same parent: the event's
    // positions hold for it as they are.
    if (m_proxy && scene())
        scene()->sendEvent(m_proxy, event);
    else
        event->ignore();
}

void SceneControl::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    // A press that came without the pointer passing over first (a touch, a
    // pen): this item keeps the gesture and hands it on.
    engage();
    m_forwarding = m_proxy != nullptr;
    forward(event);
    if (!m_forwarding)
        return;
    // The gesture stays with this item until its release, accepted or not.
    event->accept();
}

void SceneControl::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    if (m_forwarding)
        forward(event);
}

void SceneControl::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    if (m_forwarding)
        forward(event);
    if (event->buttons() == Qt::NoButton)
        m_forwarding = false;
}

void SceneControl::mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event)
{
    engage();
    m_forwarding = m_proxy != nullptr;
    forward(event);
    if (m_forwarding)
        event->accept();
}

} // namespace Vellora
