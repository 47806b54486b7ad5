/*
 * Lets the user choose a whole-number interval inside a fixed range, with two triangular handles
 * on a bar or by typing either end into a line edit that takes the place of its label. Drags,
 * arrow keys and typed text all go through setValue() to applyValue(), which clamps and orders the
 * pair and emits valueChanged only when the resulting texts differ from the held ones. Painting
 * and dragging work on the held integers; labels, editors and the signal use the held texts.
 * m_currentEditor and m_keyboardHandle record where the keyboard is, and walkFocus() steps through
 * both. Focus changes reset them, so they are set after the call that moves the focus.
 */
#include "core/widgets/PrecisionRangeSlider.h"

#include <QApplication>
#include <QCursor>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/widgets/InPlaceEditorKeys.h"
#include "core/widgets/Palettes.h"
#include "core/widgets/PrecisionSlider.h"
#include "core/widgets/SliderNumbers_p.h"

using namespace Vellora::SliderNumbers;

namespace Vellora {

namespace {

// Registered when the library loads: value-type registries look the type up
// by name before any slider exists.
const int RangeValueMetaType = qRegisterMetaType<PrecisionRangeSlider::RangeValue>();

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. Press, move and release all round this
// way, so their positions compare exactly.
int RoundHalfAway(double value) { return int(std::lround(value)); }

// Does nothing while the pointer is elsewhere, so closing an editor from the keyboard does not
// disturb a pointer outside the slider.
void NudgeCursorIfUnder(QWidget* widget)
{
    // Moving the pointer there and back makes the window system re-evaluate
    // the hover, which the closed editor had taken.
    if (widget->testAttribute(Qt::WA_UnderMouse)) {
        QCursor::setPos(QCursor::pos() + QPoint(1, 1));
        QCursor::setPos(QCursor::pos() + QPoint(-1, -1));
    }
}

} // namespace

PrecisionRangeSlider::PrecisionRangeSlider(const QString& name, const QString& minimum, const QString& maximum,
                                           const QString& left, const QString& right, QWidget* parent)
    : QWidget(parent)
{
    // Refers to the constant so that it does not count as unused; its initialiser is what matters.
    Q_UNUSED(RangeValueMetaType);
    setFocusPolicy(Qt::StrongFocus);

    m_minimum = ParseInteger(minimum);
    m_maximum = ParseInteger(maximum);
    // Limits given in reverse are accepted: "100" and "0" make the range 0 to 100. Everything
    // below relies on m_minimum not exceeding m_maximum.
    if (m_maximum < m_minimum)
        std::swap(m_minimum, m_maximum);
    // Both validators start with the full range; applyValue() narrows each one to the other handle
    // as soon as the first values are in.
    m_leftValidator = new QIntValidator(ToInt32Bound(m_minimum), ToInt32Bound(m_maximum), this);
    m_rightValidator = new QIntValidator(ToInt32Bound(m_minimum), ToInt32Bound(m_maximum), this);

    QFont font = QApplication::font();
    font.setPixelSize(13);
    setFont(font);

    m_leftLabel = new QLabel(this);
    m_leftLabel->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    m_leftLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_nameLabel = new QLabel(name, this);
    m_nameLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    m_nameLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_rightLabel = new QLabel(this);
    m_rightLabel->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    m_rightLabel->setAlignment(Qt::AlignRight | Qt::AlignTop);
    for (QLabel* label : {m_leftLabel, m_nameLabel, m_rightLabel})
        label->setFocusPolicy(Qt::NoFocus);

    m_leftEditor = new QLineEdit(this);
    m_rightEditor = new QLineEdit(this);
    for (QLineEdit* editor : {m_leftEditor, m_rightEditor}) {
        editor->hide();
        // The negative top margin lifts the text inside the editor by 5 pixels.
        editor->setTextMargins(0, -5, 0, 0);
    }
    m_leftEditor->setValidator(m_leftValidator);
    m_rightEditor->setValidator(m_rightValidator);
    auto* leftFilter = new FocusEventFilter(m_leftEditor);
    auto* rightFilter = new FocusEventFilter(m_rightEditor);
    m_leftEditor->installEventFilter(leftFilter);
    m_rightEditor->installEventFilter(rightFilter);

    // Both value columns are wide enough for either end of the range.
    const QFontMetrics metrics(font);
    // Measured on the limits as they were passed in, with 10 pixels to spare. The fixed width is
    // shared by label and editor, so swapping one for the other does not shift the name.
    const int columnWidth = std::max(metrics.horizontalAdvance(maximum), metrics.horizontalAdvance(minimum)) + 10;
    for (QWidget* column : {static_cast<QWidget*>(m_leftEditor), static_cast<QWidget*>(m_rightEditor),
                            static_cast<QWidget*>(m_leftLabel), static_cast<QWidget*>(m_rightLabel)})
        column->setFixedWidth(columnWidth);

    // Label and editor of one side are neighbours in the layout. A hidden widget takes no room
    // there, so whichever of the two is shown fills the column.
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->addWidget(m_leftLabel, 0, Qt::AlignTop);
    m_layout->addWidget(m_leftEditor, 0, Qt::AlignTop);
    m_layout->addWidget(m_nameLabel, 1, Qt::AlignTop);
    m_layout->addWidget(m_rightLabel, 0, Qt::AlignTop);
    m_layout->addWidget(m_rightEditor, 0, Qt::AlignTop);

    // editingFinished also comes from Enter, which commits the text but leaves the editor open;
    // losing the focus is what closes it.
    connect(m_leftEditor, &QLineEdit::editingFinished, this, &PrecisionRangeSlider::finishedEditingLeft);
    connect(m_rightEditor, &QLineEdit::editingFinished, this, &PrecisionRangeSlider::finishedEditingRight);
    connect(leftFilter, &FocusEventFilter::focusOut, this, &PrecisionRangeSlider::focusOutLeft);
    connect(rightFilter, &FocusEventFilter::focusOut, this, &PrecisionRangeSlider::focusOutRight);
    // The held text is read when Escape is pressed, not now. Escape writes it back and drops the
    // focus; the commit that follows then finds the value already held and changes nothing.
    new InPlaceEditorKeys(m_leftEditor, [this] { return m_leftText; });
    new InPlaceEditorKeys(m_rightEditor, [this] { return m_rightText; });

    // Applied even for empty texts: the held texts start out empty as well.
    applyValue(left, right);
}

void PrecisionRangeSlider::setValue(const QString& newLeftValueString, const QString& newRightValueString)
{
    // Compares the texts as given, before any parsing. Another spelling of the same number gets
    // past this and is stopped in applyValue(), once both are normalised.
    if (newLeftValueString == m_leftText && newRightValueString == m_rightText)
        return;
    applyValue(newLeftValueString, newRightValueString);
}

// Brings any pair into the range and into order before storing it. With a range of 0 to 100, "120"
// and "30" become 100 and 30, then are swapped to 30 and 100.
void PrecisionRangeSlider::applyValue(const QString& newLeftValueString, const QString& newRightValueString)
{
    int64_t left = Clamp(ParseInteger(newLeftValueString), m_minimum, m_maximum);
    int64_t right = Clamp(ParseInteger(newRightValueString), m_minimum, m_maximum);
    if (left > right)
        std::swap(left, right);
    const QString leftText = QString::number(left);
    const QString rightText = QString::number(right);
    if (leftText == m_leftText && rightText == m_rightText)
        return;

    // Numbers and texts change together and before anything is told, since painting reads the
    // first and the editors the second.
    m_left = left;
    m_right = right;
    m_leftText = leftText;
    m_rightText = rightText;
    // Typed values cannot cross the other handle.
    m_leftValidator->setRange(ToInt32Bound(m_minimum), ToInt32Bound(m_right));
    m_rightValidator->setRange(ToInt32Bound(m_left), ToInt32Bound(m_maximum));
    m_leftLabel->setText(m_leftText);
    m_rightLabel->setText(m_rightText);
    showValuesInEditors();
    // Emitted after the values, validators, labels and editors all agree. A slot that hands the
    // same pair back to setValue() returns at its first test, so two-way connections come to rest.
    Q_EMIT valueChanged(RangeValue{m_leftText, m_rightText});
    update();
}

void PrecisionRangeSlider::setValue(const RangeValue& newRangeValue) { setValue(newRangeValue.left, newRangeValue.right); }

// The stops are used only while the flag is set; clearing resets the flag and leaves the stops
// stored.
void PrecisionRangeSlider::setGrooveGradient(const QVector<QPair<double, QColor>>& stops)
{
    m_grooveGradient.setStops(stops);
    m_grooveGradientEnabled = true;
    update();
}

void PrecisionRangeSlider::clearGrooveGradient()
{
    if (!m_grooveGradientEnabled)
        return;
    m_grooveGradientEnabled = false;
    update();
}

void PrecisionRangeSlider::setBarGradient(const QVector<QPair<double, QColor>>& stops)
{
    m_barGradient.setStops(stops);
    m_barGradientEnabled = true;
    update();
}

void PrecisionRangeSlider::clearBarGradient()
{
    if (!m_barGradientEnabled)
        return;
    m_barGradientEnabled = false;
    update();
}

void PrecisionRangeSlider::setLeftArrowValue(double value)
{
    // The left handle stops at the right one. With 20 to 60 held, a value of 75 gives 60 to 60;
    // passed on unchecked, applyValue() would swap the pair and the drag would push the right
    // handle to 75. Values below the minimum are left to applyValue() to clamp.
    const QString left = value > double(m_right) ? m_rightText : QString::number(TruncateToInt64(value));
    setValue(left, m_rightText);
}

void PrecisionRangeSlider::setRightArrowValue(double value)
{
    // Mirrors the left handle: a value below m_left stops there, so the pair reaches applyValue()
    // already in order.
    const QString right = value < double(m_left) ? m_leftText : QString::number(TruncateToInt64(value));
    setValue(m_leftText, right);
}

void PrecisionRangeSlider::setBothArrowsValue(double value)
{
    // The interval keeps its width, centred on the value, pushed back inside the range.
    const int64_t width = SaturatingSubtract(m_right, m_left);
    // With a range of 0 to 100 and 20 to 60 held, the width is 40 and the half 20. A value of 90
    // gives left 70, right cut from 110 to 100, and left recomputed as 60. A value of 5 gives left
    // 0 and right 40.
    const int64_t half = width / 2;
    int64_t left = std::max(SaturatingSubtract(TruncateToInt64(value), half), m_minimum);
    const int64_t right = std::min(SaturatingAdd(left, width), m_maximum);
    left = SaturatingSubtract(right, width);
    setValue(QString::number(left), QString::number(right));
}

double PrecisionRangeSlider::percentageToValue(double percentage) const
{
    // Each limit is converted before subtracting, so a range spanning most of the 64-bit integers
    // cannot overflow.
    return std::clamp(percentage, 0.0, 1.0) * (double(m_maximum) - double(m_minimum)) + double(m_minimum);
}

// The one source of the bar's geometry for painting, handle positions and the mouse. It lies one
// pixel below the name label. QRect::right() is one less than left plus width, so contents 200
// pixels wide from 0 give a bar from 5 with a width of 190.
QRectF PrecisionRangeSlider::barRect() const
{
    const QRect c = contentsRect();
    return QRectF(c.left() + 5, m_nameLabel->height() + 1, (c.right() - c.left()) - 9, 4.0);
}

float PrecisionRangeSlider::fraction(int64_t value) const
{
    // An empty range (minimum equal to maximum) puts both handles at the start.
    return float(Fraction(double(value), double(m_minimum), double(m_maximum)));
}

float PrecisionRangeSlider::leftArrowHorizontalCenter() const
{
    const QRectF bar = barRect();
    // The handle travels 5 pixels less than the bar, inset by 2.5 at each end. On a bar from 5
    // with a width of 190 the centre runs from 7.5 to 192.5, which leaves exactly the 7.5 pixels a
    // triangle needs on its outer side in a widget 200 wide.
    return fraction(m_left) * float(bar.width() - 5) + float(bar.x()) + 2.5f;
}

float PrecisionRangeSlider::rightArrowHorizontalCenter() const
{
    const QRectF bar = barRect();
    return fraction(m_right) * float(bar.width() - 5) + float(bar.x()) + 2.5f;
}

void PrecisionRangeSlider::mousePressEvent(QMouseEvent* event)
{
    // Whether this is a click or a drag is not known yet: the first move makes it a drag, a
    // release without one opens an editor.
    m_mouseState = Pressed;
    m_lastX = RoundHalfAway(event->localPos().x());
    m_lastY = RoundHalfAway(event->localPos().y());
}

void PrecisionRangeSlider::mouseMoveEvent(QMouseEvent* event)
{
    const int x = RoundHalfAway(event->localPos().x());
    const int y = RoundHalfAway(event->localPos().y());
    if (m_mouseState == Pressed) {
        // The handle is chosen once, on the first move, and kept until the next press. Choosing
        // again on each move would let the drag jump to the other handle when the two meet.
        if (event->modifiers() & Qt::MetaModifier) {
            m_draggedHandle = BothHandles;
        } else {
            const float toLeft = std::fabs(float(x) - leftArrowHorizontalCenter());
            const float toRight = std::fabs(float(x) - rightArrowHorizontalCenter());
            if (toLeft != toRight)
                m_draggedHandle = toLeft < toRight ? LeftHandle : RightHandle;
            else // handles on one spot: the side of the pointer decides
                m_draggedHandle = float(x) < leftArrowHorizontalCenter() ? LeftHandle : RightHandle;
        }
        m_mouseState = Dragged;
    }

    double value;
    if (!(event->modifiers() & Qt::ShiftModifier)) {
        const QRectF b = barRect();
        // The pointer is held to the bar's ends, then turned into a share of its width: x 100 on a
        // bar from 5 with a width of 190 gives 0.5. A bar without width gives 0 instead of
        // dividing by it.
        const double p = b.width() > 0 ? (std::min(std::max(double(x), b.x()), b.x() + b.width()) - b.x()) / b.width() : 0.0;
        value = percentageToValue(p);
    } else {
        // With Shift the value moves by one unit per pixel, from where the handle stands rather
        // than to where the pointer is. The two ends are halved before being added so that their
        // sum cannot overflow.
        const int64_t base = m_draggedHandle == LeftHandle ? m_left
            : m_draggedHandle == RightHandle               ? m_right
                                                           : m_right / 2 + m_left / 2;
        value = double(Clamp(SaturatingAdd(base, x - m_lastX), m_minimum, m_maximum));
        m_lastX = x;
        m_lastY = y;
    }

    if (m_draggedHandle == LeftHandle)
        setLeftArrowValue(value);
    else if (m_draggedHandle == RightHandle)
        setRightArrowValue(value);
    else
        setBothArrowsValue(value);
}

void PrecisionRangeSlider::mouseReleaseEvent(QMouseEvent* event)
{
    // Still Pressed means that no move came in between.
    if (m_mouseState == Pressed) {
        // A click edits the value on its half of the widget.
        const QRect c = contentsRect();
        if (RoundHalfAway(event->localPos().x()) <= (c.left() + c.right()) / 2)
            startEditingLeft();
        else
            startEditingRight();
    }
    m_mouseState = Idle;
}

void PrecisionRangeSlider::keyPressEvent(QKeyEvent* event)
{
    const int step = event->key() == Qt::Key_Left ? -1 : event->key() == Qt::Key_Right ? 1 : 0;
    // Arrow keys count only once Tab has reached a handle; other keys go to the base class, which
    // lets the parent have them.
    if (step == 0 || m_keyboardHandle == NoHandle) {
        QWidget::keyPressEvent(event);
        return;
    }
    if (m_keyboardHandle == LeftHandle)
        setLeftArrowValue(double(SaturatingAdd(m_left, step)));
    else
        setRightArrowValue(double(SaturatingAdd(m_right, step)));
}

void PrecisionRangeSlider::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    // Only Tab and Backtab start the walk. The slider's own setFocus() calls pass
    // OtherFocusReason, so they do not come back here as another step.
    if (event->reason() == Qt::TabFocusReason) {
        if (!walkFocus(true))
            event->ignore();
    } else if (event->reason() == Qt::BacktabFocusReason) {
        if (!walkFocus(false)) {
            event->ignore();
            m_currentEditor = nullptr;
            m_keyboardHandle = NoHandle;
        }
    }
}

