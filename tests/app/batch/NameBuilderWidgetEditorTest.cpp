// The name format editor as a person uses it (offscreen): its rows and the
// controls each type shows, the buttons that move and delete rows, what it
// announces and when, and load/save of stored formats, also under random use.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include <random>

#include "app/batch/NameBuilderWidget.h"
#include "core/widgets/IconPushButton.h"
#include "tests/app/shell/ProgramLook.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/Legibility.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/Screenshots.h"

namespace {

using State = NameBuilderWidget::State;
using Entry = QHash<QString, QString>;
using Arg = NameBuilderWidget::Arg;

// The entry save() gives for a row just appended. Every key is there whatever the type, as a row
// also keeps the values of controls it hides, so tests compare whole entries. Numbers and check
// boxes are stored as text ("4", "no"). A test that needs another value changes a copy by with().
const Entry NewRow = {
    {"type", "String"},
    {"string.input", "Original File Name"},
    {"string.include_file_extension", "no"},
    {"string.custom", "Text"},
    {"string_replace.input", "Original File Name"},
    {"string_replace.find", ""},
    {"string_replace.replace", ""},
    {"string_replace.case_sensitive", "no"},
    {"string_replace.regular_expression", "no"},
    {"sequence_number.initial_number", "1"},
    {"sequence_number.number_of_digits", "4"},
    {"date_and_time.source", "File Creation Date"},
    {"date_and_time.format", "YYMMDD"},
    {"date_and_time.custom", "YYMMDD"},
};

// Takes the entry by value, so NewRow itself stays as it is. insert() replaces the value of a key
// already present: with(NewRow, {{"type", "Sequence Number"}}) differs from NewRow in that one
// value and still has all the other keys.
Entry with(Entry entry, const std::initializer_list<std::pair<QString, QString>>& changes)
{
    for (const auto& change : changes)
        entry.insert(change.first, change.second);
    return entry;
}

// Names a place, not a certain row: after a move or a delete the same index gives another row, so
// tests ask again after each such step.
const Arg& row(const NameBuilderWidget& editor, int index)
{
    return editor.argRows().at(std::size_t(index));
}

// The row widgets in the order the editor lays them out.
QList<QWidget*> laidOutRows(const NameBuilderWidget& editor)
{
    // Relies on the rows' layout being the first item of the editor's own layout. Were a widget or
    // a spacer put before it, layout() would give null here and the loop below would crash.
    QLayout* rows = editor.layout()->itemAt(0)->layout();
    QList<QWidget*> widgets;
    for (int i = 0; i < rows->count(); ++i)
        widgets << rows->itemAt(i)->widget();
    return widgets;
}

// Every row's widget holds its own controls and sits at its index in the layout.
void expectRowsInLayoutOrder(const NameBuilderWidget& editor)
{
    const QList<QWidget*> widgets = laidOutRows(editor);
    // Comes before the loop because the loop takes its bound from the layout but also indexes the
    // rows. It also catches a deleted row whose widget is still laid out. ASSERT_EQ leaves this
    // helper alone, not the test that called it.
    ASSERT_EQ(widgets.size(), int(editor.argRows().size()));
    for (int i = 0; i < widgets.size(); ++i)
        EXPECT_EQ(row(editor, i).typeComboBox->parentWidget(), widgets[i]) << "row " << i;
}

// The names of a row's controls shown beside the always visible type box and buttons.
QStringList shownControls(const Arg& arg)
{
    // The order of this table is the order of the names returned, so expected lists in the tests
    // must be written in the same order.
    const std::pair<QWidget*, const char*> controls[] = {
        {arg.stringInputComboBox, "stringInput"},
        {arg.includeExtensionCheckBox, "includeExtension"},
        {arg.customTextLineEdit, "customText"},
        {arg.replaceInputComboBox, "replaceInput"},
        {arg.findLabel, "findLabel"},
        {arg.findLineEdit, "find"},
        {arg.replaceLabel, "replaceLabel"},
        {arg.replaceLineEdit, "replace"},
        {arg.caseSensitiveCheckBox, "caseSensitive"},
        {arg.regularExpressionCheckBox, "regularExpression"},
        {arg.initialNumberLabel, "initialNumberLabel"},
        {arg.initialNumberSpinBox, "initialNumber"},
        {arg.digitsLabel, "digitsLabel"},
        {arg.digitsSpinBox, "digits"},
        {arg.dateSourceComboBox, "dateSource"},
        {arg.dateFormatComboBox, "dateFormat"},
        {arg.customDateFormatLineEdit, "customDateFormat"},
    };
    QStringList shown;
    for (const auto& control : controls) {
        // isHidden() tells whether the control itself was hidden. isVisible() would be false for
        // all of them here, as the tests that call this never show the editor's window.
        if (!control.first->isHidden())
            shown << control.second;
    }
    // Checked on every call, so each test that asks for the shown controls also proves that these
    // four stay. It has to be EXPECT: an ASSERT cannot be used in a function that returns a value.
    for (QWidget* always : std::initializer_list<QWidget*>{arg.typeComboBox, arg.upButton, arg.downButton,
                                                           arg.deleteButton})
        EXPECT_FALSE(always->isHidden());
    return shown;
}

// "up,down,delete" enabled flags of each row, e.g. "-d-" for down only.
QStringList buttons(const NameBuilderWidget& editor)
{
    QStringList states;
    for (const Arg& arg : editor.argRows()) {
        // The first piece is made a QString so that + joins texts; two plain literals cannot be
        // added. Delete is written "x": the middle one of three rows gives "udx", an only row
        // "---".
        states << QString(arg.upButton->isEnabled() ? "u" : "-") + (arg.downButton->isEnabled() ? "d" : "-")
                + (arg.deleteButton->isEnabled() ? "x" : "-");
    }
    return states;
}

// Every list the editor announced, in order.
class Announced : public QObject {
public:
    // Records from its construction on, so tests declare it after the steps whose announcements
    // don't matter. Each list is copied, hence later edits leave the recorded ones alone. With
    // this as the context object, the connection ends when the recorder is destroyed.
    explicit Announced(NameBuilderWidget& editor)
    {
        connect(&editor, &NameBuilderWidget::stateChanged, this,
                [this](const State& state) { states.push_back(state); });
    }
    int count() const { return int(states.size()); }
    const State& at(int index) const { return states.at(std::size_t(index)); }
    // Needs at least one announcement, as back() of an empty vector is undefined; at() throws
    // instead. After clear(), check count() first.
    const State& last() const { return states.back(); }
    void clear() { states.clear(); }

