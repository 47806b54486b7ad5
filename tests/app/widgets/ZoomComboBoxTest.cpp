#include <gtest/gtest.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <string>
#include <vector>

#include "app/widgets/ZoomComboBox.h"

namespace {

// The zoom box in a shown, active window beside a line edit that focus can
// leave to, with everything it sends recorded.
struct ZoomBox {
    std::vector<int> sent; // outlives the window, whose closing may move focus
    QWidget window;
    ZoomComboBox* box = new ZoomComboBox(&window);
    QLineEdit* elsewhere = new QLineEdit(&window);

    ZoomBox()
    {
        auto* layout = new QHBoxLayout(&window);
        layout->addWidget(box);
        layout->addWidget(elsewhere);
        window.show();
        QApplication::setActiveWindow(&window);
        QObject::connect(box, &ZoomComboBox::zoomLevelChanged, [this](int zoom) { sent.push_back(zoom); });
    }

    std::vector<std::string> entries() const
    {
        std::vector<std::string> texts;
        for (int i = 0; i < box->count(); ++i)
            texts.push_back(box->itemText(i).toStdString());
        return texts;
    }
    std::string shown() const { return box->currentText().toStdString(); }
    std::string currentEntry() const { return box->itemText(box->currentIndex()).toStdString(); }

    // Types into the edit field as a person does, replacing what it shows.
    void type(const QString& text)
    {
        box->setFocus();
        ASSERT_TRUE(box->hasFocus());
        box->lineEdit()->selectAll();
        QTest::keyClick(box, Qt::Key_Backspace);
        QTest::keyClicks(box, text);
    }
    void leave()
    {
        elsewhere->setFocus();
        ASSERT_FALSE(box->hasFocus());
    }

    // Puts the box into a starting state: "typed N" (confirmed by leaving the
    // box), "reported N" (a zoom the view set itself), or an entry's text;
    // focus is elsewhere afterwards.
    void start(int fitZoom, const std::string& state)
    {
        if (fitZoom != 100)
            box->setFitZoomLevel(fitZoom);
        const QString what = QString::fromStdString(state);
        if (what.startsWith("typed ")) {
            type(what.mid(6));
            leave();
        } else if (what.startsWith("reported ")) {
            box->setZoomLevel(what.mid(9).toInt());
        } else {
            const int index = box->findText(what);
            ASSERT_GE(index, 0) << state;
            box->setCurrentIndex(index);
        }
        elsewhere->setFocus();
        sent.clear();
    }
};

const std::vector<std::string> FixedEntries = {"10%",  "25%",  "50%",   "75%",   "100%",  "150%", "200%",
                                               "300%", "500%", "800%", "1600%", "3200%", "6400%"};

std::vector<std::string> EntriesWithFitAt(int position)
{
    std::vector<std::string> entries = FixedEntries;
    entries.insert(entries.begin() + position, "Fit");
    return entries;
}

} // namespace

TEST(ZoomComboBox, StartsOnFitAt100AmongTheFixedZooms)
{
    ZoomBox zoom;
    EXPECT_EQ(zoom.entries(), EntriesWithFitAt(4));
    const std::vector<int> zooms = {10, 25, 50, 75, 100, 100, 150, 200, 300, 500, 800, 1600, 3200, 6400};
    for (int i = 0; i < zoom.box->count(); ++i)
        EXPECT_EQ(zoom.box->itemData(i).toInt(), zooms[std::size_t(i)]) << i;
    EXPECT_EQ(zoom.box->currentIndex(), 4);
    EXPECT_EQ(zoom.shown(), "Fit");
    EXPECT_TRUE(zoom.box->isEditable());
}

