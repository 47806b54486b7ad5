/*
 * Keeps one 64-bit integer and its text in step while the user drags, steps or types, and paints
 * the result as a thin bar or a stepper box. A change arrives either as text through
 * applyValueText or as an integer through setValue; both store number and text, emit the number,
 * refresh the label and an open editor, then emit the text. Mouse gestures clamp to the range
 * before they reach the integer setter. The editor and the label take turns in one layout:
 * startEditing shows the editor, and its loss of focus hides it and then commits what was typed.
 * The free functions at the end draw groove, bar and border from their arguments alone.
 */
#include "core/widgets/PrecisionSlider.h"

#include <QApplication>
#include <QCursor>
#include <QDoubleValidator>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "core/widgets/DialogHelpers.h"
#include "core/widgets/InPlaceEditorKeys.h"
#include "core/widgets/Palettes.h"
#include "core/widgets/SliderNumbers_p.h"
#include "core/widgets/StyleSheet.h"

using namespace Vellora::SliderNumbers;

namespace Vellora {

namespace {

// Stepper arrows take this many pixels at either end.
constexpr int StepperZone = 17;
// Decimal mode: a stepper click moves 0.1, a relative drag 0.01 per pixel.
constexpr int64_t DecimalStepUnit = 100000000;
constexpr int64_t DecimalDragUnit = 10000000;

// Signals carry int64_t by that name.
const int Int64MetaType = qRegisterMetaType<int64_t>("int64_t");

// Halves go away from zero, so 2.5 becomes 3 and -2.5 becomes -3. Pointer positions arrive as
// fractions, while the drag arithmetic works in whole pixels.
int RoundHalfAway(double value) { return int(std::lround(value)); }

} // namespace

FocusEventFilter::FocusEventFilter(QObject* parent) : QObject(parent) {}

// The signals fire before the watched object handles the event. The base class returns false, so
// the event still reaches that object afterwards.
bool FocusEventFilter::eventFilter(QObject* object, QEvent* event)
{
    switch (event->type()) {
    case QEvent::FocusAboutToChange:
        // The pointer is the live event, valid only during this emission; a receiver must be
        // connected directly and must not keep it.
        Q_EMIT focusAboutToChange(static_cast<QFocusEvent*>(event));
        break;
    case QEvent::FocusIn:
        Q_EMIT focusIn();
        break;
    case QEvent::FocusOut:
        Q_EMIT focusOut();
        break;
    default:
        break;
    }
    return QObject::eventFilter(object, event);
}

PrecisionSlider::PrecisionSlider(const QString& name, const QString& minimum, const QString& maximum,
                                 const QString& value, NumberMode numberMode, DisplayStyle displayStyle,
                                 QWidget* parent)
    : QWidget(parent), m_name(name), m_numberMode(numberMode), m_displayStyle(displayStyle)
{
    // The type was registered during static initialisation; this only marks the constant as used.
    Q_UNUSED(Int64MetaType);
    setFocusPolicy(Qt::StrongFocus);

    // Label and editor inherit the slider's font.
    QFont font = QApplication::font();
    font.setPixelSize(13);
    setFont(font);

    m_label = new QLabel(this);
    m_label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    m_label->setFocusPolicy(Qt::NoFocus);
    m_editor = new QLineEdit(this);
    m_editor->hide();
    m_editor->setTextMargins(0, 0, 0, 0);
    // Owned by the editor it watches, so both go away together.
    auto* filter = new FocusEventFilter(m_editor);
    m_editor->installEventFilter(filter);

    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    // Label and editor share the layout, and a hidden widget takes no space in it, so whichever is
    // shown fills the same place.
    if (m_displayStyle == RangeBar) {
        m_label->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
        m_editor->setTextMargins(0, -3, 0, 0);
        m_layout->addWidget(m_label, 1, Qt::AlignTop);
        m_layout->addWidget(m_editor, 1, Qt::AlignTop);
    } else {
        m_label->setAlignment(Qt::AlignCenter);
        m_layout->addWidget(m_label, 1);
        m_layout->addWidget(m_editor, 1);
    }
    // The label needs its text now, because the next line derives the minimum height from its size
    // hint.
    updateLabel();
    setMinimumHeight(m_label->sizeHint().height() + 8);

    // Losing focus can reach the commit by both connections: the filter reports it first, then the
    // editor handles the event and may announce editingFinished. The commit therefore has to cope
    // with being run twice.
    connect(m_editor, &QLineEdit::editingFinished, this, &PrecisionSlider::finishedEditingLineEdit);
    connect(filter, &FocusEventFilter::focusOut, this, &PrecisionSlider::focusOutLineEdit);
    // The lambda reads m_valueText when called, so it yields the current text and not the one held
    // at construction.
    new InPlaceEditorKeys(m_editor, [this] { return m_valueText; });

    // Applied even when empty: the text starts out empty as well, and the
    // value must still show its number.
    applyValueText(value);
    // Comes after the value so that setRange can pull it in: an integer value of 50 with limits 0
    // and 10 ends up as 10.
    setRange(minimum, maximum);

    const QString styleSheet = StyleSheetText(QStringLiteral("slider.css"));
    if (!styleSheet.isNull())
        setStyleSheet(styleSheet);
}

// A held integer beyond 2^53 is rounded on conversion to double, so the result can be coarser than
// valueAsInt64.
double PrecisionSlider::valueAsDouble() const { return double(m_value) / FixedPointScale; }

// Compares texts, not numbers. With "5" held in integer mode, "5.7" counts as different, is cut to
// "5" and still emits the signals.
void PrecisionSlider::setValue(const QString& newValueString)
{
    if (newValueString == m_valueText)
        return;
    applyValueText(newValueString);
}

// Has no check for an unchanged value, which is left to setValue. Number and text are both stored
// before the first signal, so a receiver never reads a mismatched pair; the label and editor are
// refreshed only after the numeric signal.
void PrecisionSlider::applyValueText(const QString& newValueString)
{
    if (m_numberMode == Decimal) {
        double d = ParseDecimal(newValueString);
        m_value = DecimalToFixedPoint(d);
        m_valueText = FixedPointText(m_value);
        // The text as parsed, finer than the held value; an infinite text is
        // reported as the value it saturated to.
        if (std::isinf(d))
            d = double(m_value) / FixedPointScale;
        Q_EMIT valueChanged(d);
    } else {
        // Everything from the first point on is dropped, so "5.9" gives "5" and "-5.9" gives "-5".
        // With ".5" nothing is left, which is not an exact integer, so the shown text is then
        // built from the parsed number.
        const int point = newValueString.indexOf('.');
        const QString integerText = point < 0 ? newValueString : newValueString.left(point);
        bool exact = false;
        // Only the success flag matters here; it is false for malformed text and for numbers
        // beyond 64 bits.
        integerText.toLongLong(&exact, 10);
        m_value = ParseInteger(integerText);
        // A text that is no 64-bit integer shows the number it stands for, so
        // that the text and the held value agree.
        m_valueText = exact ? integerText : QString::number(m_value);
        // The argument's type selects the overload: int64_t here, double in decimal mode. One
        // numeric signal fires for each change, never both.
        Q_EMIT valueChanged(m_value);
    }
    updateLabel();
    showValueInEditor();
    Q_EMIT valueChanged(m_valueText);
    update();
}

// Compares numbers, so setting the held number again is silent and leaves its spelling alone:
// after the text "007", setValue(7) keeps "007". Otherwise the text is rebuilt from the number.
void PrecisionSlider::setValue(int64_t value)
{
    if (value == m_value)
        return;
    m_value = value;
    if (m_numberMode == Decimal) {
        m_valueText = FixedPointText(m_value);
        Q_EMIT valueChanged(double(m_value) / FixedPointScale);
    } else {
        m_valueText = QString::number(m_value);
        Q_EMIT valueChanged(m_value);
    }
    updateLabel();
    showValueInEditor();
    Q_EMIT valueChanged(m_valueText);
    update();
}

// Limits are parsed in the slider's number mode and stored before the value is clamped, since the
// clamp and the new validator both depend on them.
void PrecisionSlider::setRange(const QString& minimum, const QString& maximum)
{
    int64_t a, b;
    if (m_numberMode == Decimal) {
        a = DecimalToFixedPoint(ParseDecimal(minimum));
        b = DecimalToFixedPoint(ParseDecimal(maximum));
    } else {
        a = ParseInteger(minimum);
        b = ParseInteger(maximum);
    }
    m_minimum = std::min(a, b);
    m_maximum = std::max(a, b);

    // The old validator goes with its parent when replaced.
    delete m_editor->validator();
    if (m_numberMode == Decimal) {
        // Typed decimals get at most three fractional digits, although the held value has nine. A
        // longer text left in the editor is not acceptable, so closing the editor keeps the finer
        // value. Standard notation rules out exponents such as 1e3.
        auto* validator = new QDoubleValidator(double(m_minimum) / FixedPointScale, double(m_maximum) / FixedPointScale,
                                               3, m_editor);
        validator->setNotation(QDoubleValidator::StandardNotation);
        m_editor->setValidator(validator);
    } else {
        // QIntValidator stores plain int limits, so typed integers are confined to 32 bits; drags
        // and steps still clamp to the full 64-bit range.
        m_editor->setValidator(new QIntValidator(ToInt32Bound(m_minimum), ToInt32Bound(m_maximum), m_editor));
    }

    if (m_value < m_minimum)
        setValue(m_minimum);
    else if (m_value > m_maximum)
        setValue(m_maximum);
    // Needed even when the value stays the same, because the marker's position depends on the
    // limits.
    update();
}

// The postfix goes into the label only; the value text, the signals and the editor never contain
// it.
void PrecisionSlider::setPostfix(const QString& postfix)
{
    m_postfix = postfix;
    updateLabel();
}

void PrecisionSlider::setGradient(const QLinearGradient& gradient)
{
    m_gradient = gradient;
    m_gradientEnabled = true;
    update();
}

void PrecisionSlider::setGradient(const QColor& start, const QColor& end)
{
    // The gradient can keep its default geometry: the groove painter places its own copy on the
    // bar at each draw.
    QLinearGradient gradient;
    gradient.setColorAt(0.0, start);
    gradient.setColorAt(1.0, end);
    setGradient(gradient);
}

void PrecisionSlider::setGradient(const QVector<QPair<double, QColor>>& stops)
{
    QLinearGradient gradient;
    gradient.setStops(stops);
    setGradient(gradient);
}

// Only the flag is reset; painting ignores the stored gradient while the flag is off.
void PrecisionSlider::clearGradient()
{
    if (!m_gradientEnabled)
        return;
    m_gradientEnabled = false;
    update();
}

void PrecisionSlider::updateLabel() { m_label->setText(m_name + QStringLiteral(": ") + m_valueText + m_postfix); }

// Given in shown units: fixed-point limits 0 and 2500000000 yield 2.5. Each limit becomes a double
// before the subtraction, because the int64_t difference of two extreme limits could overflow.
double PrecisionSlider::effectiveRange() const
{
    if (m_numberMode == Decimal)
        return double(m_maximum) / FixedPointScale - double(m_minimum) / FixedPointScale;
    return double(m_maximum) - double(m_minimum);
}

// Limits 0 and 200 with value 50 give 0.25. A value set from text may lie outside the range, and
// the result is then below 0 or above 1.
double PrecisionSlider::valueToPercentage() const
{
    // An empty range (minimum equal to maximum) puts the value at 0.
    const double range = effectiveRange();
    if (!(range > 0))
        return 0.0;
    if (m_numberMode == Decimal)
        return (double(m_value) / FixedPointScale - double(m_minimum) / FixedPointScale) / range;
    return (double(m_value) - double(m_minimum)) / range;
}

// Inverse of valueToPercentage, for absolute dragging. Limits 10 and 20 at 0.57 give an offset of
// 5 and so 15; decimal limits 0 and 2 at 0.25 give 500000000, which is 0.5.
int64_t PrecisionSlider::percentageToValue(double percentage) const
{
    // Written as a negation so that NaN, which fails every comparison, also ends at the minimum.
    if (!(percentage > 0))
        return m_minimum;
    // The far end is the maximum itself, not the nearest product below it.
    if (percentage >= 1)
        return m_maximum;
    const double scale = m_numberMode == Decimal ? FixedPointScale : 1.0;
    const int64_t offset = TruncateToInt64(effectiveRange() * percentage * scale);
    // The sum saturates instead of wrapping, and the clamp catches an offset that rounding in
    // double pushed past the maximum.
    return Clamp(SaturatingAdd(m_minimum, offset), m_minimum, m_maximum);
}

// In the bar style, contents 200 pixels wide give x 5 and width 190, leaving 5 pixels at either
// side for half the marker. Painting and dragging both use this rectangle, so the marker follows
// the pointer.
QRectF PrecisionSlider::barRect() const
{
    const QRect c = contentsRect();
    if (m_displayStyle == RangeBar)
        return QRectF(c.left() + 5, m_label->height() + 1, (c.right() - c.left()) - 9, 4.0);
    return QRectF(c.left(), c.top(), c.right() - c.left() + 1, c.bottom() - c.top() + 1);
}

// Looked up on each call, so the answer stays right if the widget is embedded after construction.
bool PrecisionSlider::inGraphicsScene() const
{
    return WidgetParentGraphicsProxyWidget(const_cast<PrecisionSlider*>(this)) != nullptr;
}

// A drag of 3 pixels in decimal mode adds 3 * 10000000, which is 0.03. At a limit the clamped
// value equals the held one, so setValue stays silent.
void PrecisionSlider::stepBy(int64_t steps, int64_t unit)
{
    setValue(Clamp(SaturatingAdd(m_value, SaturatingMultiply(steps, unit)), m_minimum, m_maximum));
}

// Changes no value yet; whether this becomes a click or a drag is settled by the next move or
// release.
void PrecisionSlider::mousePressEvent(QMouseEvent* event)
{
    m_mouseState = Pressed;
    m_lastX = RoundHalfAway(event->localPos().x());
    m_lastY = RoundHalfAway(event->localPos().y());
}

// Any move event turns the press into a drag, after which the release no longer opens the editor
// or steps.
void PrecisionSlider::mouseMoveEvent(QMouseEvent* event)
{
    m_mouseState = Dragged;
    const int x = RoundHalfAway(event->localPos().x());
    const int y = RoundHalfAway(event->localPos().y());
    if (m_displayStyle == RangeBar && !(event->modifiers() & Qt::ShiftModifier)) {
        const QRectF b = barRect();
        // With the bar at x 5 and 190 wide, a pointer at 100 gives 95 / 190 = 0.5. Positions
        // beyond the bar stick to its nearer end, and a bar without width gives 0 instead of
        // dividing by zero.
        const double p = b.width() > 0 ? (std::min(std::max(double(x), b.x()), b.x() + b.width()) - b.x()) / b.width() : 0.0;
        setValue(percentageToValue(p));
        return;
    }
    stepBy(x - m_lastX, m_numberMode == Decimal ? DecimalDragUnit : 1);
    // Advances even when the value is stuck at a limit, so turning the pointer back moves the
    // value at once.
    m_lastX = x;
    m_lastY = y;
}

// Acts only on a press without movement. In the bar style such a click opens the editor and leaves
// the value alone.
void PrecisionSlider::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_mouseState != Pressed) {
        m_mouseState = Idle;
        return;
    }
    m_mouseState = Idle;
    if (m_displayStyle == RangeBar) {
        startEditing();
        return;
    }
    const int x = RoundHalfAway(event->localPos().x());
    const int64_t unit = m_numberMode == Decimal ? DecimalStepUnit : 1;
    // With contents from 0 to 199, x up to 17 steps down, x from 182 steps up, and anything
    // between opens the editor.
    if (x <= StepperZone)
        stepBy(-1, unit);
    else if (x >= contentsRect().right() - StepperZone)
        stepBy(1, unit);
    else
        startEditing();
}