    std::vector<State> states;
};

// Looks through all buttons below the editor, those inside rows included, and knows the right one
// by its text alone. Returns null if none has it, so the caller must check before clicking.
QPushButton* newButton(NameBuilderWidget& editor)
{
    for (QPushButton* button : editor.findChildren<QPushButton*>()) {
        if (button->text() == "New")
            return button;
    }
    return nullptr;
}

// The row an editor starts with differs from an appended one in its type only: Sequence Number
// instead of String. As the only row it can neither move nor be deleted, so all three buttons are
// disabled.
TEST(NameBuilderEditor, StartsWithOneSequenceNumberRow)
{
    NameBuilderWidget editor;
    const State expected = {with(NewRow, {{"type", "Sequence Number"}})};
    EXPECT_EQ(editor.save(), expected);
    ASSERT_EQ(editor.argRows().size(), 1u);
    EXPECT_EQ(shownControls(row(editor, 0)),
              QStringList({"initialNumberLabel", "initialNumber", "digitsLabel", "digits"}));
    EXPECT_EQ(buttons(editor), QStringList({"---"}));

    // The texts and ranges of a row.
    const Arg& arg = row(editor, 0);
    EXPECT_EQ(arg.includeExtensionCheckBox->text(), "Include Original File Extension");
    EXPECT_EQ(arg.findLabel->text(), "Find:");
    EXPECT_EQ(arg.replaceLabel->text(), "Replace:");
    EXPECT_EQ(arg.caseSensitiveCheckBox->text(), "Case Sensitive");
    EXPECT_EQ(arg.regularExpressionCheckBox->text(), "Regular Expression");
    EXPECT_EQ(arg.initialNumberLabel->text(), "Initial Number:");
    EXPECT_EQ(arg.digitsLabel->text(), "Number of Digits:");
    // These ranges are what holds loaded numbers in bounds: the load test expects 5000000 to
    // become 999999 and 25 digits to become 10. Whoever changes a range must change those cases
    // too.
    EXPECT_EQ(arg.initialNumberSpinBox->minimum(), 0);
    EXPECT_EQ(arg.initialNumberSpinBox->maximum(), 999999);
    EXPECT_EQ(arg.digitsSpinBox->minimum(), 1);
    EXPECT_EQ(arg.digitsSpinBox->maximum(), 10);
    // The other tests depend on this: in a box that is not editable setCurrentText() picks the
    // entry with that text and does nothing if there is none, while an editable box would take any
    // text.
    for (QComboBox* box : {arg.typeComboBox, arg.stringInputComboBox, arg.replaceInputComboBox,
                           arg.dateSourceComboBox, arg.dateFormatComboBox})
        EXPECT_FALSE(box->isEditable());
    EXPECT_EQ(arg.dateSourceComboBox->count(), 3);
    EXPECT_EQ(arg.replaceInputComboBox->itemText(1), "Folder Name");
    // Small square icon buttons without the button's own style sheet.
    for (Vellora::IconPushButton* button : {arg.upButton, arg.downButton, arg.deleteButton}) {
        EXPECT_TRUE(button->styleSheet().isEmpty());
        EXPECT_EQ(button->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
        EXPECT_EQ(button->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
        // With a fixed policy the maximum width caps the button at the height of its size hint,
        // which makes it square.
        EXPECT_EQ(button->maximumWidth(), button->sizeHint().height());
    }
}

// Each type shows its own controls; the string input and the date format show
// their extra control only for the choice it belongs to. Hidden values stay.
TEST(NameBuilderEditor, EachChoiceShowsItsControls)
{
    // All cases run on the same row, each starting from what the one before left. Input and date
    // format are set even where the type hides their boxes: String Replace with "Custom" in both
    // must show neither customText nor customDateFormat.
    const struct {
        const char* type;
        const char* input;
        const char* dateFormat;
        QStringList shown;
    } cases[] = {
        {"String", "Original File Name", "YYMMDD", {"stringInput", "includeExtension"}},
        {"String", "Original File Extension", "YYMMDD", {"stringInput"}},
        {"String", "Folder Name", "YYMMDD", {"stringInput"}},
        {"String", "Custom", "YYMMDD", {"stringInput", "customText"}},
        {"String Replace",
         "Custom",
         "Custom",
         {"replaceInput", "findLabel", "find", "replaceLabel", "replace", "caseSensitive", "regularExpression"}},
        {"Sequence Number", "Custom", "Custom", {"initialNumberLabel", "initialNumber", "digitsLabel", "digits"}},
        {"Date and Time", "Custom", "YYYY-MM-DD", {"dateSource", "dateFormat"}},
        {"Date and Time", "Custom", "Custom", {"dateSource", "dateFormat", "customDateFormat"}},
        {"Date and Time", "Custom", "MM-DD-YYYY", {"dateSource", "dateFormat"}},
    };
    NameBuilderWidget editor;
    const Arg& arg = row(editor, 0);
    // Set while the row is a Sequence Number, so the field is hidden already. The text must
    // outlast every change of type below and still be saved at the end, when the type is Date and
    // Time.
    arg.findLineEdit->setText("kept");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " / " + c.input + " / " + c.dateFormat);
        arg.typeComboBox->setCurrentText(c.type);
        arg.stringInputComboBox->setCurrentText(c.input);
        arg.dateFormatComboBox->setCurrentText(c.dateFormat);
        EXPECT_EQ(shownControls(arg), c.shown);
    }
    EXPECT_EQ(editor.save().at(0).value("string_replace.find"), "kept");
}

// Appends two rows by the New button, then deletes down to one, checking after each stage that the
// enabled buttons fit the places: no up for the first row, no down for the last, no delete for an
// only row.
TEST(NameBuilderEditor, NewRowsAreStringsAndTheButtonsFollowThePlaces)
{
    NameBuilderWidget editor;
    Announced changed(editor);
    QPushButton* add = newButton(editor);
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    add->click();
    ASSERT_EQ(editor.argRows().size(), 2u);
    EXPECT_EQ(shownControls(row(editor, 1)), QStringList({"stringInput", "includeExtension"}));
    ASSERT_EQ(changed.count(), 1);
    // One click makes one announcement, and its list already contains the new row, at the end.
    EXPECT_EQ(changed.at(0), State({with(NewRow, {{"type", "Sequence Number"}}), NewRow}));
    EXPECT_EQ(buttons(editor), QStringList({"-dx", "u-x"}));
    add->click();
    EXPECT_EQ(buttons(editor), QStringList({"-dx", "udx", "u-x"}));
    expectRowsInLayoutOrder(editor);

    // Back to one row: nothing more may go.
    row(editor, 1).deleteButton->click();
    // The click before took the middle row; this one takes the Sequence Number the editor started
    // with. What remains is the String row appended last, which is why the type is checked to be
    // "String" below.
    row(editor, 0).deleteButton->click();
    ASSERT_EQ(editor.argRows().size(), 1u);
    EXPECT_EQ(buttons(editor), QStringList({"---"}));
    changed.clear();
    // Called directly, the slot has no sender and thus no row to delete.
    editor.deleteArg();
    // Emits the signal itself. click() does nothing on a disabled button, so only this way does
    // the slot run and have to refuse the last row by its own check.
    row(editor, 0).deleteButton->clicked();
    EXPECT_EQ(editor.argRows().size(), 1u);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(editor.save().at(0).value("type"), "String");
    expectRowsInLayoutOrder(editor);
}

TEST(NameBuilderEditor, MovesReorderTheAnnouncedList)
{
    NameBuilderWidget editor;
    editor.appendArg();
    editor.appendArg();
    row(editor, 1).stringInputComboBox->setCurrentText("Custom");
    row(editor, 1).customTextLineEdit->setText("middle");
    row(editor, 2).typeComboBox->setCurrentText("Date and Time");
    Announced changed(editor);
    // Reads the last announced list rather than save(), so a move that reorders the rows without
    // announcing it fails. Only a row with custom input gets its text added, as in
    // "String:middle"; the others are told apart by type.
    const auto types = [&changed] {
        QStringList order;
        for (const Entry& entry : changed.last())
            order << entry.value("type") + (entry.value("string.input") == "Custom" ? ":" + entry.value("string.custom")
                                                                                     : QString());
        return order;
    };

    row(editor, 1).upButton->click();
    EXPECT_EQ(types(), QStringList({"String:middle", "Sequence Number", "Date and Time"}));
    // After the move up, place 1 holds the Sequence Number, no longer the "middle" row. Moving it
    // down puts it last, behind Date and Time.
    row(editor, 1).downButton->click();
    EXPECT_EQ(types(), QStringList({"String:middle", "Date and Time", "Sequence Number"}));
    expectRowsInLayoutOrder(editor);
    EXPECT_EQ(buttons(editor), QStringList({"-dx", "udx", "u-x"}));
    // The moved row kept its controls and what they show.
    EXPECT_EQ(shownControls(row(editor, 0)), QStringList({"stringInput", "customText"}));

    // The first row cannot go up nor the last down.
    changed.clear();
    // The signal is emitted directly because both buttons are disabled and would ignore click().
    // The slots must stop at the ends themselves.
    row(editor, 0).upButton->clicked();
    row(editor, 2).downButton->clicked();
    EXPECT_EQ(changed.count(), 0);
    // A sender in no row does nothing.
    QPushButton stranger;
    // The slots are told no index; the button that sent the signal has to identify the row. A
    // button found in no row must change and announce nothing, instead of hitting some other row.
    QObject::connect(&stranger, &QPushButton::clicked, &editor, &NameBuilderWidget::moveArgDown);
    QObject::connect(&stranger, &QPushButton::clicked, &editor, &NameBuilderWidget::deleteArg);
    stranger.click();
    EXPECT_EQ(changed.count(), 0);
    // The second argument picks which widget of each row is compared with the given one, so one
    // search serves all three kinds of button. No match gives -1.
    EXPECT_EQ(editor.indexOfArgByWidget(&stranger, [](const Arg& arg) { return arg.upButton; }), -1);
    EXPECT_EQ(editor.indexOfArgByWidget(row(editor, 2).upButton, [](const Arg& arg) { return arg.upButton; }), 2);
}

// Every change by hand is announced with save(): each typed character, each choice.
TEST(NameBuilderEditor, EditsAreAnnouncedOneByOne)
{
    NameBuilderWidget editor;
    const Arg& arg = row(editor, 0);
    Announced changed(editor);
    // The row starts as a Sequence Number, so this is a real change. Choosing the entry already
    // current would emit nothing and the count below would be one short.
    arg.typeComboBox->setCurrentText("String");
    arg.stringInputComboBox->setCurrentText("Custom");
    ASSERT_EQ(changed.count(), 2);
    // The row already shows the custom text when its choice is announced.
    EXPECT_FALSE(arg.customTextLineEdit->isHidden());

    // Removes the start text "Text" so that the typed characters stand alone. Emptying the field
    // is an edit as well, hence the recorder is cleared after it, not before.
    arg.customTextLineEdit->clear();
    changed.clear();
    QTest::keyClicks(arg.customTextLineEdit, "img_");
    // Four keys make four lists, holding "i", "im", "img" and "img_"; index 1 is therefore "im".
    ASSERT_EQ(changed.count(), 4);
    EXPECT_EQ(changed.at(1).at(0).value("string.custom"), "im");
    EXPECT_EQ(changed.last(), editor.save());

    changed.clear();
    // None of these three controls is shown, as the row is a String with custom input. Changes to
    // hidden controls are announced and saved all the same.
    arg.includeExtensionCheckBox->setChecked(true);
    arg.digitsSpinBox->setValue(7);
    arg.dateSourceComboBox->setCurrentText("Current Date");
    ASSERT_EQ(changed.count(), 3);
    const Entry last = changed.last().at(0);
    EXPECT_EQ(last.value("string.include_file_extension"), "yes");
    EXPECT_EQ(last.value("sequence_number.number_of_digits"), "7");
    EXPECT_EQ(last.value("date_and_time.source"), "Current Date");
}

TEST(NameBuilderEditor, LoadMakesTheRowsOfTheListAndAnnouncesItOnce)
{
    // Each entry is built from NewRow and so has every key. Only then can the announced list and
    // save() both equal what was loaded; a partial entry is filled up, as the case with one entry
    // shows.
    const State three = {
        with(NewRow, {{"type", "String"}, {"string.input", "Custom"}, {"string.custom", "a/b"}}),
        with(NewRow,
             {{"type", "String Replace"},
              {"string_replace.input", "Folder Name"},
              {"string_replace.find", "(\\d+)"},
              {"string_replace.replace", "n\\1"},
              {"string_replace.case_sensitive", "yes"},
              {"string_replace.regular_expression", "yes"}}),
        with(NewRow,
             {{"type", "Date and Time"},
              {"date_and_time.source", "File Changed Date"},
              {"date_and_time.format", "Custom"},
              {"date_and_time.custom", "DD.MM.YY hh-mm"}}),
    };
    NameBuilderWidget editor;
    Announced changed(editor);
    editor.load(three);
    // Filling three rows changes many controls, each of which announces an edit by hand. During a
    // load these must stay silent, leaving one announcement for the whole list.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0), three);
    EXPECT_EQ(editor.save(), three);
    EXPECT_EQ(shownControls(row(editor, 2)), QStringList({"dateSource", "dateFormat", "customDateFormat"}));
    EXPECT_EQ(buttons(editor), QStringList({"-dx", "udx", "u-x"}));
    expectRowsInLayoutOrder(editor);

    // An empty list is no format.
    changed.clear();
    editor.load({});
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(editor.save(), three);

    // One entry into three rows; its missing keys take the start values, an
    // initial number the value the names are built with, numbers held in range.
    const State one = {{{"type", "Sequence Number"}, {"sequence_number.number_of_digits", "25"}}};
    editor.load(one);
    ASSERT_EQ(changed.count(), 1);
    // The announcement passes on the list as given, with its two keys and "25", while save() below
    // reads the controls and gives all keys and the digits held at "10".
    EXPECT_EQ(changed.at(0), one);
    ASSERT_EQ(editor.argRows().size(), 1u);
    EXPECT_EQ(editor.save(),
              State({with(NewRow, {{"type", "Sequence Number"}, {"sequence_number.number_of_digits", "10"}})}));
    EXPECT_EQ(buttons(editor), QStringList({"---"}));
    expectRowsInLayoutOrder(editor);

    // Missing digits give 1, not the 4 of a new row. Text that is no number counts as 0, which the
    // digits' range lifts to 1. Twenty nines exceed even 64 bits and also end as 0, whereas eleven
    // nines exceed only 32 bits and are still held at the maximum, 10.
    const struct {
        const char* initial;
        const char* digits;
        const char* savedInitial;
        const char* savedDigits;
    } numbers[] = {
        {nullptr, nullptr, "1", "1"},
        {"5000000", "-3", "999999", "1"},
        {"-3", "abc", "0", "1"},
        {"12", "4", "12", "4"},
        {"99999999999999999999", "99999999999", "0", "10"},
    };
    for (const auto& n : numbers) {
        SCOPED_TRACE(n.initial ? n.initial : "missing");
        Entry entry{{"type", "Sequence Number"}};
        if (n.initial)
            entry.insert("sequence_number.initial_number", n.initial);
        // A null leaves the key out altogether, which is not the same as an empty value. The row
        // still has 10 digits from the load above, so the first case also shows that a missing key
        // does not keep the old number.
        if (n.digits)
            entry.insert("sequence_number.number_of_digits", n.digits);
        editor.load({entry});
        EXPECT_EQ(editor.save().at(0).value("sequence_number.initial_number"), n.savedInitial);
        EXPECT_EQ(editor.save().at(0).value("sequence_number.number_of_digits"), n.savedDigits);
    }
}

// A type the editor does not know keeps the row's choice (the first for a
// new row), while the list is passed on as it was given.
TEST(NameBuilderEditor, UnknownChoicesKeepTheRowsChoice)
{
    NameBuilderWidget editor;
    editor.appendArg();
    row(editor, 0).typeComboBox->setCurrentText("Date and Time");
    // Two rows receive three entries. "Colour" meets the first row, set to Date and Time, which
    // keeps that type; "Emoji" and "Moon" meet a row made by this load, which has only the first
    // choices, String and Original File Name.
    const State given = {
        {{"type", "Colour"}}, {{"type", "Sequence Number"}}, {{"type", "Emoji"}, {"string.input", "Moon"}}};
    Announced changed(editor);
    editor.load(given);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0), given);
    const State saved = editor.save();
    ASSERT_EQ(saved.size(), 3);
    EXPECT_EQ(saved.at(0).value("type"), "Date and Time");
    EXPECT_EQ(saved.at(1).value("type"), "Sequence Number");
    EXPECT_EQ(saved.at(2).value("type"), "String");
    EXPECT_EQ(saved.at(2).value("string.input"), "Original File Name");
}

