/*
 * Holds the entries and the chosen index of a combo box row, and treats the combo box as a view
 * that may or may not exist. The kind's functions build that view from m_entries, bring it to the
 * current state and route its signals back. Changes take two paths: setCurrentIndex goes through
 * the combo box and returns by notifyCurrentIndexChanged, which reports it, while setChoices and
 * selectSilently write m_index themselves and block the signals of a live combo box. An index
 * means the same entry in m_entries and in the combo box, so both must change together.
 */
#include "core/nodes/fields/ComboBoxInputField.h"

#include <QGraphicsProxyWidget>
#include <QSignalBlocker>

#include <utility>

#include "core/nodes/SceneControl.h"
#include "core/nodes/fields/RowControl_p.h"
#include "core/widgets/StyleSheet.h"
#include "core/widgets/combobox/ListComboBox.h"
#include "core/widgets/combobox/ThumbnailComboBox.h"

namespace Vellora {

namespace {

// The control starts after the label and this gap.
constexpr float LabelGap = 4;

const QString SeparatorText = QStringLiteral("--");

} // namespace

ComboBoxInputField::ComboBoxInputField(QString name, QGraphicsItem* parent, const QString& displayName,
                                       const QStringList& choices, int currentIndex, DisplayStyle style)
    : InputField(std::move(name), parent, nullptr, displayName)
    , m_displayStyle(style == Thumbnails ? Thumbnails : List)
{
    // A separator is kept as an entry with empty text. In list style "A", "--", "B" gives three
    // entries, and "B" has index 2.
    for (const QString& choice : choices) {
        if (m_displayStyle == List && choice == SeparatorText)
            m_entries.push_back({QString(), true, false});
        else
            m_entries.push_back({choice, false, true});
    }
    // With three choices, an initial index of 5 leaves entry 0 chosen; with no choices the index
    // stays -1.
    m_index = m_entries.empty() ? -1 : 0;
    if (currentIndex >= 0 && currentIndex < int(m_entries.size()))
        m_index = currentIndex;

    SceneControl::Kind kind;
    kind.make = [this]() -> QWidget* {
        ComboBoxBase* comboBox = nullptr;
        if (m_displayStyle == Thumbnails) {
            auto* thumbnails = new ThumbnailComboBox;
            for (const Entry& entry : m_entries)
                thumbnails->addItem(entry.text);
            comboBox = thumbnails;
        } else {
            auto* list = new ListComboBox;
            // Separators are added in their place among the items, which keeps the combo box's
            // indexes equal to those of m_entries.
            for (const Entry& entry : m_entries) {
                if (entry.separator)
                    list->addSeparator();
                else
                    list->addItem(entry.text);
            }
            comboBox = list;
        }
        comboBox->setStyleSheet(StyleSheetText(QStringLiteral("combobox.css")));
        return comboBox;
    };
    kind.set = [this](QWidget& control) {
        auto& comboBox = static_cast<ComboBoxBase&>(control);
        // The enabled flags are not part of the key and make does not apply them, so they are set
        // here along with the index.
        if (m_displayStyle == List) {
            auto& list = static_cast<ListComboBox&>(comboBox);
            for (std::size_t i = 0; i < m_entries.size(); ++i)
                list.setItemEnabled(int(i), m_entries[i].enabled);
        }
        comboBox.setCurrentIndex(m_index);
    };
    kind.wire = [this](QWidget& control) {
        auto& comboBox = static_cast<ComboBoxBase&>(control);
        connect(&comboBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
                &ComboBoxInputField::notifyCurrentIndexChanged);
        if (m_displayStyle == Thumbnails)
            connect(static_cast<ThumbnailComboBox*>(&comboBox), &ThumbnailComboBox::thumbnailsRequested, this,
                    &ComboBoxInputField::comboBoxThumbnailsRequested);
    };
    m_control = new SceneControl(this, this, std::move(kind), controlKey());
    // The base class's width is asked for by name, because this class's own minWidth adds the
    // combo box to it.
    m_control->setControlGeometry(QPointF(FieldBase::minWidth(), 0), -1, -1);
}

ComboBoxInputField::~ComboBoxInputField()
{
    // The kind's functions capture this row and read m_entries, so the control is detached while
    // the entries still exist.
    m_control->detach();
}

QString ComboBoxInputField::controlKey() const
{
    // The style and the entries: what making the combo box takes.
    QStringList parts{m_displayStyle == Thumbnails ? QStringLiteral("thumbnails") : QStringLiteral("list")};
    // The "item:" prefix keeps an item whose text is "separator" apart from a real separator. The
    // entries "A", "--", "B" in list style give the parts list, item:A, separator, item:B.
    for (const Entry& entry : m_entries)
        parts << (entry.separator ? QStringLiteral("separator") : QStringLiteral("item:") + entry.text);
    return RowControlDetail::Key(parts);
}

ComboBoxBase* ComboBoxInputField::comboBox() const
{
    return static_cast<ComboBoxBase*>(m_control->keep());
}

QGraphicsProxyWidget* ComboBoxInputField::proxy() const
{
    return m_control->proxy();
}

void ComboBoxInputField::setChoices(const QStringList& choices)
{
    // Taken as they are: no separators.
    m_entries.clear();
    for (const QString& choice : choices)
        m_entries.push_back({choice, false, true});
    m_index = m_entries.empty() ? -1 : 0;
    if (auto* live = static_cast<ComboBoxBase*>(m_control->liveControl())) {
        // Clearing and refilling move the combo box's current index. Without the blocker each move
        // would reach notifyCurrentIndexChanged, be reported and take the keyboard focus.
        const QSignalBlocker blocker(live);
        live->clear();
        live->addItems(choices);
        // Read back from the combo box, which picks its own current entry while it is being
        // filled.
        m_index = live->currentIndex();
    }
    // The key is made from the entries, so it has to be renewed once they are replaced.
    m_control->setKey(controlKey());
}

void ComboBoxInputField::setCurrentIndex(int index)
{
    // An index that passes this check but is already current causes no report, since QComboBox
    // signals only a change.
    if (index < 0 || index >= int(m_entries.size()))
        return;
    // The combo box reports a change, which comes back through notifyCurrentIndexChanged.
    m_control->use([index](QWidget& control) { static_cast<ComboBoxBase&>(control).setCurrentIndex(index); });
}

int ComboBoxInputField::currentIndex() const
{
    return m_index;
}

QString ComboBoxInputField::currentText() const
{
    return m_index >= 0 && m_index < int(m_entries.size()) ? m_entries[std::size_t(m_index)].text : QString();
}

// The comparison is case-sensitive and the first of several equal texts wins. Separators have
// empty text, so searching for an empty text can find one.
int ComboBoxInputField::exactIndexOf(const QString& text) const
{
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].text == text)
            return int(i);
    }
    return -1;
}

