// The shell's small widgets as a person sees them in a window: the zoom box and
// a prefixed progress bar in the status bar, and a frame without a title band
// beside an ordinary group box.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QStatusBar>

#include "app/widgets/FitVisibleStackedWidget.h"
#include "app/widgets/NoTitleGroupBox.h"
#include "app/widgets/ProgressBar.h"
#include "app/widgets/ZoomComboBox.h"
#include "tests/support/DarkTheme.h"
#include "tests/support/EventWaiter.h"
#include "tests/support/Screenshots.h"

namespace {

void FillForm(QGroupBox* box)
{
    auto* form = new QFormLayout(box);
    form->addRow("Directory:", new QLineEdit("/home/ada/Pictures/exported", box));
    form->addRow("Name:", new QLineEdit("holiday-{number}", box));
    form->addRow("", new QCheckBox("Overwrite existing files", box));
}

} // namespace

TEST(ShellWidgetsPicture, StatusBarAndFrames)
{
    VelloraTest::UseDarkTheme();
    QMainWindow window;

    auto* central = new QWidget(&window);
    auto* row = new QHBoxLayout(central);
    auto* noTitle = new NoTitleGroupBox(central);
    noTitle->setTitle("A title that is not drawn");
    FillForm(noTitle);
    auto* plain = new QGroupBox("Ordinary group box", central);
    FillForm(plain);
    row->addWidget(noTitle);
    row->addWidget(plain);
    window.setCentralWidget(central);

    auto* progress = new ProgressBar(&window);
    progress->setRange(0, 100);
    progress->setValue(42);
    progress->setPrefix("Rendering ");
    progress->setFixedWidth(180);
    progress->hide();
    auto* pages = new FitVisibleStackedWidget(&window);
    pages->addWidget(new QWidget(pages));
    pages->addWidget(new QLabel("Brush: 24 px", pages));
    pages->setCurrentIndex(1);
    auto* zoom = new ZoomComboBox(&window);
    window.statusBar()->showMessage("Ready");
    window.statusBar()->addPermanentWidget(progress);
    window.statusBar()->addPermanentWidget(pages);
    window.statusBar()->addPermanentWidget(zoom);

    window.resize(760, 190);
    window.show();
    EXPECT_TRUE(zoom->isVisible());

    // The status bar shows the progress bar the way an operation does.
    VelloraTest::EventWaiter shown(progress, QEvent::Show);
    progress->show();
    ASSERT_TRUE(shown.wait());
    EXPECT_EQ(zoom->currentText(), "Fit");
    EXPECT_FALSE(VelloraTest::saveScreenshot(window).isEmpty());
}
