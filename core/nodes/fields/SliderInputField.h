#pragma once
// A row holding a precision slider, which shows the row's display name as its
// caption together with the value. The value travels as text. The row holds
// the value; the slider is made only while it is in use
// (core/nodes/SceneControl.h). GUI thread only.
#include <QColor>
#include <QPair>
#include <QString>
#include <QVector>

#include "core/VelloraExport.h"
#include "core/nodes/InputField.h"
#include "core/widgets/PrecisionSlider.h"

class QGraphicsProxyWidget;

namespace Vellora {

class SceneControl;

class VELLORA_EXPORT SliderInputField : public InputField {
    Q_OBJECT

public:
    SliderInputField(QString name, QGraphicsItem* parent, QString displayName, const QString& min,
                     const QString& max, const QString& value, PrecisionSlider::NumberMode mode,
                     PrecisionSlider::DisplayStyle style);
    ~SliderInputField() override;

    QString value() const;
    void setValue(const QString& value);
    // A groove gradient in place of the value bar.
    void setGradient(const QVector<QPair<double, QColor>>& stops);
    // The unit shown after the number.
    void setPostfix(const QString& postfix);

    // The slider, made now when it is not and kept from then on.
    PrecisionSlider* slider() const;
    // Null while the slider is not in use.
    QGraphicsProxyWidget* proxy() const;

    float minWidth() const override;
    float minHeight() const override;
    // The slider shows the name itself.
    float labelWidth() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

Q_SIGNALS:
    void valueChanged();

protected:
    // The slider takes exactly the row's size.
    void sizeChanged(float width, float height, float labelWidth) override;

private Q_SLOTS:
    void sliderValueChanged(const QString& value);

private:
    QString controlKey() const;

    QString m_caption;
    QString m_minimum;
    QString m_maximum;
    PrecisionSlider::NumberMode m_mode;
    PrecisionSlider::DisplayStyle m_style;
    QVector<QPair<double, QColor>> m_gradient;
    QString m_postfix;
    // As the slider holds it.
    QString m_value;
    SceneControl* m_control = nullptr;
};

} // namespace Vellora