// Skipping mouse focus matters because a press also focuses the slider; opening the editor then
// would get in the way of dragging and stepping. Clicks open it from mouseReleaseEvent instead.
void PrecisionSlider::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    // Tab, Backtab, window activation...: only a click focuses without editing.
    if (event->reason() != Qt::MouseFocusReason)
        startEditing();
}

void PrecisionSlider::enterEvent(QEvent* event)
{
    m_hover = true;
    update();
    QWidget::enterEvent(event);
}

void PrecisionSlider::leaveEvent(QEvent* event)
{
    m_hover = false;
    update();
    QWidget::leaveEvent(event);
}

bool PrecisionSlider::focusNextPrevChild(bool)
{
    // Tab arrives as a key press for the enclosing item to handle.
    return false;
}

// The label goes before the editor comes, so the layout never has to fit both. The editor must be
// visible before it is given the focus, and selecting everything lets typing replace the old text.
void PrecisionSlider::startEditing()
{
    m_label->hide();
    m_editor->show();
    // Inside a scene the proxy keeps the focus on the embedded widget.
    if (!inGraphicsScene())
        setFocusProxy(m_editor);
    m_editor->setText(m_valueText);
    m_editor->selectAll();
    m_editor->setFocus(Qt::OtherFocusReason);
}