// The "Fit" entry moves to its place in zoom order, before a fixed entry of
// the same zoom. A box showing "Fit" keeps showing it and sends the new fit
// zoom; a box showing anything else keeps it and stays silent.
TEST(ZoomComboBox, FitEntryFollowsTheReportedFitZoom)
{
    struct Case {
        int fit;
        int position;
    };
    for (const Case& c : {Case{37, 2}, Case{50, 2}, Case{5, 0}, Case{10, 0}, Case{6400, 12}, Case{10000, 13},
                          Case{100, 4}}) {
        for (const std::string state : {"Fit", "150%", "typed 120", "reported 37"}) {
            SCOPED_TRACE(testing::Message() << "fit " << c.fit << " while showing " << state);
            ZoomBox zoom;
            zoom.start(100, state);
            const std::string shown = zoom.shown();
            zoom.box->setFitZoomLevel(c.fit);
            EXPECT_EQ(zoom.entries(), EntriesWithFitAt(c.position));
            EXPECT_EQ(zoom.box->itemData(c.position).toInt(), c.fit);
            EXPECT_EQ(zoom.shown(), shown);
            if (state == "Fit") {
                EXPECT_EQ(zoom.box->currentIndex(), c.position);
                EXPECT_EQ(zoom.sent, c.fit == 100 ? std::vector<int>{} : std::vector<int>{c.fit});
            } else {
                EXPECT_TRUE(zoom.sent.empty());
            }
            if (state == "150%") {
                EXPECT_EQ(zoom.currentEntry(), "150%");
            }
        }
    }
}

// A view that answers the new zoom with yet another fit zoom does not move
// the "Fit" entry again from inside the first move.
TEST(ZoomComboBox, FitReportWhileMovingFitIsIgnored)
{
    ZoomBox zoom;
    QObject::connect(zoom.box, &ZoomComboBox::zoomLevelChanged, [&zoom] { zoom.box->setFitZoomLevel(200); });
    zoom.box->setFitZoomLevel(37);
    EXPECT_EQ(zoom.entries(), EntriesWithFitAt(2));
    EXPECT_EQ(zoom.box->itemData(2).toInt(), 37);
    EXPECT_EQ(zoom.sent, std::vector<int>{37});
}

namespace {

struct ActionCase {
    const char* name;
    int fit;
    std::string start;
    std::function<void(ZoomComboBox&)> action;
    std::string shown;
    std::vector<int> sent;
};

void RunCases(const std::vector<ActionCase>& cases)
{
    for (const ActionCase& c : cases) {
        SCOPED_TRACE(c.name);
        ZoomBox zoom;
        zoom.start(c.fit, c.start);
        c.action(*zoom.box);
        EXPECT_EQ(zoom.shown(), c.shown);
        EXPECT_EQ(zoom.sent, c.sent);
        EXPECT_EQ(zoom.box->count(), 14);
    }
}

const auto In = [](ZoomComboBox& box) { box.stepZoomLevel(1); };
const auto Out = [](ZoomComboBox& box) { box.stepZoomLevel(-1); };

} // namespace

// Steps move one entry along the list; from a zoom between entries they go
// to the neighbouring entry on that side; the ends stop them.
TEST(ZoomComboBox, StepsAlongTheList)
{
    RunCases({
        {"in from Fit at 100 goes to the 100% entry", 100, "Fit", In, "100%", {100}},
        {"in from 100% passes Fit of the same zoom", 100, "100%", In, "150%", {150}},
        {"out from 100% skips Fit of the same zoom", 100, "100%", Out, "75%", {75}},
        {"direction 0 steps out", 100, "100%", [](ZoomComboBox& box) { box.stepZoomLevel(0); }, "75%", {75}},
        {"out from Fit at 100", 100, "Fit", Out, "75%", {75}},
        {"out at 10% stops", 100, "10%", Out, "10%", {}},
        {"in at 6400% stops", 100, "6400%", In, "6400%", {}},
        {"in from a typed 120", 100, "typed 120", In, "150%", {150}},
        {"out from a typed 120", 100, "typed 120", Out, "100%", {100}},
        {"out from a typed 007", 100, "typed 007", Out, "007%", {}},
        {"in from a typed 007", 100, "typed 007", In, "10%", {10}},
        {"in from a reported 37", 100, "reported 37", In, "50%", {50}},
        {"out from Fit at 37", 37, "Fit", Out, "25%", {25}},
        {"in from Fit at 37", 37, "Fit", In, "50%", {50}},
        {"out from 50% lands on Fit at 37", 37, "50%", Out, "Fit", {37}},
        {"in from 25% lands on Fit at 37", 37, "25%", In, "Fit", {37}},
        {"in from 6400% lands on Fit at the end", 10000, "6400%", In, "Fit", {10000}},
        {"in from Fit at the end stops", 10000, "Fit", In, "Fit", {}},
        // The entry stepped to is the current one under a typed zoom: the view
        // still has to leave the typed zoom.
        {"out from 120 typed over 100%", 37, "100%",
         [](ZoomComboBox& box) {
             box.setEditText("120");
             QTest::keyClick(&box, Qt::Key_Return);
             box.stepZoomLevel(-1);
         },
         "100%", {120, 100}},
    });
}