void PrecisionRangeSlider::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    // Also runs when the focus goes to one of the slider's own editors, which is why openEditor()
    // records the editor afterwards.
    m_currentEditor = nullptr;
    m_keyboardHandle = NoHandle;
    update();
}

void PrecisionRangeSlider::enterEvent(QEvent* event)
{
    m_hover = true;
    update();
    QWidget::enterEvent(event);
}

void PrecisionRangeSlider::leaveEvent(QEvent* event)
{
    m_hover = false;
    update();
    QWidget::leaveEvent(event);
}

bool PrecisionRangeSlider::focusNextPrevChild(bool next)
{
    // Hiding a widget that has the focus makes Qt ask for the next one, and the editor passes that
    // request to its parent. Claiming it as handled keeps closeEditor() from setting off a step of
    // the walk.
    if (m_closingEditor)
        return true;
    // A Tab that reaches the slider after it gave the focus away (the key
    // travels on from the closed editor) is not the slider's any more.
    if (!hasFocus() && !(m_currentEditor && m_currentEditor->hasFocus()))
        return false;
    return walkFocus(next);
}

// Tab goes left editor, right editor, left handle, right handle, then out; Backtab goes the same
// way in reverse. Returns false when the walk is over and the focus should leave the slider.
bool PrecisionRangeSlider::walkFocus(bool next)
{
    if (next) {
        if (!m_currentEditor && m_keyboardHandle == NoHandle) {
            startEditingLeft();
        } else if (m_currentEditor == m_leftEditor) {
            startEditingRight();
        } else if (m_currentEditor == m_rightEditor) {
            // Closing first commits the typed text; the slider then takes the focus itself,
            // because arrow keys reach keyPressEvent() only while it has it.
            focusOutRight();
            m_currentEditor = nullptr;
            setFocus(Qt::OtherFocusReason);
            m_keyboardHandle = LeftHandle;
            update();
        } else if (m_keyboardHandle == LeftHandle) {
            setFocus(Qt::OtherFocusReason);
            m_keyboardHandle = RightHandle;
            update();
        } else {
            return false;
        }
        return true;
    }

    if (!m_currentEditor && m_keyboardHandle == NoHandle) {
        setFocus(Qt::OtherFocusReason);
        m_keyboardHandle = RightHandle;
        update();
    } else if (!m_currentEditor && m_keyboardHandle == RightHandle) {
        m_keyboardHandle = LeftHandle;
        update();
    } else if (!m_currentEditor && m_keyboardHandle == LeftHandle) {
        // Cleared before the editor opens, as m_keyboardHandle and m_currentEditor should not both
        // be set.
        m_keyboardHandle = NoHandle;
        update();
        startEditingRight();
    } else if (m_currentEditor == m_rightEditor) {
        startEditingLeft();
    } else {
        // Backwards past the left editor: its text is committed and both widgets give up the focus
        // before the caller moves on.
        focusOutLeft();
        m_leftEditor->clearFocus();
        clearFocus();
        return false;
    }
    return true;
}

