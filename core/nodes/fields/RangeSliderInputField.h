#pragma once
// A row holding a two-handle range slider, which shows the row's display name
// above its bar. The value is the pair of end texts. The row holds the value;
// the range slider is made only while it is in use (core/nodes/SceneControl.h).
// GUI thread only.
#include <QColor>
#include <QPair>
#include <QString>
#include <QVector>

#include "core/VelloraExport.h"
#include "core/nodes/InputField.h"
#include "core/widgets/PrecisionRangeSlider.h"

class QGraphicsProxyWidget;

namespace Vellora {

class SceneControl;

class VELLORA_EXPORT RangeSliderInputField : public InputField {
    Q_OBJECT

public:
    RangeSliderInputField(QString name, QGraphicsItem* parent, QString displayName, const QString& min,
                          const QString& max, const QString& left, const QString& right);
    ~RangeSliderInputField() override;

    PrecisionRangeSlider::RangeValue value() const;
    void setValue(const PrecisionRangeSlider::RangeValue& value);
    void setGrooveGradient(const QVector<QPair<double, QColor>>& stops);
    // The gradient of the bar between the handles.
    void setBarGradient(const QVector<QPair<double, QColor>>& stops);

    // The range slider, made now when it is not and kept from then on.
    PrecisionRangeSlider* rangeSlider() const;
    // Null while the range slider is not in use.
    QGraphicsProxyWidget* proxy() const;

    float minWidth() const override;
    float minHeight() const override;
    // The range slider shows the name itself.
    float labelWidth() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

Q_SIGNALS:
    void valueChanged();

protected:
    // The range slider takes exactly the row's size.
    void sizeChanged(float width, float height, float labelWidth) override;

private Q_SLOTS:
    void rangeSliderValueChanged(const Vellora::PrecisionRangeSlider::RangeValue& value);

private:
    QString controlKey() const;

    QString m_caption;
    QString m_minimum;
    QString m_maximum;
    QVector<QPair<double, QColor>> m_grooveGradient;
    QVector<QPair<double, QColor>> m_barGradient;
    // As the range slider holds it.
    PrecisionRangeSlider::RangeValue m_value;
    SceneControl* m_control = nullptr;
};

} // namespace Vellora
