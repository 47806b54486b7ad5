#pragma once
// What the tests of the batch dialog share: a live graph of the real core
// plug-in's nodes (Image Open -> render) in the editor's scene and view, the
// dialog's Images tab found as a person finds it, small pictures made by
// ImageMagick, and answers for the message boxes and the progress dialog
// that note what the user saw.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

#include <functional>
#include <memory>
#include <vector>

#include "app/batch/BatchProcessImagesDialog.h"
#include "app/batch/BatchProcessImagesInputModel.h"
#include "app/export/ExportJPEGSettingsWidget.h"
#include "app/export/ExportPNGSettingsWidget.h"
#include "app/export/ExportTIFFSettingsWidget.h"
#include "app/batch/NameBuilderWidget.h"
#include "tests/app/export/GraphPictureFixtures.h"
#include "tests/support/DarkTheme.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/ModalDialogs.h"

#define REQUIRE_CONVERT()                                                                           \
    if (Fixtures::toolPath(QStringLiteral("convert")).isEmpty())                                   \
        GTEST_SKIP() << "ImageMagick's convert is missing (tools/install-deps.sh)";

namespace VelloraTest {

// "<input base name>_out"
const NameBuilderWidget::State OutName{{{"type", "String"}, {"string.input", "Original File Name"}},
                                       {{"type", "String"}, {"string.input", "Custom"}, {"string.custom", "_out"}}};
// The input's base name alone.
const NameBuilderWidget::State SameName{{{"type", "String"}, {"string.input", "Original File Name"}}};

// What the Images tab shows, found as a person finds it.
struct ImagesTab {
    explicit ImagesTab(BatchProcessImagesDialog& dialog)
        : dialog(dialog)
        , view(dialog.findChild<QTableView*>())
        , model(dialog.findChild<BatchProcessImagesInputModel*>())
        , directory(dialog.findChild<QLineEdit*>())
        , nameBuilder(dialog.findChild<NameBuilderWidget*>())
        , jpeg(dialog.findChild<ExportJPEGSettingsWidget*>())
        , png(dialog.findChild<ExportPNGSettingsWidget*>())
        , tiff(dialog.findChild<ExportTIFFSettingsWidget*>())
    {
        for (QComboBox* box : dialog.findChildren<QComboBox*>()) {
            if (box->count() == 3 && box->itemText(0) == QLatin1String("JPEG"))
                format = box;
        }
    }

    QPushButton* button(const QString& text) const
    {
        for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
            if (button->text() == text)
                return button;
        }
        return nullptr;
    }
    QStringList inputs() const
    {
        QStringList paths;
        for (int row = 0; row < model->rowCount(); ++row)
            paths << model->inputFilePathForRow(row);
        return paths;
    }
    QStringList outputs() const
    {
        QStringList paths;
        for (int row = 0; row < model->rowCount(); ++row)
            paths << model->data(model->index(row, 1), Qt::ToolTipRole).toString();
        return paths;
    }
    // Which panels are shown, as "JPEG", "PNG", "TIFF".
    QStringList panelsShown() const
    {
        QStringList shown;
        if (!jpeg->isHidden())
            shown << "JPEG";
        if (!png->isHidden())
            shown << "PNG";
        if (!tiff->isHidden())
            shown << "TIFF";
        return shown;
    }

    BatchProcessImagesDialog& dialog;
    QTableView* view;
    BatchProcessImagesInputModel* model;
    QLineEdit* directory;
    NameBuilderWidget* nameBuilder;
    ExportJPEGSettingsWidget* jpeg;
    ExportPNGSettingsWidget* png;
    ExportTIFFSettingsWidget* tiff;
    QComboBox* format = nullptr;
};

class BatchDialog : public ::testing::Test {
protected:
    BatchDialog()
    {
        VelloraTest::UseDarkTheme();
        render = live.add(QStringLiteral("render"), {400, 0});
        open = live.add(QStringLiteral("imageopen"), {0, 0});
        live.graph.connectNodes(open, open->outputAnchorOfFieldByName(QStringLiteral("image")), render,
                                render->inputAnchorOfFieldByName(QStringLiteral("image")));
    }