// Zooms the view set itself are shown; the menu's 100 % and fit choose entries.
TEST(ZoomComboBox, ShowsZoomsChosenElsewhere)
{
    RunCases({
        {"a zoom without entry is only shown", 100, "Fit", [](ZoomComboBox& box) { box.setZoomLevel(37); }, "37%", {}},
        {"a zoom with an entry selects it", 100, "Fit", [](ZoomComboBox& box) { box.setZoomLevel(150); }, "150%", {150}},
        {"the first entry of a zoom is taken", 100, "150%", [](ZoomComboBox& box) { box.setZoomLevel(100); }, "Fit",
         {100}},
        {"100% selects Fit at 100", 100, "150%", [](ZoomComboBox& box) { box.setZoomLevelTo100(); }, "Fit", {100}},
        {"100% selects its entry", 37, "150%", [](ZoomComboBox& box) { box.setZoomLevelTo100(); }, "100%", {100}},
        {"fit selects Fit", 37, "150%", [](ZoomComboBox& box) { box.setZoomLevelToFit(); }, "Fit", {37}},
        {"fit on Fit sends nothing", 37, "Fit", [](ZoomComboBox& box) { box.setZoomLevelToFit(); }, "Fit", {}},
        // The box is on the "Fit" entry while showing a typed zoom.
        {"fit after a typed zoom", 100, "typed 120", [](ZoomComboBox& box) { box.setZoomLevelToFit(); }, "Fit", {100}},
        {"fit after a reported zoom", 100, "reported 37", [](ZoomComboBox& box) { box.setZoomLevelToFit(); }, "Fit",
         {100}},
    });
}

// What is typed is applied when focus leaves the box: "fit" in any case,
// otherwise its digits as a zoom, shown as typed and kept apart from the list.
TEST(ZoomComboBox, AppliesTypedZoomsWhenFocusLeaves)
{
    struct Case {
        int fit;
        std::string start;
        const char* typed;
        std::string shown;
        std::vector<int> sent;
        std::string currentEntry;
    };
    const std::vector<Case> cases = {
        {100, "150%", "FIT", "Fit", {100}, "Fit"},
        {37, "150%", "fIt", "Fit", {37}, "Fit"},
        {100, "Fit", "fit", "Fit", {}, "Fit"},
        {100, "typed 120", "fit", "Fit", {100}, "Fit"},
        {100, "Fit", "2x50 %", "250%", {250}, "Fit"},
        {100, "150%", "120", "120%", {120}, "150%"},
        {100, "Fit", "007", "007%", {7}, "Fit"},
        {100, "Fit", "0", "1%", {1}, "Fit"},
        {100, "Fit", "00", "1%", {1}, "Fit"},
        // No digits: the fifth entry of the list as it stands.
        {100, "150%", "abc", "Fit", {100}, "Fit"},
        {100, "150%", "", "Fit", {100}, "Fit"},
        {37, "150%", "%", "75%", {75}, "75%"},
        {100, "Fit", "zoom", "Fit", {}, "Fit"},
        // Beyond the largest entry the canvas would outgrow what the view
        // can show.
        {100, "Fit", "6401", "6400%", {6400, 6400}, "6400%"},
        {100, "Fit", "99999999999999", "6400%", {6400, 6400}, "6400%"},
        // A zoom that reads like an entry then selects that entry, which
        // sends its zoom again; the view ignores a zoom it already has.
        {100, "Fit", "150", "150%", {150, 150}, "150%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "typed \"" << c.typed << "\" over " << c.start);
        ZoomBox zoom;
        zoom.start(c.fit, c.start);
        zoom.type(c.typed);
        EXPECT_TRUE(zoom.sent.empty()); // typing alone applies nothing
        zoom.leave();
        EXPECT_EQ(zoom.shown(), c.shown);
        EXPECT_EQ(zoom.sent, c.sent);
        EXPECT_EQ(zoom.currentEntry(), c.currentEntry);
        EXPECT_EQ(zoom.box->count(), 14);
    }
}

