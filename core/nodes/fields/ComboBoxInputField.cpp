#include "core/nodes/fields/ComboBoxInputField.h"

#include <QGraphicsProxyWidget>
#include <QSignalBlocker>

#include <utility>

#include "core/nodes/fields/RowControl_p.h"
#include "core/widgets/combobox/ListComboBox.h"
#include "core/widgets/StyleSheet.h"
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
    if (m_displayStyle == Thumbnails) {
        auto* thumbnails = new ThumbnailComboBox;
        connect(thumbnails, &ThumbnailComboBox::thumbnailsRequested, this,
                &ComboBoxInputField::comboBoxThumbnailsRequested);
        m_comboBox = thumbnails;
        m_comboBox->addItems(choices);
    } else {
        auto* list = new ListComboBox;
        for (const QString& choice : choices) {
            if (choice == SeparatorText)
                list->addSeparator();
            else
                list->addItem(choice);
        }
        m_comboBox = list;
    }
    setCurrentIndex(currentIndex);
    m_comboBox->setStyleSheet(StyleSheetText(QStringLiteral("combobox.css")));
    RowControlDetail::PrepareControl(m_comboBox);
    connect(m_comboBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &ComboBoxInputField::notifyCurrentIndexChanged);
}

ComboBoxInputField::~ComboBoxInputField()
{
    RowControlDetail::ReleaseControl(this, m_comboBox, m_proxy);
}

void ComboBoxInputField::setChoices(const QStringList& choices)
{
    const QSignalBlocker blocker(m_comboBox);
    m_comboBox->clear();
    m_comboBox->addItems(choices);
}

void ComboBoxInputField::setCurrentIndex(int index)
{
    if (index >= 0 && index < m_comboBox->count())
        m_comboBox->setCurrentIndex(index);
}

int ComboBoxInputField::currentIndex() const
{
    return m_comboBox->currentIndex();
}

QString ComboBoxInputField::currentText() const
{
    return m_comboBox->currentText();
}

namespace {

int exactIndexOf(const QComboBox* comboBox, const QString& text)
{
    for (int i = 0; i < comboBox->count(); ++i) {
        if (comboBox->itemText(i) == text)
            return i;
    }
    return -1;
}

} // namespace

void ComboBoxInputField::setCurrentText(const QString& text)
{
    const int index = exactIndexOf(m_comboBox, text);
    if (index < 0)
        return;
    const QSignalBlocker blocker(m_comboBox);
    m_comboBox->setCurrentIndex(index);
}

void ComboBoxInputField::setItemEnabled(const QString& text, bool enabled)
{
    if (m_displayStyle != List)
        return;
    const int index = exactIndexOf(m_comboBox, text);
    if (index >= 0)
        static_cast<ListComboBox*>(m_comboBox)->setItemEnabled(index, enabled);
}

std::vector<QVariant> ComboBoxInputField::values() const
{
    std::vector<QVariant> texts;
    texts.reserve(std::size_t(m_comboBox->count()));
    for (int i = 0; i < m_comboBox->count(); ++i)
        texts.emplace_back(m_comboBox->itemText(i));
    return texts;
}

void ComboBoxInputField::setRequestedThumbnail(unsigned int index, const ImagePtr& image)
{
    // Only a thumbnail popup has cells for rendered choices.
    if (m_displayStyle == Thumbnails)
        static_cast<ThumbnailComboBox*>(m_comboBox)->setRequestedThumbnail(index, image);
}

float ComboBoxInputField::minWidth() const
{
    return FieldBase::minWidth() + float(m_comboBox->sizeHint().width());
}

float ComboBoxInputField::minHeight() const
{
    return float(m_comboBox->minimumSizeHint().height());
}

void ComboBoxInputField::addedToScene()
{
    m_proxy = RowControlDetail::EmbedControl(this, m_comboBox, QPointF(FieldBase::minWidth(), 0));
}

void ComboBoxInputField::sizeChanged(float width, float, float labelWidth)
{
    if (!m_proxy)
        return;
    m_proxy->setPos(labelWidth + LabelGap, 0);
    RowControlDetail::FixWidth(m_comboBox, width - (labelWidth + LabelGap));
}

void ComboBoxInputField::notifyCurrentIndexChanged(int index)
{
    Q_EMIT currentIndexChanged(index);
    // The row keeps the keyboard after any change of selection.
    if (m_proxy) {
        m_proxy->setFocus(Qt::OtherFocusReason);
        m_comboBox->setFocus(Qt::OtherFocusReason);
    }
}

void ComboBoxInputField::comboBoxThumbnailsRequested()
{
    Q_EMIT thumbnailsRequested(this);
}

} // namespace Vellora