void PrecisionRangeSlider::openEditor(QLineEdit* editor, QLabel* label, const QString& text)
{
    label->hide();
    // Shown before it is given the focus, which a hidden widget cannot hold. The whole text is
    // selected so that typing replaces it.
    editor->show();
    editor->setText(text);
    editor->selectAll();
    editor->setFocus(Qt::OtherFocusReason);
    // Set last: the focus leaving the slider for the editor resets it.
    m_currentEditor = editor;
}

void PrecisionRangeSlider::startEditingLeft()
{
    // The other editor is closed, and its text committed, before this one opens, so the two are
    // not open together.
    focusOutRight();
    openEditor(m_leftEditor, m_leftLabel, m_leftText);
}

void PrecisionRangeSlider::startEditingRight()
{
    focusOutLeft();
    openEditor(m_rightEditor, m_rightLabel, m_rightText);
}

void PrecisionRangeSlider::closeEditor(QLineEdit* editor, QLabel* label, void (PrecisionRangeSlider::*finish)())
{
    // The flag covers just the hide() call, during which Qt may ask for the focus to move.
    m_closingEditor = true;
    editor->hide();
    m_closingEditor = false;
    label->show();
    if (m_currentEditor == editor)
        m_currentEditor = nullptr;
    // The editor is hidden by now but keeps its text, which the finishing method reads. Text that
    // it refuses is dropped, as openEditor() fills in the held value next time.
    NudgeCursorIfUnder(this);
    (this->*finish)();
}

