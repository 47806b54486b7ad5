#include "core/widgets/LineEdit.h"

#include <QApplication>
#include <QPainter>

#include "core/widgets/InPlaceEditorKeys.h"
#include "core/widgets/StyleSheet.h"

namespace Vellora {

LineEdit::LineEdit(QWidget* parent) : QLineEdit(parent)
{
    const QString styleSheet = StyleSheetText(QStringLiteral("lineedit.css"));
    if (!styleSheet.isNull())
        setStyleSheet(styleSheet);
}

void LineEdit::paintEvent(QPaintEvent* event)
{
    {
        // The application's colour: a style sheet may make the widget's own
        // background transparent to leave the rounded shape to this.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QApplication::palette().color(palette().currentColorGroup(), backgroundRole()));
        painter.drawRoundedRect(QRectF(0, 1, width(), height() - 2), 2.0, 2.0);
    }
    QLineEdit::paintEvent(event);
}

LineEdit* NewLiveInPlaceLineEdit()
{
    auto* lineEdit = new LineEdit;
    new InPlaceEditorKeys(lineEdit);
    return lineEdit;
}

} // namespace Vellora
