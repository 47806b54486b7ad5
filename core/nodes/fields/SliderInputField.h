#pragma once
// A row holding a precision slider, which shows the row's display name as its
// caption together with the value. The value travels as text.
// GUI thread only.
#include <QColor>
#include <QPair>
#include <QString>
#include <QVector>

#include "core/VelloraExport.h"
#include "core/nodes/InputField.h"
#include "core/widgets/PrecisionSlider.h"

class QGraphicsProxyWidget;

namespace Vellora {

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

    PrecisionSlider* slider() const { return m_slider; }
    QGraphicsProxyWidget* proxy() const { return m_proxy; }

    float minWidth() const override;
    float minHeight() const override;
    // The slider shows the name itself.
    float labelWidth() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

Q_SIGNALS:
    void valueChanged();

protected:
    void addedToScene() override;
    // Once the proxy exists the slider takes exactly the row's size.
    void sizeChanged(float width, float height, float labelWidth) override;

private:
    PrecisionSlider* m_slider = nullptr;
    QGraphicsProxyWidget* m_proxy = nullptr;
};

} // namespace Vellora
