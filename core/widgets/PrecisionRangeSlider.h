#pragma once
// Edits an integer interval: a bar between two downward handles, the name
// centred above, the left and right values at the ends, each editable in place.
// The value is a pair of texts, which is how nodes store it.
#include <QLinearGradient>
#include <QMetaType>
#include <QPair>
#include <QString>
#include <QVector>
#include <QWidget>

#include <cstdint>

#include "core/VelloraExport.h"

class QHBoxLayout;
class QIntValidator;
class QLabel;
class QLineEdit;

namespace Vellora {

class VELLORA_EXPORT PrecisionRangeSlider : public QWidget {
    Q_OBJECT
public:
    struct RangeValue {
        QString left;
        QString right;

        bool operator==(const RangeValue& other) const { return left == other.left && right == other.right; }
        bool operator!=(const RangeValue& other) const { return !(*this == other); }
    };

    // Unparsable texts count as 0; minimum and maximum are swapped when needed.
    PrecisionRangeSlider(const QString& name, const QString& minimum, const QString& maximum, const QString& left,
                         const QString& right, QWidget* parent = nullptr);

    RangeValue value() const { return {m_leftText, m_rightText}; }

    // Stops only; laid horizontally over the bar when painting.
    void setGrooveGradient(const QVector<QPair<double, QColor>>& stops);
    void clearGrooveGradient();
    void setBarGradient(const QVector<QPair<double, QColor>>& stops);
    void clearBarGradient();

    QSize minimumSizeHint() const override;

public Q_SLOTS:
    // Clamped to the range and ordered; emits only when the normalised texts change.
    void setValue(const QString& newLeftValueString, const QString& newRightValueString);
    void setValue(const Vellora::PrecisionRangeSlider::RangeValue& newRangeValue);

Q_SIGNALS:
    void valueChanged(const Vellora::PrecisionRangeSlider::RangeValue& rangeValue);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private Q_SLOTS:
    void focusOutLeft();
    void finishedEditingLeft();
    void focusOutRight();
    void finishedEditingRight();

private:
    enum Handle { NoHandle = -1, LeftHandle = 0, RightHandle = 1, BothHandles = 2 };

    // Clamps, orders and stores the texts, emitting when the normalised texts change.
    void applyValue(const QString& left, const QString& right);
    // Open editors follow the values, whoever set them.
    void showValuesInEditors();
    void setLeftArrowValue(double value);
    void setRightArrowValue(double value);
    void setBothArrowsValue(double value);
    double percentageToValue(double percentage) const;
    QRectF barRect() const;
    float leftArrowHorizontalCenter() const;
    float rightArrowHorizontalCenter() const;
    float fraction(int64_t value) const;
    void startEditingLeft();
    void startEditingRight();
    // Closes one editor: hides it, shows its label and commits an acceptable text.
    void closeEditor(QLineEdit* editor, QLabel* label, void (PrecisionRangeSlider::*finish)());
    void openEditor(QLineEdit* editor, QLabel* label, const QString& text);
    // One step of the Tab (next) or Backtab walk through editors and handles.
    bool walkFocus(bool next);

    bool m_grooveGradientEnabled = false;
    QLinearGradient m_grooveGradient;
    bool m_barGradientEnabled = false;
    QLinearGradient m_barGradient;
    QString m_leftText;
    QString m_rightText;
    int64_t m_left = 0;
    int64_t m_right = 0;
    int64_t m_minimum = 0;
    int64_t m_maximum = 0;
    QLabel* m_leftLabel = nullptr;
    QLabel* m_nameLabel = nullptr;
    QLabel* m_rightLabel = nullptr;
    QLineEdit* m_leftEditor = nullptr;
    QIntValidator* m_leftValidator = nullptr;
    QLineEdit* m_rightEditor = nullptr;
    QIntValidator* m_rightValidator = nullptr;
    QHBoxLayout* m_layout = nullptr;
    enum MouseState { Idle = 0, Pressed = 1, Dragged = 2 };
    int m_mouseState = Idle;
    int m_lastX = 0;
    int m_lastY = 0;
    bool m_hover = false;
    int m_draggedHandle = LeftHandle;
    QLineEdit* m_currentEditor = nullptr;
    int m_keyboardHandle = NoHandle;
    // Set while an editor is hidden by the walk itself: hiding a focused
    // widget asks its parent to move the focus on, which must not walk again.
    bool m_closingEditor = false;
};

} // namespace Vellora

Q_DECLARE_METATYPE(Vellora::PrecisionRangeSlider::RangeValue)