void ComboBoxInputField::selectSilently(int index)
{
    if (index < 0 || index >= int(m_entries.size()))
        return;
    // Written here because the blocker below keeps notifyCurrentIndexChanged from doing it, and
    // because there may be no combo box at all.
    m_index = index;
    if (auto* live = static_cast<ComboBoxBase*>(m_control->liveControl())) {
        const QSignalBlocker blocker(live);
        live->setCurrentIndex(index);
    }
    m_control->update();
}

void ComboBoxInputField::setCurrentText(const QString& text)
{
    const int index = exactIndexOf(text);
    if (index >= 0)
        selectSilently(index);
}

void ComboBoxInputField::setItemEnabled(const QString& text, bool enabled)
{
    // This check also makes the cast to ListComboBox below valid, as make builds that class only
    // in list style.
    if (m_displayStyle != List)
        return;
    const int index = exactIndexOf(text);
    if (index < 0)
        return;
    // Stored even when no combo box is live; the kind's set function passes the flag on to one
    // later.
    m_entries[std::size_t(index)].enabled = enabled;
    if (auto* live = static_cast<ListComboBox*>(m_control->liveControl()))
        live->setItemEnabled(index, enabled);
}

std::vector<QVariant> ComboBoxInputField::values() const
{
    std::vector<QVariant> texts;
    texts.reserve(m_entries.size());
    for (const Entry& entry : m_entries)
        texts.emplace_back(entry.text);
    return texts;
}

void ComboBoxInputField::setRequestedThumbnail(unsigned int index, const ImagePtr& image)
{
    // Only a thumbnail popup has cells for rendered choices, and only an open one shows them.
    if (m_displayStyle == Thumbnails)
        if (auto* live = static_cast<ThumbnailComboBox*>(m_control->liveControl()))
            live->setRequestedThumbnail(index, image);
}

float ComboBoxInputField::minWidth() const
{
    // The label part plus the combo box's preferred width: 60 and 110 would give 170.
    return FieldBase::minWidth() + float(m_control->measured()->sizeHint().width());
}

float ComboBoxInputField::minHeight() const
{
    return float(m_control->measured()->minimumSizeHint().height());
}

void ComboBoxInputField::addedToScene() {}

void ComboBoxInputField::sizeChanged(float width, float, float labelWidth)
{
    // The combo box gets what the label and gap leave: for width 240 and labelWidth 80 it starts
    // at 84, and 156 goes to Cut.
    m_control->setControlGeometry(QPointF(labelWidth + LabelGap, 0),
                                  RowControlDetail::Cut(width - (labelWidth + LabelGap)), -1);
}

void ComboBoxInputField::notifyCurrentIndexChanged(int index)
{
    // Updated before the signal, so listeners that call currentIndex() or currentText() see the
    // new choice.
    m_index = index;
    m_control->update();
    Q_EMIT currentIndexChanged(index);
    // The row keeps the keyboard after any change of selection.
    if (QGraphicsProxyWidget* proxy = m_control->proxy()) {
        // Focus goes first to the proxy within the scene, then to the combo box inside it. Silent
        // selection never comes through here and so leaves the focus alone.
        proxy->setFocus(Qt::OtherFocusReason);
        m_control->liveControl()->setFocus(Qt::OtherFocusReason);
    }
}

void ComboBoxInputField::comboBoxThumbnailsRequested()
{
    // Passes the row itself, so that a receiver serving several rows knows which one to answer
    // through setRequestedThumbnail.
    Q_EMIT thumbnailsRequested(this);
}

} // namespace Vellora