// Swaps the label back in before committing, so the commit finds the editor hidden and
// showValueInEditor does nothing. A text that is not acceptable is dropped, and the label still
// shows the former value.
void PrecisionSlider::focusOutLineEdit()
{
    m_editor->clearFocus();
    m_editor->hide();
    if (!inGraphicsScene())
        setFocusProxy(nullptr);
    m_label->show();
    // A nudge of the pointer makes the window system re-evaluate the hover.
    if (testAttribute(Qt::WA_UnderMouse)) {
        QCursor::setPos(QCursor::pos() + QPoint(1, 1));
        QCursor::setPos(QCursor::pos() + QPoint(-1, -1));
    }
    clearFocus();
    finishedEditingLineEdit();
}

void PrecisionSlider::finishedEditingLineEdit()
{
    const QValidator* validator = m_editor->validator();
    // A copy, since validate takes its text by reference and may alter it. An empty text is only
    // intermediate, so the held value is kept.
    QString text = m_editor->text();
    int position = 0;
    if (!validator || validator->validate(text, position) != QValidator::Acceptable)
        return;
    setValue(m_editor->text());
    // When Return commits and the editor stays open, this replaces the typed spelling with the
    // stored one.
    showValueInEditor();
}

void PrecisionSlider::showValueInEditor()
{
    // isHidden tells whether the editor was explicitly hidden; isVisible would also be false for
    // an open editor inside a window that is not shown.
    if (m_editor->isHidden())
        return;
    // Set anew, the text's undo history starts at the value: the editor's
    // Undo never brings back a text from before the value was set.
    m_editor->setText(m_valueText);
    m_editor->selectAll();
}