void PrecisionRangeSlider::focusOutLeft()
{
    // Reached from several sides, including the focus signal of an editor that is already closed;
    // this test makes repeated calls harmless. isHidden() asks about the editor's own state,
    // whereas isVisible() would also depend on its window.
    if (m_leftEditor->isHidden())
        return;
    closeEditor(m_leftEditor, m_leftLabel, &PrecisionRangeSlider::finishedEditingLeft);
}

void PrecisionRangeSlider::focusOutRight()
{
    if (m_rightEditor->isHidden())
        return;
    closeEditor(m_rightEditor, m_rightLabel, &PrecisionRangeSlider::finishedEditingRight);
}

void PrecisionRangeSlider::finishedEditingLeft()
{
    QString text = m_leftEditor->text();
    int position = 0;
    // With 20 to 60 held, 75 in the left editor is refused because the validator ends at 60, and
    // so is an empty text; the held value stays. validate() takes its text by reference and may
    // change it, hence the copy.
    if (m_leftValidator->validate(text, position) != QValidator::Acceptable)
        return;
    setValue(m_leftEditor->text(), m_rightText);
    // Needed when setValue() finds no change: a text such as "020" for a held 20 would otherwise
    // stay in an open editor.
    showValuesInEditors();
}

void PrecisionRangeSlider::finishedEditingRight()
{
    QString text = m_rightEditor->text();
    int position = 0;
    if (m_rightValidator->validate(text, position) != QValidator::Acceptable)
        return;
    setValue(m_leftText, m_rightEditor->text());
    showValuesInEditors();
}

