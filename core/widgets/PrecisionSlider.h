#pragma once
// The numeric control: a self-painted slider showing "name: value[postfix]"
// that is dragged, stepped, or edited in place. Values are held exactly as a
// 64-bit integer (decimals in fixed point with nine fractional digits) and
// travel as texts, which is how nodes store them.
#include <QLinearGradient>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVector>
#include <QWidget>

#include <cstdint>

#include "core/VelloraExport.h"

class QFocusEvent;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPainter;

namespace Vellora {

// Reports focus changes of the object it is installed on; never consumes them.
class VELLORA_EXPORT FocusEventFilter : public QObject {
    Q_OBJECT
public:
    explicit FocusEventFilter(QObject* parent = nullptr);

Q_SIGNALS:
    void focusAboutToChange(QFocusEvent* event);
    void focusIn();
    void focusOut();

protected:
    bool eventFilter(QObject* object, QEvent* event) override;
};

class VELLORA_EXPORT PrecisionSlider : public QWidget {
    Q_OBJECT
public:
    enum NumberMode { Integer = 0, Decimal = 1 };
    // RangeBar: label on top, a thin bar with a marker below, absolute dragging.
    // Stepper: label centred in a rounded box between two arrows, relative dragging.
    enum DisplayStyle { RangeBar = 0, Stepper = 1 };

    PrecisionSlider(const QString& name, const QString& minimum, const QString& maximum, const QString& value,
                    NumberMode numberMode, DisplayStyle displayStyle, QWidget* parent = nullptr);

    // In the held representation (fixed point in decimal mode); not clamped.
    void setValue(int64_t value);
    // Swapped when given the wrong way round; a value outside is clamped, with signals.
    void setRange(const QString& minimum, const QString& maximum);
    void setPostfix(const QString& postfix);

    // A custom groove: only the stops matter. While one is set no value bar is drawn.
    void setGradient(const QLinearGradient& gradient);
    void setGradient(const QColor& start, const QColor& end);
    void setGradient(const QVector<QPair<double, QColor>>& stops);
    void clearGradient();

    QString valueAsString() const { return m_valueText; }
    int64_t valueAsInt64() const { return m_value; }
    // The held integer / 1e9: meaningful in decimal mode.
    double valueAsDouble() const;

    QSize minimumSizeHint() const override;

public Q_SLOTS:
    // Not clamped: the editor's validator and the callers keep texts in range.
    void setValue(const QString& newValueString);

Q_SIGNALS:
    void valueChanged(int64_t value);
    void valueChanged(double value);
    void valueChanged(const QString& value);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private Q_SLOTS:
    void focusOutLineEdit();
    void finishedEditingLineEdit();

private:
    double effectiveRange() const;
    double valueToPercentage() const;
    int64_t percentageToValue(double percentage) const;
    QRectF barRect() const;
    bool inGraphicsScene() const;
    void startEditing();
    void applyValueText(const QString& text);
    // An open editor follows the value, whoever set it.
    void showValueInEditor();
    void updateLabel();
    // Moves by `steps` units of `unit`, saturating and clamped to the range.
    void stepBy(int64_t steps, int64_t unit);

    QString m_name;
    QString m_valueText;
    QString m_postfix;
    NumberMode m_numberMode;
    DisplayStyle m_displayStyle;
    bool m_gradientEnabled = false;
    QLinearGradient m_gradient;
    int64_t m_value = 0;
    int64_t m_minimum = 0;
    int64_t m_maximum = 0;
    QLabel* m_label = nullptr;
    QLineEdit* m_editor = nullptr;
    QHBoxLayout* m_layout = nullptr;
    enum MouseState { Idle = 0, Pressed = 1, Dragged = 2 };
    int m_mouseState = Idle;
    int m_lastX = 0;
    int m_lastY = 0;
    bool m_hover = false;
};

} // namespace Vellora

// Painters shared by both sliders; every shape has corner radii 2.

// The default groove: a vertical gradient from dark to light.
VELLORA_EXPORT void PrecisionSliderDrawRangeGroove(QPainter& painter, const QRectF& rect);
// A custom groove: the gradient laid horizontally across the rectangle.
VELLORA_EXPORT void PrecisionSliderDrawRangeGroove(QPainter& painter, const QRectF& rect, QLinearGradient gradient);
// The value bar from `start` pixels over `fraction` of the groove, in the
// palette's colours (lighter while hovered) ...
VELLORA_EXPORT void PrecisionSliderDrawRangeBar(QPainter& painter, const QRectF& rect, float start, float fraction,
                                                bool hover);
// ... or in a custom gradient laid horizontally over the bar.
VELLORA_EXPORT void PrecisionSliderDrawRangeBar(QPainter& painter, const QRectF& rect, float start, float fraction,
                                                QLinearGradient gradient);
VELLORA_EXPORT void PrecisionSliderDrawRangeBorder(QPainter& painter, const QRectF& rect);
// Fills the rounded `fill` rectangle, clipped to the rounded `clip` rectangle,
// so that a bar never shows outside the groove's corners.
VELLORA_EXPORT void FillClippedRoundedRect(QPainter& painter, const QRectF& clip, const QRectF& fill,
                                           const QLinearGradient& gradient);