QSize PrecisionSlider::minimumSizeHint() const
{
    if (m_displayStyle == RangeBar)
        return QSize(150, m_label->minimumSizeHint().height() + 8);
    if (m_displayStyle == Stepper) {
        const QFontMetrics metrics(font());
        const auto text = [this](int64_t v) {
            return m_numberMode == Decimal ? FixedPointText(v) : QString::number(v);
        };
        // Measured from the limits and not from the current value, so the hint does not change
        // during a drag.
        const int width = metrics.horizontalAdvance(m_name + QStringLiteral(": "))
            + std::max(metrics.horizontalAdvance(text(m_maximum)) + metrics.horizontalAdvance(m_postfix),
                       metrics.horizontalAdvance(text(m_minimum)))
            + 36;
        return QSize(width, QWidget::minimumSizeHint().height());
    }
    return QWidget::minimumSizeHint();
}

void PrecisionSlider::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double p = valueToPercentage();

    if (m_displayStyle == Stepper) {
        const QRect c = contentsRect();
        // Inset by one pixel: contents 200 wide give 1 to 199, so the antialiased border pen,
        // which straddles the edge, is not cut off.
        const QRectF r(c.left() + 1, c.top() + 1, c.right() - c.left() - 1, c.bottom() - c.top() - 1);
        painter.setPen(Qt::NoPen);
        painter.setBrush(SliderPalette::Background);
        painter.drawRoundedRect(r, 4.0, 4.0);
        // While the editor has the focus only the background is painted; arrows and border are
        // left out.
        if (m_editor->hasFocus())
            return;
        const int cy = (c.top() + c.bottom()) / 2;
        const int right = c.right();
        painter.setBrush(m_hover ? SliderPalette::ArrowHover : SliderPalette::Arrow);
        const QPoint left[] = {QPoint(6, cy), QPoint(12, cy - 5), QPoint(12, cy + 5)};
        const QPoint rightArrow[] = {QPoint(right - 6, cy), QPoint(right - 12, cy - 5), QPoint(right - 12, cy + 5)};
        painter.drawPolygon(left, 3);
        painter.drawPolygon(rightArrow, 3);
        painter.setPen(QPen(SliderPalette::Border, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(r, 4.0, 4.0);
        return;
    }

    const QRectF b = barRect();
    if (m_gradientEnabled) {
        PrecisionSliderDrawRangeGroove(painter, b, m_gradient);
    } else {
        PrecisionSliderDrawRangeGroove(painter, b);
        PrecisionSliderDrawRangeBar(painter, b, 0.0f, float(p), m_hover);
    }
    PrecisionSliderDrawRangeBorder(painter, b);

    // Uses the same width minus one as BarRect, so the tip meets the end of the value bar: x 5,
    // width 190 and 0.5 give 99.5 for both.
    const float x = float(b.width() - 1) * float(p) + float(b.x());
    // The marker starts 4 pixels above the bar and is 10 tall, so its tip ends 2 pixels below the
    // 4-pixel bar.
    const float y0 = float(b.y()) - 4.0f;
    painter.setPen(QPen(m_hover ? SliderPalette::ArrowHoverOutline : SliderPalette::ArrowOutline, 1, Qt::SolidLine,
                        Qt::SquareCap, Qt::MiterJoin));
    painter.setBrush(m_hover ? SliderPalette::ArrowHover : SliderPalette::Arrow);
    const QPointF marker[] = {QPointF(x - 5, y0), QPointF(x, y0 + 10), QPointF(x + 5, y0)};
    painter.drawPolygon(marker, 3);
}

} // namespace Vellora

