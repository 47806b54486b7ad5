/*
 * Drives the thumbnail combo box in a real window and checks what its model hands out as
 * decorations. Most tests build a Host, open the popup and feed in results with deliver(), which
 * runs the event loop until the background queue reports the converted picture. They then read the
 * cells back as images and look at the spinner timer, which keeps running while an awaited row
 * lacks its result. Ink() reduces a cell to the rectangle of its visible pixels, so placement can
 * be compared as numbers within the 182 x 182 cell.
 */
#include "core/widgets/combobox/ThumbnailComboBox.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QWheelEvent>

#include <memory>

#include "core/image/BackgroundWorkQueue.h"
#include "core/widgets/combobox/ComboBoxPopup.h"
#include "core/widgets/combobox/ImageListView.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TestImages.h"

using Vellora::ImagePtr;
using Vellora::ThumbnailComboBox;

namespace {


// Channels run up to 65535, so Filled(100, 100, 65535, 0, 0) is an opaque, pure red picture.
ImagePtr Filled(unsigned int width, unsigned int height, unsigned short r, unsigned short g, unsigned short b)
{
    Vellora::Image image(width, height);
    image.Fill(r, g, b, 65535);
    return std::make_shared<const Vellora::Image>(std::move(image));
}

// The bounding box of the pixels that are not transparent.
QRect Ink(const QImage& image)
{
    // Starts as a null rectangle, which a union ignores, so the first visible pixel sets the box;
    // a fully transparent image returns it still null.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                box |= QRect(x, y, 1, 1);
    return box;
}

struct Host {
    explicit Host(int items = 4)
    {
        window.setGeometry(40, 40, 760, 520);
        combo = new ThumbnailComboBox(&window);
        for (int i = 0; i < items; ++i)
            combo->addItem(QStringLiteral("Choice %1").arg(i), i);
        combo->setGeometry(20, 20, 200, 24);
        window.show();
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return from the function, which
        // a constructor does not allow.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window, VelloraTest::HangTimeoutMs));
        queue = combo->findChild<BackgroundWorkQueue*>();
        EXPECT_NE(queue, nullptr);
    }

    QVariant decoration(int row) const { return combo->model()->index(row, 0).data(Qt::DecorationRole); }
    // A decoration that holds no image, such as an empty one after closing, comes back as a null
    // QImage.
    QImage cell(int row) const { return qvariant_cast<QImage>(decoration(row)); }
    // Searches direct children only, so that a timer belonging to a nested object is not taken for
    // the spinner.
    QTimer* spinner() const { return combo->findChild<QTimer*>(QString(), Qt::FindDirectChildrenOnly); }

    // Hands in one result and waits until it is shown.
    void deliver(unsigned int index, const ImagePtr& image)
    {
        // The spy has to exist before the result is handed in, or a signal could pass unrecorded.
        QSignalSpy finished(queue, qOverload<const QImage&, int, const QVariant&>(&BackgroundWorkQueue::qImageFinished));
        combo->setRequestedThumbnail(index, image);
        // On a timeout ASSERT leaves only this helper: the calling test records the failure but
        // carries on.
        ASSERT_TRUE(finished.wait(VelloraTest::HangTimeoutMs));
    }

    // Owns the combo box as its parent; the two pointers below are plain references that die with
    // it.
    QWidget window;
    ThumbnailComboBox* combo = nullptr;
    BackgroundWorkQueue* queue = nullptr;
};

} // namespace