void PrecisionRangeSlider::showValuesInEditors()
{
    // Set anew, a text's undo history starts at the value: an editor's Undo
    // never brings back a text from before the value was set.
    const std::pair<QLineEdit*, const QString*> editors[] = {{m_leftEditor, &m_leftText}, {m_rightEditor, &m_rightText}};
    for (const auto& [editor, text] : editors) {
        // A closed editor is skipped, as openEditor() sets its text whenever it is shown.
        if (editor->isHidden())
            continue;
        editor->setText(*text);
        editor->selectAll();
    }
}

QSize PrecisionRangeSlider::minimumSizeHint() const
{
    // Room for what hangs below the label. With a label 16 high the bar starts at 17 and the
    // handles reach from 13 to 23, inside a height of 24.
    return QSize(QWidget::minimumSizeHint().width(), m_nameLabel->sizeHint().height() + 8);
}

void PrecisionRangeSlider::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF b = barRect();

    if (m_grooveGradientEnabled)
        PrecisionSliderDrawRangeGroove(painter, b, m_grooveGradient);
    else
        PrecisionSliderDrawRangeGroove(painter, b);

    // The start is in pixels but the span is a share of the range: 20 to 60 of 0 to 100 on a bar
    // 190 wide gives 37.8 and 0.4. An empty range gives a span of 0 instead of dividing by zero.
    const float start = float(b.width() - 1) * fraction(m_left);
    const float span = m_maximum > m_minimum ? float(double(m_right) - double(m_left)) / float(double(m_maximum) - double(m_minimum))
                                             : 0.0f;
    if (m_barGradientEnabled)
        PrecisionSliderDrawRangeBar(painter, b, start, span, m_barGradient);
    else
        PrecisionSliderDrawRangeBar(painter, b, start, span, m_hover);
    PrecisionSliderDrawRangeBorder(painter, b);

    const float y0 = float(b.y()) - 4.0f;
    const float y1 = y0 + 10.0f;
    const float cl = leftArrowHorizontalCenter();
    const float cr = rightArrowHorizontalCenter();
    // Each triangle has its upright edge on its value and its body on the outer side, so handles
    // on the same value stand back to back without covering each other.
    const QPolygonF handles[2] = {
        QPolygonF({QPointF(cl - 7.5f, y0), QPointF(cl, y0), QPointF(cl, y1)}),
        QPolygonF({QPointF(cr, y0), QPointF(cr + 7.5f, y0), QPointF(cr, y1)}),
    };
    const QPen outline(m_hover ? SliderPalette::ArrowHoverOutline : SliderPalette::ArrowOutline, 1, Qt::SolidLine,
                       Qt::SquareCap, Qt::MiterJoin);
    const QColor fill = m_hover ? SliderPalette::ArrowHover : SliderPalette::Arrow;
    // The handle constants serve as indexes into the array, so LeftHandle has to be 0 and
    // RightHandle 1.
    for (int handle = LeftHandle; handle <= RightHandle; ++handle) {
        const QPolygonF& triangle = handles[handle];
        if (handle != m_keyboardHandle) {
            painter.setPen(outline);
            painter.setBrush(fill);
            painter.drawConvexPolygon(triangle);
            continue;
        }
        // The handle the arrow keys move: a doubled outline inside, ringed in
        // the highlight colour.
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawConvexPolygon(triangle);
        painter.save();
        QPainterPath clip;
        clip.addPolygon(triangle);
        // A stroke straddles its path, half inside and half outside. Clipped to the triangle, the
        // 2 pixel pen leaves only its inner pixel; restore() then lifts the clip so that the
        // highlight ring is drawn in full.
        painter.setClipPath(clip);
        QPen wide = outline;
        wide.setWidthF(2);
        painter.setPen(wide);
        painter.setBrush(Qt::NoBrush);
        painter.drawConvexPolygon(triangle);
        painter.restore();
        QPen highlight = outline;
        highlight.setColor(QApplication::palette().color(palette().currentColorGroup(), QPalette::Highlight));
        painter.setPen(highlight);
        painter.setBrush(Qt::NoBrush);
        painter.drawConvexPolygon(triangle);
    }
}

} // namespace Vellora