// Return and Enter apply the typed text too. The box's own handling of the
// key afterwards may select an entry that reads like the applied zoom.
TEST(ZoomComboBox, ReturnAndEnterApplyTheTypedZoom)
{
    {
        ZoomBox zoom;
        zoom.start(100, "150%");
        zoom.type("FIT");
        QTest::keyClick(zoom.box, Qt::Key_Return);
        EXPECT_EQ(zoom.shown(), "Fit");
        EXPECT_EQ(zoom.currentEntry(), "Fit");
        EXPECT_EQ(zoom.sent, std::vector<int>{100});
    }
    {
        ZoomBox zoom;
        zoom.type("2x50 %");
        QTest::keyClick(zoom.box, Qt::Key_Enter, Qt::KeypadModifier);
        EXPECT_EQ(zoom.shown(), "250%");
        EXPECT_EQ(zoom.sent, std::vector<int>{250});
    }
    {
        ZoomBox zoom;
        zoom.type("300");
        QTest::keyClick(zoom.box, Qt::Key_Return);
        EXPECT_EQ(zoom.shown(), "300%");
        EXPECT_EQ(zoom.currentEntry(), "300%");
        ASSERT_FALSE(zoom.sent.empty());
        EXPECT_EQ(zoom.sent.back(), 300);
        EXPECT_EQ(zoom.box->count(), 14);
    }
}

// Choosing an entry from the list sends its zoom; choosing the current entry
// sends it only when the box showed a typed zoom, which the view then leaves.
TEST(ZoomComboBox, ChoosingFromTheListSendsTheZoom)
{
    struct Case {
        std::string start;
        const char* chosen;
        std::vector<int> sent;
    };
    for (const Case& c : {Case{"Fit", "200%", {200}}, Case{"Fit", "Fit", {}}, Case{"typed 120", "Fit", {100}},
                          Case{"reported 37", "Fit", {100}}}) {
        SCOPED_TRACE(testing::Message() << c.chosen << " chosen over " << c.start);
        ZoomBox zoom;
        zoom.start(100, c.start);
        zoom.box->showPopup();
        QAbstractItemView* list = zoom.box->view();
        list->setCurrentIndex(list->model()->index(zoom.box->findText(c.chosen), 0));
        QTest::keyClick(list, Qt::Key_Return);
        EXPECT_EQ(zoom.shown(), c.chosen);
        EXPECT_EQ(zoom.sent, c.sent);
    }
}

// A box destroyed while it has focus loses the focus on its way out; what was
// typed is not applied by a box that is half gone.
TEST(ZoomComboBox, DestroyedWhileFocusedAppliesNothing)
{
    ZoomBox zoom;
    zoom.type("120");
    delete zoom.box;
    EXPECT_TRUE(zoom.sent.empty());
}
