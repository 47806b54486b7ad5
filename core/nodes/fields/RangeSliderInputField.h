#pragma once
// A row holding a two-handle range slider, which shows the row's display name
// above its bar. The value is the pair of end texts.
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

    PrecisionRangeSlider* rangeSlider() const { return m_rangeSlider; }
    QGraphicsProxyWidget* proxy() const { return m_proxy; }

    float minWidth() const override;
    float minHeight() const override;
    // The range slider shows the name itself.
    float labelWidth() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

Q_SIGNALS:
    void valueChanged();

protected:
    void addedToScene() override;
    // Once the proxy exists the range slider takes exactly the row's size.
    void sizeChanged(float width, float height, float labelWidth) override;

private:
    PrecisionRangeSlider* m_rangeSlider = nullptr;
    QGraphicsProxyWidget* m_proxy = nullptr;
};

} // namespace Vellora
