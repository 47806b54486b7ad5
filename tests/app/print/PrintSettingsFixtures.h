#pragma once
// What the tests of the page preview and of the print settings share: the
// real core plug-in with the scheduler tests' gate type beside it (through
// the export tests' fixtures), flat pictures made by ImageMagick, waiting for
// a preview's render, and the dialog's controls found by their labels as a
// person finds them.
#include <QColor>
#include <QEventLoop>
#include <QTimer>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QString>

#include "app/print/PrintPreviewWidget.h"
#include "app/print/PrintSettingsDialog.h"
#include "core/image/color/ColorManager.h"
#include "tests/app/export/ExportFixtures.h"
#include "tests/support/HangTimeout.h"

namespace VelloraTest {

// An 8-bit PNG of one colour by ImageMagick; empty when it cannot be written.
inline QString MakeFlatPicture(const QString& name, unsigned int width, unsigned int height, const QColor& colour)
{
    const QString convert = Fixtures::toolPath(QStringLiteral("convert"));
    const QString path = QDir(temporaryRoot()).filePath(name);
    if (convert.isEmpty()
        || !Fixtures::run(convert, {QStringLiteral("-size"), QStringLiteral("%1x%2").arg(width).arg(height),
                                    QStringLiteral("xc:") + colour.name(), QStringLiteral("-depth"),
                                    QStringLiteral("8"), QStringLiteral("PNG24:") + path}))
        return QString();
    return path;
}

#define REQUIRE_FLAT_PICTURE(variable, name, width, height, colour)                                     \
    const QString variable = VelloraTest::MakeFlatPicture(QStringLiteral(name), width, height, colour);  \
    if (variable.isEmpty())                                                                               \
        GTEST_SKIP() << "ImageMagick is not installed (tools/install-deps.sh installs it)";

// Colour management switched as the preferences switch it.
inline void SetColorManagement(bool enabled)
{
    QSettings().setValue(QStringLiteral("settings/colormanagement/colormanagement"),
                         enabled ? QStringLiteral("Enabled") : QStringLiteral("Disabled"));
    Vellora::ColorManager::reload();
}

// A snapshot of a render node with nothing wired into it.
inline NodeNetwork::State LoneRenderNode(std::uint64_t id)
{
    NodeNetwork::State state;
    NodeNetwork::State::Node render;
    render.id = id;
    render.type = QStringLiteral("render");
    render.inputs.insert(QStringLiteral("image"), QVariant());
    state.nodes.push_back(render);
    return state;
}

// Until the preview's render has ended, with a picture or without; false
// when it did not end (a hang).
inline bool WaitForRenderEnd(PrintPreviewWidget& preview)
{
    if (!preview.isRendering())
        return true;
    QEventLoop loop;
    QObject::connect(&preview, QOverload<Vellora::ImagePtr>::of(&PrintPreviewWidget::renderFinished), &loop,
                     &QEventLoop::quit);
    QObject::connect(&preview, &PrintPreviewWidget::renderEndedWithoutImage, &loop, &QEventLoop::quit);
    QTimer::singleShot(VelloraTest::HangTimeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return !preview.isRendering();
}

// The controls of a print settings dialog, found by the labels beside them.
struct SettingsControls {
    QComboBox* units = nullptr;
    QComboBox* printer = nullptr;
    QComboBox* pageSize = nullptr;
    QDoubleSpinBox* pageWidth = nullptr;
    QDoubleSpinBox* pageHeight = nullptr;
    QComboBox* orientation = nullptr;
    QComboBox* position = nullptr;
    QDoubleSpinBox* left = nullptr;
    QDoubleSpinBox* top = nullptr;
    QComboBox* size = nullptr;
    QDoubleSpinBox* imageWidth = nullptr;
    QDoubleSpinBox* imageHeight = nullptr;
    QComboBox* colorHandling = nullptr;
    QComboBox* printerProfile = nullptr;
    QComboBox* renderingIntent = nullptr;
    QCheckBox* blackPoint = nullptr;
    QCheckBox* softProof = nullptr;
    QCheckBox* outOfGamut = nullptr;
    QDialogButtonBox* buttons = nullptr;
    PrintPreviewWidget* preview = nullptr;

    explicit SettingsControls(PrintSettingsDialog& dialog)
    {
        preview = dialog.findChild<PrintPreviewWidget*>();
        auto* panel = dialog.findChild<QScrollArea*>();
        QFormLayout* side = panel && panel->widget() ? qobject_cast<QFormLayout*>(panel->widget()->layout()) : nullptr;
        units = field<QComboBox>(side, "Units:");
        QFormLayout* printerForm = group(dialog, "Printer Setup");
        printer = field<QComboBox>(printerForm, "Printer:");
        QFormLayout* page = group(dialog, "Page Layout");
        pageSize = field<QComboBox>(page, "Page Size:");
        pair(page, "Width:", pageWidth, pageHeight);
        orientation = field<QComboBox>(page, "Orientation:");
        QFormLayout* placement = group(dialog, "Position and Size");
        position = field<QComboBox>(placement, "Position:");
        pair(placement, "Left:", left, top);
        size = field<QComboBox>(placement, "Size:");
        pair(placement, "Width:", imageWidth, imageHeight);
        QFormLayout* colors = group(dialog, "Color Management");
        colorHandling = field<QComboBox>(colors, "Color Handling:");
        printerProfile = field<QComboBox>(colors, "Printer Profile:");
        renderingIntent = field<QComboBox>(colors, "Rendering Intent:");
        for (QCheckBox* box : dialog.findChildren<QCheckBox*>()) {
            if (box->text() == QLatin1String("Black Point Compensation"))
                blackPoint = box;
            else if (box->text() == QLatin1String("Soft Proof"))
                softProof = box;
            else if (box->text() == QLatin1String("Show Out of Gammut"))
                outOfGamut = box;
        }
        buttons = dialog.findChild<QDialogButtonBox*>();
    }

    // The button box's button with this text ("OK", "Cancel", "Print").
    QPushButton* button(const QString& text) const
    {
        for (QAbstractButton* b : buttons ? buttons->buttons() : QList<QAbstractButton*>()) {
            if (b->text().remove(QLatin1Char('&')) == text)
                return qobject_cast<QPushButton*>(b);
        }
        return nullptr;
    }

    bool complete() const
    {
        return units && printer && pageSize && pageWidth && pageHeight && orientation && position && left && top
               && size && imageWidth && imageHeight && colorHandling && printerProfile && renderingIntent
               && blackPoint && softProof && outOfGamut && buttons && preview;
    }

private:
    static QFormLayout* group(PrintSettingsDialog& dialog, const char* title)
    {
        for (QGroupBox* box : dialog.findChildren<QGroupBox*>()) {
            if (box->title() == QLatin1String(title))
                return qobject_cast<QFormLayout*>(box->layout());
        }
        return nullptr;
    }

    // The control of the labelled row.
    template <typename T>
    static T* field(QFormLayout* form, const char* label)
    {
        for (int row = 0; form && row < form->rowCount(); ++row) {
            QLayoutItem* labelItem = form->itemAt(row, QFormLayout::LabelRole);
            auto* text = labelItem ? qobject_cast<QLabel*>(labelItem->widget()) : nullptr;
            QLayoutItem* fieldItem = form->itemAt(row, QFormLayout::FieldRole);
            if (text && text->text() == QLatin1String(label) && fieldItem)
                return qobject_cast<T*>(fieldItem->widget());
        }
        return nullptr;
    }

    // The two fields of the unlabelled row that starts with the label `first`.
    static void pair(QFormLayout* form, const char* first, QDoubleSpinBox*& a, QDoubleSpinBox*& b)
    {
        for (int row = 0; form && row < form->rowCount(); ++row) {
            QLayoutItem* item = form->itemAt(row, QFormLayout::SpanningRole);
            QLayout* line = item ? item->layout() : nullptr;
            if (!line || line->count() != 4)
                continue;
            auto* label = qobject_cast<QLabel*>(line->itemAt(0)->widget());
            if (label && label->text() == QLatin1String(first)) {
                a = qobject_cast<QDoubleSpinBox*>(line->itemAt(1)->widget());
                b = qobject_cast<QDoubleSpinBox*>(line->itemAt(3)->widget());
            }
        }
    }
};

} // namespace VelloraTest