    std::unique_ptr<BatchProcessImagesDialog> makeDialog()
    {
        return std::make_unique<BatchProcessImagesDialog>(&live.graph, &live.scene, &live.view);
    }

    // A solid PNG (or any suffix ImageMagick knows) under the test's folder.
    QString picture(const QString& relativePath, const QString& colour = QStringLiteral("red"))
    {
        const QString path = root + QLatin1Char('/') + relativePath;
        QDir().mkpath(QFileInfo(path).absolutePath());
        EXPECT_TRUE(Fixtures::run(Fixtures::toolPath(QStringLiteral("convert")),
                                  {"-size", "8x6", "xc:" + colour, path}))
            << path.toStdString();
        return path;
    }

    // Inputs added as a drop would add them, the validation left to run.
    void add(BatchProcessImagesDialog& dialog, const QStringList& paths)
    {
        dialogs.answer(ModalDialogs::leaveOpen());
        dialog.addInputImages(paths);
    }

    LiveGraph live;
    Vellora::Node* render = nullptr;
    Vellora::Node* open = nullptr;
    // Each case has a fresh temporary home and settings.
    const QString root = temporaryRoot();
    ModalDialogs dialogs;
};

// A message box as the user saw it.
struct Box {
    QString title, text, informative, detailed, defaultButton;
    QStringList buttons;
};

// Notes the message box, runs `meanwhile` (what happens while it is open),
// then presses the button with that text.
inline ModalDialogs::Answer noteAndPress(std::vector<Box>& boxes, const QString& button,
                                  std::function<void()> meanwhile = {})
{
    return [&boxes, button, meanwhile](QDialog* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        ASSERT_NE(box, nullptr) << dialog->metaObject()->className();
        Box seen{box->windowTitle(), box->text(), box->informativeText(), box->detailedText(),
                 box->defaultButton() ? box->defaultButton()->text() : QString(), {}};
        // Qt's own "Show Details..." aside.
        for (QAbstractButton* b : box->buttons()) {
            if (box->buttonRole(b) != QMessageBox::ActionRole)
                seen.buttons << b->text();
        }
        seen.buttons.sort();
        boxes.push_back(seen);
        if (meanwhile)
            meanwhile();
        ModalDialogs::press(button)(dialog);
    };
}

// The progress dialog runs the batch to its end; then its Close is pressed.
inline ModalDialogs::Answer finishBatch()
{
    return [](QDialog* dialog) {
        const auto close = [dialog]() -> QPushButton* {
            for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
                if (button->text() == QLatin1String("Close"))
                    return button;
            }
            return nullptr;
        };
        QProgressBar* overall = dialog->findChildren<QProgressBar*>().value(0);
        ASSERT_NE(overall, nullptr);
        while (!close()) {
            QSignalSpy moved(overall, &QProgressBar::valueChanged);
            ASSERT_TRUE(moved.wait(VelloraTest::HangTimeoutMs)) << "the batch went quiet";
        }
        close()->click();
    };
}

inline QString Titles(const ModalDialogs& dialogs)
{
    QStringList titles;
    for (const ModalDialogs::Shown& shown : dialogs.shown())
        titles << shown.title;
    return titles.join(" | ");
}


// The progress dialog's log: for each input file name, the bold text of its
// line (the reason of a failure), or "-" when nothing in it is bold.
struct ProgressLog {
    QHash<QString, QString> boldByInput;

    void read(QDialog* progress)
    {
        const QTextEdit* log = progress->findChild<QTextEdit*>();
        ASSERT_NE(log, nullptr);
        for (QTextBlock block = log->document()->begin(); block.isValid(); block = block.next()) {
            QString bold;
            for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
                if (it.fragment().charFormat().fontWeight() >= QFont::Bold)
                    bold += it.fragment().text();
            }
            boldByInput.insert(block.text().section(' ', 0, 0), bold.isEmpty() ? QStringLiteral("-") : bold);
        }
    }
};

} // namespace VelloraTest