void PrecisionSliderDrawRangeGroove(QPainter& painter, const QRectF& rect)
{
    QLinearGradient gradient(rect.x(), rect.y(), rect.x(), rect.y() + rect.height());
    gradient.setColorAt(0.0, SliderPalette::GrooveGradientStart);
    gradient.setColorAt(1.0, SliderPalette::GrooveGradientEnd);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawRoundedRect(rect, 2.0, 2.0);
}

// Taken by value: the copy is fitted to the rectangle, and the caller's gradient keeps its own
// geometry.
void PrecisionSliderDrawRangeGroove(QPainter& painter, const QRectF& rect, QLinearGradient gradient)
{
    gradient.setStart(rect.x(), rect.y());
    gradient.setFinalStop(rect.x() + rect.width(), rect.y());
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawRoundedRect(rect, 2.0, 2.0);
}

namespace {

// start is in pixels and only shifts the bar, while fraction is a share of the full groove. A
// groove 190 wide with fraction 0.5 gives 94.5 whatever start is, so the caller must keep the two
// within the groove together.
QRectF BarRect(const QRectF& rect, float start, float fraction)
{
    return QRectF(rect.x() + start, rect.y(), fraction * float(rect.width() - 1), rect.height());
}

} // namespace

void PrecisionSliderDrawRangeBar(QPainter& painter, const QRectF& rect, float start, float fraction, bool hover)
{
    const QRectF bar = BarRect(rect, start, fraction);
    QLinearGradient gradient(bar.x(), bar.y(), bar.x(), bar.y() + bar.height());
    gradient.setColorAt(0.0, hover ? SliderPalette::BarHoverGradientStart : SliderPalette::BarGradientStart);
    // The second colour is reached halfway down and, as the last stop, fills the lower half
    // evenly.
    gradient.setColorAt(0.5, hover ? SliderPalette::BarHoverGradientEnd : SliderPalette::BarGradientEnd);
    FillClippedRoundedRect(painter, rect, bar, gradient);
}