TEST(ThumbnailComboBox, FitsPicturesIntoTheirCell)
{
    struct Case {
        QSize picture;
        QRect shown; // height or width 45 or 46 after scaling: checked loosely below
    };
    // For 400 x 100 the scale is 182 / 400, giving 182 x 45.5; the 136.5 rows left over are split
    // in two, so the picture starts near row 68. Smaller pictures are only centred: 7 x 3 leaves
    // 175 columns and 179 rows, hence a start near (88, 90).
    const Case cases[] = {
        {{400, 100}, {0, 68, 182, 46}},
        {{100, 400}, {68, 0, 46, 182}},
        {{100, 100}, {41, 41, 100, 100}}, // not enlarged, in the middle
        {{182, 182}, {0, 0, 182, 182}},
        {{1000, 999}, {0, 0, 182, 182}},
        {{7, 3}, {88, 90, 7, 3}},
    };
    for (const Case& c : cases) {
        QImage picture(c.picture, QImage::Format_ARGB32_Premultiplied);
        picture.fill(QColor(200, 30, 30));
        const QImage cell = ThumbnailComboBox::fitIntoCell(picture);
        EXPECT_EQ(cell.size(), QSize(182, 182));
        EXPECT_EQ(cell.format(), QImage::Format_ARGB32_Premultiplied);
        const QRect ink = Ink(cell);
        // One pixel of tolerance, since halves such as 45.5 or 87.5 may be rounded either way.
        EXPECT_NEAR(ink.x(), c.shown.x(), 1) << c.picture.width() << "x" << c.picture.height();
        EXPECT_NEAR(ink.y(), c.shown.y(), 1) << c.picture.width() << "x" << c.picture.height();
        EXPECT_NEAR(ink.width(), c.shown.width(), 1) << c.picture.width() << "x" << c.picture.height();
        EXPECT_NEAR(ink.height(), c.shown.height(), 1) << c.picture.width() << "x" << c.picture.height();
        // Centred: as much room on either side, give or take the odd pixel.
        EXPECT_LE(std::abs(ink.left() - (181 - ink.right())), 1);
        // 181 is the last row of the cell and bottom() is inclusive: a 100 pixel high picture
        // covers rows 41 to 140, leaving 41 on both sides.
        EXPECT_LE(std::abs(ink.top() - (181 - ink.bottom())), 1);
    }
}

TEST(ThumbnailComboBox, EachOpeningAwaitsEveryThumbnail)
{
    Host host(4);
    QSignalSpy requested(host.combo, &ThumbnailComboBox::thumbnailsRequested);
    host.combo->showPopup();
    EXPECT_EQ(requested.count(), 1);
    ASSERT_NE(host.spinner(), nullptr);
    EXPECT_TRUE(host.spinner()->isActive());
    EXPECT_EQ(host.spinner()->interval(), 100);
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(host.cell(row).size(), QSize(182, 182)) << "a spinner frame in row " << row;
    auto* popup = host.combo->findChild<Vellora::ComboBoxPopup*>();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->size(), QSize(host.combo->view()->verticalScrollBar()->width() + 642, 408));
    EXPECT_EQ(host.combo->view()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

    // Results in any order, each into its own cell; a failed render shows "unavailable".
    const QImage spinnerFrame = host.cell(0);
    // Rows are answered as 2, 0, 3, 1, so an implementation that filled cells in order of arrival
    // would fail the checks below.
    host.deliver(2, Filled(400, 100, 0, 0, 65535));
    host.deliver(0, nullptr);
    host.deliver(3, Filled(100, 100, 65535, 0, 0));
    EXPECT_TRUE(host.spinner()->isActive()) << "row 1 is still awaited";
    host.deliver(1, Filled(100, 400, 0, 65535, 0));
    EXPECT_FALSE(host.spinner()->isActive()) << "stops after the last result";

    EXPECT_NEAR(Ink(host.cell(2)).height(), 46, 1);
    // (91, 91) is the middle of the cell, which a centred picture covers whatever its shape.
    EXPECT_EQ(QColor(host.cell(2).pixel(91, 91)), QColor(0, 0, 255));
    EXPECT_EQ(Ink(host.cell(3)), QRect(41, 41, 100, 100));
    EXPECT_NEAR(Ink(host.cell(1)).width(), 46, 1);
    const QImage unavailable = host.cell(0);
    EXPECT_NE(unavailable, spinnerFrame);
    EXPECT_TRUE(QRect(61, 61, 60, 60).contains(Ink(unavailable))) << "the icon, 60 x 60 in the middle";
    EXPECT_FALSE(Ink(unavailable).isEmpty());

    // Closing drops the pictures; the next opening awaits them all again.
    host.combo->hidePopup();
    for (int row = 0; row < 4; ++row)
        EXPECT_TRUE(qvariant_cast<QIcon>(host.decoration(row)).isNull()) << row;
    host.combo->showPopup();
    EXPECT_EQ(requested.count(), 2);
    EXPECT_TRUE(host.spinner()->isActive());
    EXPECT_EQ(host.cell(3).size(), QSize(182, 182));
    // Row 3 last held the red picture with exactly this box, so a different box shows that it was
    // not kept from the first opening.
    EXPECT_NE(Ink(host.cell(3)), QRect(41, 41, 100, 100)) << "a spinner again";
    host.combo->hidePopup();
}