// Random appends, moves, deletes, choices and loads: there is always a row,
// the layout follows the rows, and what is saved loads back as it was.
TEST(NameBuilderEditor, RandomUseKeepsRowsAndRoundTrips)
{
    // A fixed seed repeats the same steps on every run with the same standard library, so the step
    // number in a failure message can be followed up.
    std::mt19937 random(46);
    // Gives 0 to bound - 1 and needs a bound of at least 1. For the choice of a row this holds
    // because each step ends by asserting that a row is left.
    const auto below = [&random](int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(random); };
    const QStringList types = {"String", "String Replace", "Sequence Number", "Date and Time"};
    NameBuilderWidget editor;
    for (int step = 0; step < 400; ++step) {
        const int rows = int(editor.argRows().size());
        // Good for this step only: moves, deletes and the loads below may put another row in its
        // place, so no case uses it after such a call.
        const Arg& arg = row(editor, below(rows));
        switch (below(7)) {
        case 0:
            editor.appendArg();
            break;
        // Emitted directly, here and in the next two cases, so that disabled buttons are tried
        // too: moves past the ends and deleting the only row must leave the rows intact.
        case 1:
            arg.upButton->clicked();
            break;
        case 2:
            arg.downButton->clicked();
            break;
        case 3:
            arg.deleteButton->clicked();
            break;
        case 4:
            arg.typeComboBox->setCurrentText(types.at(below(4)));
            arg.stringInputComboBox->setCurrentIndex(below(4));
            arg.dateFormatComboBox->setCurrentIndex(below(4));
            arg.initialNumberSpinBox->setValue(below(1000));
            break;
        case 5:
            arg.customTextLineEdit->setText(QString::number(step));
            arg.regularExpressionCheckBox->setChecked(below(2) == 1);
            break;
        default: {
            State state = editor.save();
            // Loads a list one shorter or one longer than the present rows, so that load() has to
            // remove or add rows. A single entry is never removed, since load() ignores an empty
            // list and the step would test nothing.
            if (below(2) == 0 && state.size() > 1)
                state.removeAt(below(state.size()));
            else
                state.append(with(NewRow, {{"type", types.at(below(4))}, {"string.custom", QString::number(step)}}));
            editor.load(state);
            break;
        }
        }
        ASSERT_GE(editor.argRows().size(), 1u);
        const State saved = editor.save();
        // Loading what was just saved must change nothing. This runs after every step, so each
        // kind of change is also followed by a load into rows that already hold those values.
        editor.load(saved);
        ASSERT_EQ(editor.save(), saved) << "step " << step;
        expectRowsInLayoutOrder(editor);
    }
}