void PrecisionSliderDrawRangeBar(QPainter& painter, const QRectF& rect, float start, float fraction,
                                 QLinearGradient gradient)
{
    const QRectF bar = BarRect(rect, start, fraction);
    // The gradient spans the bar and not the groove, so the whole colour run is squeezed into a
    // short bar.
    gradient.setStart(bar.x(), bar.y());
    gradient.setFinalStop(bar.x() + bar.width(), bar.y());
    FillClippedRoundedRect(painter, rect, bar, gradient);
}

// Has to be drawn after groove and bar, or their fills would cover the inner half of the line.
void PrecisionSliderDrawRangeBorder(QPainter& painter, const QRectF& rect)
{
    painter.setPen(QPen(SliderPalette::Border, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(rect, 2.0, 2.0);
}

void FillClippedRoundedRect(QPainter& painter, const QRectF& clip, const QRectF& fill, const QLinearGradient& gradient)
{
    painter.save();
    QPainterPath path;
    path.addRoundedRect(clip, 2.0, 2.0);
    // Replaces whatever clip the painter had. The restore below brings that back together with pen
    // and brush, so later shapes such as the marker are not cut to the groove.
    painter.setClipPath(path, Qt::ReplaceClip);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawRoundedRect(fill, 2.0, 2.0);
    painter.restore();
}