TEST(ThumbnailComboBox, NothingToAwaitWithoutItems)
{
    Host host(0);
    QSignalSpy requested(host.combo, &ThumbnailComboBox::thumbnailsRequested);
    host.combo->showPopup();
    EXPECT_EQ(requested.count(), 1);
    // The request is still signalled for an empty list, but with no row to wait for the timer must
    // not start, as no result would ever stop it.
    EXPECT_FALSE(host.spinner()->isActive());
    host.combo->hidePopup();
}

TEST(ThumbnailComboBox, LateResultsAfterClosingAndForMissingRows)
{
    Host host(3);
    host.combo->showPopup();
    host.combo->hidePopup();
    EXPECT_TRUE(host.spinner()->isActive()) << "the timer runs until the last result";

    // Results arriving after closing still set their icons.
    host.deliver(0, Filled(50, 50, 65535, 65535, 0));
    // A 50 pixel picture leaves 132 pixels, 66 on each side.
    EXPECT_EQ(Ink(host.cell(0)), QRect(66, 66, 50, 50));

    // A row added since the opening gets its icon but was never awaited.
    host.combo->addItem("New", 3);
    host.deliver(3, Filled(20, 20, 0, 0, 0));
    EXPECT_FALSE(host.cell(3).isNull());
    // Of the three rows present at the opening, only row 0 has been answered so far.
    EXPECT_TRUE(host.spinner()->isActive());

    // Rows that no longer exist (or never did) change nothing.
    host.combo->removeItem(2);
    host.deliver(2, Filled(20, 20, 0, 0, 0));
    host.deliver(40, Filled(20, 20, 0, 0, 0));
    // The largest unsigned index, which turns into -1 when converted to a 32-bit int, so a check
    // against the upper end alone would let it through.
    host.deliver(0xFFFFFFFFu, nullptr);
    // Three rows at the start, one added and one removed.
    EXPECT_EQ(host.combo->count(), 3);
    EXPECT_TRUE(host.spinner()->isActive()) << "row 1 is still awaited";
    host.deliver(1, Filled(20, 20, 0, 0, 0));
    EXPECT_FALSE(host.spinner()->isActive());
}

