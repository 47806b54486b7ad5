#include <gtest/gtest.h>

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include "app/widgets/ReturnKeyEventFilter.h"

// Both keys are reported once per press, and the watched widget still gets
// every key: its own Return handling runs and typing goes on as usual.
TEST(ReturnKeyEventFilter, ReportsReturnAndEnterWithoutTakingThem)
{
    QLineEdit edit;
    auto* filter = new ReturnKeyEventFilter(&edit);
    edit.installEventFilter(filter);
    QSignalSpy reported(filter, &ReturnKeyEventFilter::returnKeyPressed);
    QSignalSpy editReturn(&edit, &QLineEdit::returnPressed);

    QTest::keyClick(&edit, Qt::Key_Return);
    EXPECT_EQ(reported.count(), 1);
    QTest::keyClick(&edit, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(reported.count(), 2);
    EXPECT_EQ(editReturn.count(), 2);

    // Releases, other keys and other events are not reports.
    QTest::keyRelease(&edit, Qt::Key_Return);
    QTest::keyClicks(&edit, "ab");
    QTest::keyClick(&edit, Qt::Key_Escape);
    EXPECT_EQ(reported.count(), 2);
    EXPECT_EQ(edit.text(), "ab");
}