// With the program's own look, on a real screen: the first row's up arrow
// and the last row's down arrow are disabled, and show so without vanishing.
TEST(NameBuilderEditor, Screenshot)
{
    VelloraTest::UseProgramLook();
    NameBuilderWidget editor;
    editor.load({
        with(NewRow,
             {{"type", "String"}, {"string.input", "Original File Name"}, {"string.include_file_extension", "yes"}}),
        with(NewRow, {{"type", "String"}, {"string.input", "Custom"}, {"string.custom", "_edited_"}}),
        with(NewRow,
             {{"type", "String Replace"},
              {"string_replace.find", "IMG"},
              {"string_replace.replace", "photo"},
              {"string_replace.case_sensitive", "yes"}}),
        with(NewRow, {{"type", "Sequence Number"}, {"sequence_number.initial_number", "1"}}),
        with(NewRow,
             {{"type", "Date and Time"},
              {"date_and_time.source", "Current Date"},
              {"date_and_time.format", "Custom"},
              {"date_and_time.custom", "YYYY-MM-DD hh.mm"}}),
    });
    // The height is taken after the load, when the size hint counts all five rows.
    editor.resize(820, editor.sizeHint().height());
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor, VelloraTest::HangTimeoutMs));
    EXPECT_FALSE(VelloraTest::saveScreenshot(editor).isEmpty());

    const auto& rows = editor.argRows();
    // With five rows the first one can move down, so its arrow is enabled and serves as the
    // measure for the two disabled ones.
    Vellora::IconPushButton* enabledArrow = rows.front().downButton;
    ASSERT_TRUE(enabledArrow->isEnabled());
    const double enabled = VelloraTest::InkContrast(*enabledArrow);
    for (Vellora::IconPushButton* arrow : {rows.front().upButton, rows.back().downButton}) {
        ASSERT_FALSE(arrow->isEnabled());
        const double disabled = VelloraTest::InkContrast(*arrow);
        EXPECT_GE(disabled, 3.0) << "legible";
        // Both bounds work together: a disabled arrow at the lowest legible contrast of 3.0 needs
        // an enabled one of at least 4.2. Fading less would make the two states look alike, fading
        // more would make the arrow vanish.
        EXPECT_GE(enabled / disabled, 1.4) << "enabled " << enabled << ", disabled " << disabled;
    }
}

} // namespace