TEST(ThumbnailComboBox, WheelStopsAtTheListAndSelectionIsNotDrawn)
{
    Host host(12);
    // Chosen before opening, so that the view has a selected row whose highlight could show.
    host.combo->setCurrentIndex(4);
    host.combo->showPopup();
    for (int row = 0; row < 12; ++row)
        host.deliver(unsigned(row), Filled(182, 182, 20000, 20000, 20000));
    QAbstractItemView* view = host.combo->view();
    ASSERT_GT(view->verticalScrollBar()->maximum(), 0) << "twelve cells need scrolling";

    // An angle delta of -120 is one notch of an ordinary wheel, turned towards the user, which
    // scrolls down.
    QWheelEvent wheel(QPointF(100, 100), view->viewport()->mapToGlobal(QPoint(100, 100)), QPoint(0, 0),
                      QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // Qt events are created accepted, so the flag is cleared first; otherwise the check after
    // sending would prove nothing.
    wheel.ignore();
    QApplication::sendEvent(view->viewport(), &wheel);
    EXPECT_TRUE(wheel.isAccepted()) << "never reaches the graph view behind";
    EXPECT_GT(view->verticalScrollBar()->value(), 0);

    // The current choice is selected in the view, but not highlighted.
    ASSERT_TRUE(view->selectionModel()->isSelected(view->model()->index(4, 0)));
    // Magenta occurs in none of the grey pictures, so a single such pixel in the grab means the
    // highlight was painted.
    QPalette palette = view->palette();
    palette.setColor(QPalette::Highlight, QColor(255, 0, 255));
    view->setPalette(palette);
    // Undoes the wheel step, so the grab shows the list from its top.
    view->verticalScrollBar()->setValue(0);
    const QImage picture = view->viewport()->grab().toImage();
    VelloraTest::saveScreenshot(picture);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            ASSERT_NE(QColor(picture.pixel(x, y)), QColor(255, 0, 255)) << x << "," << y;
    host.combo->hidePopup();
}

TEST(ThumbnailComboBox, DestroyedWhileConvertingAndWhileOpen)
{
    // Large enough that conversion is likely to be still running when the combo box is deleted.
    const ImagePtr large = std::make_shared<const Vellora::Image>(VelloraTest::NoiseImage(2000, 1500, 1));
    for (bool open : {false, true}) {
        auto* combo = new ThumbnailComboBox;
        combo->addItems({"a", "b"});
        combo->show();
        if (open)
            combo->showPopup();
        combo->setRequestedThumbnail(0, large);
        combo->setRequestedThumbnail(1, large);
        // Deleted without returning to the event loop, so results of the jobs may still be on
        // their way to an object that is gone.
        delete combo;
    }
    // Jobs must have ended and deferred deletions must have run before the count is read, as
    // either may still hold the picture.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The one remaining owner is the local variable itself.
    EXPECT_EQ(large.use_count(), 1) << "the jobs let go of the picture";
}

TEST(ThumbnailComboBox, IconsAreDrawnInTheTextColour)
{
    // Both icons on one picture, tinted as the combo box tints them.
    Host host(2);
    host.combo->showPopup();
    // Row 1 is never answered here, so it still shows a spinner frame, while the null result gives
    // row 0 the other icon.
    const QImage spinner = host.cell(1);
    host.deliver(0, nullptr);
    const QImage unavailable = host.cell(0);
    host.combo->hidePopup();

    // The sheet serves the screenshot only; the checks below read the two cell images directly.
    QImage sheet(2 * 182, 182, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(76, 75, 75));
    QPainter painter(&sheet);
    painter.drawImage(0, 0, spinner);
    painter.drawImage(182, 0, unavailable);
    painter.end();
    VelloraTest::saveScreenshot(sheet);

    const QColor text = QApplication::palette().color(QPalette::Text);
    bool spinnerInk = false, unavailableInk = false;
    for (int y = 0; y < 182; ++y)
        for (int x = 0; x < 182; ++x) {
            // Only fully opaque pixels are compared, because the soft edges of an icon are partly
            // transparent and their colour may be off through rounding. One match per icon is
            // enough.
            const QColor s = QColor::fromRgba(spinner.pixel(x, y)), u = QColor::fromRgba(unavailable.pixel(x, y));
            spinnerInk = spinnerInk || (s.alpha() == 255 && s.rgb() == text.rgb());
            unavailableInk = unavailableInk || (u.alpha() == 255 && u.rgb() == text.rgb());
        }
    EXPECT_TRUE(spinnerInk);
    EXPECT_TRUE(unavailableInk);
}
