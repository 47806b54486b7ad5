// The editor half of NameBuilderWidget: rows of controls, one per name
// argument, and what keeps them, the list and stateChanged in step.
#include "app/batch/NameBuilderWidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

#include "core/image/Platform.h"
#include "core/widgets/IconPushButton.h"

namespace {

// Stored in the format for a ticked or cleared check box. The comparison is exact, here and where
// names are built, so a missing key or any word but "yes" counts as cleared.
const QString Yes = QStringLiteral("yes");
const QString No = QStringLiteral("no");

// Lines 2 and 3 of a row start below the type box.
constexpr int Indent = 42;

// Adding to an empty box makes the first choice current, so the order of each list passed in also
// sets the start value of a new row. The box has no parent until its line joins a row.
QComboBox* comboBox(const QStringList& choices)
{
    auto* box = new QComboBox;
    box->addItems(choices);
    return box;
}

QSpinBox* spinBox(int minimum, int maximum, int value)
{
    auto* box = new QSpinBox;
    // The range goes first: a new spin box spans 0 to 99 and would cut a larger value down to
    // that.
    box->setRange(minimum, maximum);
    box->setValue(value);
    return box;
}

// Small square icon buttons drawn by themselves, without the button's own style sheet.
Vellora::IconPushButton* iconButton(const QString& icon)
{
    auto* button = new Vellora::IconPushButton(Vellora::Platform::IconsDirectory() + icon);
    button->setStyleSheet(QString());
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The height hint serves as the width limit, which makes the button square. It is read after
    // the style sheet is emptied, since the hint can depend on the style.
    button->setMaximumWidth(button->sizeHint().height());
    return button;
}

// Without a parent; the row's layout takes the line over when it is added there.
QHBoxLayout* indentedLine()
{
    auto* line = new QHBoxLayout;
    line->addSpacing(Indent);
    return line;
}

// The choice of that text; a text that is no choice keeps the one there is.
void select(QComboBox* box, const QString& text)
{
    // The match is exact and case-sensitive. A miss gives -1, and passing that on would leave the
    // box with no choice, so that save() would write an empty text.
    const int index = box->findText(text);
    if (index >= 0)
        box->setCurrentIndex(index);
}

// A stored integer held in the box's range; a text that is no integer reads as 0.
void setNumber(QSpinBox* box, const QString& text)
{
    // Read in 64 bits so that a number too big for an int still lands on the nearer end:
    // "5000000000" becomes 999999 in the initial number box, while "0" becomes 1 in the digits
    // box.
    box->setValue(int(std::clamp<qlonglong>(text.toLongLong(), box->minimum(), box->maximum())));
}

QString flag(const QCheckBox* box)
{
    return box->isChecked() ? Yes : No;
}

} // namespace

NameBuilderWidget::NameBuilderWidget(QWidget* parent) : NoTitleGroupBox(parent)
{
    auto* frame = new QVBoxLayout(this);
    // This layout holds the rows and nothing else, so a position in it is also an index into args.
    // The "New" button sits in the outer layout for that reason; moving and removing rows rely on
    // it.
    argsLayout = new QVBoxLayout;
    frame->addLayout(argsLayout);
    frame->addSpacing(12);
    newButton = new QPushButton(QStringLiteral("New"), this);
    newButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    frame->addWidget(newButton);
    connect(newButton, &QPushButton::clicked, this, &NameBuilderWidget::appendArg);

    // Needs argsLayout to exist, and must come before args.front(), which has no row to return
    // until then.
    appendArg();
    // A new row starts as "String". Changing the type runs updateArgTypeFields, which swaps the
    // visible controls. With the start values 1 and 4 the first image is named "0001", the second
    // "0002".
    args.front().typeComboBox->setCurrentText(QStringLiteral("Sequence Number"));
}

// Hidden controls are written too, so a row switched from "String" to "Date and Time" and back
// keeps its custom text even through a save. The texts of the combo boxes are stored as they stand
// and compared word for word when names are built; rewording a choice would break both the stored
// formats and the names.
NameBuilderWidget::State NameBuilderWidget::save() const
{
    State state;
    for (const Arg& arg : args) {
        state.append({
            {QStringLiteral("type"), arg.typeComboBox->currentText()},
            {QStringLiteral("string.input"), arg.stringInputComboBox->currentText()},
            {QStringLiteral("string.include_file_extension"), flag(arg.includeExtensionCheckBox)},
            {QStringLiteral("string.custom"), arg.customTextLineEdit->text()},
            {QStringLiteral("string_replace.input"), arg.replaceInputComboBox->currentText()},
            {QStringLiteral("string_replace.find"), arg.findLineEdit->text()},
            {QStringLiteral("string_replace.replace"), arg.replaceLineEdit->text()},
            {QStringLiteral("string_replace.case_sensitive"), flag(arg.caseSensitiveCheckBox)},
            {QStringLiteral("string_replace.regular_expression"), flag(arg.regularExpressionCheckBox)},
            {QStringLiteral("sequence_number.initial_number"), QString::number(arg.initialNumberSpinBox->value())},
            {QStringLiteral("sequence_number.number_of_digits"), QString::number(arg.digitsSpinBox->value())},
            {QStringLiteral("date_and_time.source"), arg.dateSourceComboBox->currentText()},
            {QStringLiteral("date_and_time.format"), arg.dateFormatComboBox->currentText()},
            {QStringLiteral("date_and_time.custom"), arg.customDateFormatLineEdit->text()},
        });
    }
    return state;
}

// Reuses rows where it can and fills them in list order. Each control that changes on the way
// would announce a half-loaded format, so the signals are held back until the end and the list
// goes out once.
void NameBuilderWidget::load(const State& state)
{
    // Going on with an empty list would remove every row, and the editor must keep one.
    if (state.isEmpty())
        return;
    {
        // Rows built and filled here announce nothing; their visibility still follows.
        const QSignalBlocker quiet(this);
        // The last row is always made afresh.
        while (!args.empty() && state.size() <= int(args.size()))
            removeArg(int(args.size()) - 1);
        // Worked through: with three rows and a list of two, the loop above removes two rows and
        // this one adds one. With one row and a list of three, nothing is removed and two are
        // added. A list of one clears all rows for a moment before the new one is made.
        while (int(args.size()) < state.size())
            appendArg();
        // The row count is final here, which the button states depend on. The fields are updated
        // explicitly because a combo box set to the choice it already has sends no signal.
        for (int index = 0; index < state.size(); ++index) {
            loadArg(index, state.at(index));
            updateArgTypeFieldsByIndex(index);
            updateArgUpDownDeleteButtonsByIndex(index);
        }
    }
    // As given: a type the editor does not know is passed on unchanged.
    Q_EMIT stateChanged(state);
}

// Expects a valid index and the signals of this widget blocked, as load() does: the combo boxes,
// check boxes and spin boxes announce changes made from code as well.
void NameBuilderWidget::loadArg(int index, const QHash<QString, QString>& entry)
{
    // The reference holds through the calls below, since the slots they set off change visibility
    // but never add or remove a row.
    const Arg& arg = args[std::size_t(index)];
    const auto value = [&entry](const char* key, const QString& missing) {
        return entry.value(QLatin1String(key), missing);
    };
    select(arg.typeComboBox, value("type", QStringLiteral("String")));
    select(arg.stringInputComboBox, value("string.input", QStringLiteral("Original File Name")));
    arg.includeExtensionCheckBox->setChecked(value("string.include_file_extension", No) == Yes);
    arg.customTextLineEdit->setText(value("string.custom", QStringLiteral("Text")));
    select(arg.replaceInputComboBox, value("string_replace.input", QStringLiteral("Original File Name")));
    arg.findLineEdit->setText(value("string_replace.find", QString()));
    arg.replaceLineEdit->setText(value("string_replace.replace", QString()));
    arg.caseSensitiveCheckBox->setChecked(value("string_replace.case_sensitive", No) == Yes);
    arg.regularExpressionCheckBox->setChecked(value("string_replace.regular_expression", No) == Yes);
    // A missing initial number is 1, as the names are built with it.
    setNumber(arg.initialNumberSpinBox, value("sequence_number.initial_number", QStringLiteral("1")));
    // The missing-key value 0 is below the box's minimum and is raised to 1, the same width the
    // names are built with when the key is absent. A row added by hand starts at four digits
    // instead.
    setNumber(arg.digitsSpinBox, value("sequence_number.number_of_digits", QStringLiteral("0")));
    select(arg.dateSourceComboBox, value("date_and_time.source", QStringLiteral("File Creation Date")));
    select(arg.dateFormatComboBox, value("date_and_time.format", QStringLiteral("YYMMDD")));
    arg.customDateFormatLineEdit->setText(value("date_and_time.custom", QStringLiteral("YYMMDD")));
}

// Makes the controls for all four types at once; a change of type later only shows and hides them.
// Start values are set before the signals are connected, so building a row announces nothing until
// the single signal at the end.
void NameBuilderWidget::appendArg()
{
    Arg arg;
    arg.typeComboBox = comboBox({QStringLiteral("String"), QStringLiteral("String Replace"),
                                 QStringLiteral("Sequence Number"), QStringLiteral("Date and Time")});
    arg.stringInputComboBox = comboBox({QStringLiteral("Original File Name"), QStringLiteral("Original File Extension"),
                                        QStringLiteral("Folder Name"), QStringLiteral("Custom")});
    arg.includeExtensionCheckBox = new QCheckBox(QStringLiteral("Include Original File Extension"));
    arg.customTextLineEdit = new QLineEdit(QStringLiteral("Text"));
    arg.replaceInputComboBox = comboBox({QStringLiteral("Original File Name"), QStringLiteral("Folder Name")});
    arg.findLabel = new QLabel(QStringLiteral("Find:"));
    arg.findLineEdit = new QLineEdit;
    arg.replaceLabel = new QLabel(QStringLiteral("Replace:"));
    arg.replaceLineEdit = new QLineEdit;
    arg.caseSensitiveCheckBox = new QCheckBox(QStringLiteral("Case Sensitive"));
    arg.regularExpressionCheckBox = new QCheckBox(QStringLiteral("Regular Expression"));
    arg.initialNumberLabel = new QLabel(QStringLiteral("Initial Number:"));
    // These limits also bound what load() accepts, because setNumber reads them back from the box.
    arg.initialNumberSpinBox = spinBox(0, 999999, 1);
    arg.digitsLabel = new QLabel(QStringLiteral("Number of Digits:"));
    // The upper limit is the same 10 that caps the padding when names are built.
    arg.digitsSpinBox = spinBox(1, 10, 4);
    arg.dateSourceComboBox = comboBox(
        {QStringLiteral("File Creation Date"), QStringLiteral("File Changed Date"), QStringLiteral("Current Date")});
    arg.dateFormatComboBox = comboBox({QStringLiteral("YYMMDD"), QStringLiteral("YYYY-MM-DD"),
                                       QStringLiteral("MM-DD-YYYY"), QStringLiteral("Custom")});
    arg.customDateFormatLineEdit = new QLineEdit(QStringLiteral("YYMMDD"));
    arg.upButton = iconButton(QStringLiteral("group_node_field_up.svg"));
    arg.downButton = iconButton(QStringLiteral("group_node_field_down.svg"));
    arg.deleteButton = iconButton(QStringLiteral("group_node_field_delete.svg"));

    auto* row = new QWidget;
    auto* lines = new QVBoxLayout(row);
    lines->setContentsMargins(0, 0, 0, 10);
    auto* first = new QHBoxLayout;
    // A box layout gives hidden widgets no room, so the controls of different types share one line
    // and the visible ones close up.
    for (QWidget* control :
         std::initializer_list<QWidget*>{arg.typeComboBox, arg.stringInputComboBox, arg.customTextLineEdit,
                                         arg.replaceInputComboBox, arg.dateSourceComboBox, arg.dateFormatComboBox,
                                         arg.customDateFormatLineEdit})
        first->addWidget(control);
    // Takes the spare width, which keeps the three buttons at the right edge whatever the row
    // shows.
    first->addStretch();
    first->addWidget(arg.upButton);
    first->addWidget(arg.downButton);
    first->addWidget(arg.deleteButton);
    QHBoxLayout* second = indentedLine();
    for (QWidget* control : std::initializer_list<QWidget*>{arg.findLabel, arg.findLineEdit, arg.replaceLabel,
                                                            arg.replaceLineEdit, arg.initialNumberLabel,
                                                            arg.initialNumberSpinBox, arg.digitsLabel,
                                                            arg.digitsSpinBox})
        second->addWidget(control);
    second->addStretch();
    QHBoxLayout* third = indentedLine();
    for (QWidget* control : std::initializer_list<QWidget*>{arg.includeExtensionCheckBox, arg.caseSensitiveCheckBox,
                                                            arg.regularExpressionCheckBox})
        third->addWidget(control);
    third->addStretch();
    // Adding the lines to a layout already set on the row makes the row the parent of their
    // controls. Deleting the row's widget therefore deletes them all.
    lines->addLayout(first);
    lines->addLayout(second);
    lines->addLayout(third);
    // The row goes last in the layout, as its entry goes last in args below; the two orders must
    // agree.
    argsLayout->addWidget(row);

    // The visibility first, so that the announced list is what the row shows.
    for (QComboBox* box : {arg.typeComboBox, arg.stringInputComboBox, arg.dateFormatComboBox})
        connect(box, qOverload<int>(&QComboBox::currentIndexChanged), this, &NameBuilderWidget::updateArgTypeFields);
    connect(arg.upButton, &QPushButton::clicked, this, &NameBuilderWidget::moveArgUp);
    connect(arg.downButton, &QPushButton::clicked, this, &NameBuilderWidget::moveArgDown);
    connect(arg.deleteButton, &QPushButton::clicked, this, &NameBuilderWidget::deleteArg);
    // Sends the whole format, read afresh from all rows. The connections end with this widget or
    // with the control, whichever goes first.
    const auto announce = [this] { Q_EMIT stateChanged(save()); };
    // The replace input and the date source are connected here but not above, because no other
    // control's visibility depends on them.
    for (QComboBox* box : {arg.typeComboBox, arg.stringInputComboBox, arg.replaceInputComboBox,
                           arg.dateSourceComboBox, arg.dateFormatComboBox})
        connect(box, qOverload<int>(&QComboBox::currentIndexChanged), this, announce);
    for (QCheckBox* box : {arg.includeExtensionCheckBox, arg.caseSensitiveCheckBox, arg.regularExpressionCheckBox})
        connect(box, &QCheckBox::stateChanged, this, announce);
    for (QSpinBox* box : {arg.initialNumberSpinBox, arg.digitsSpinBox})
        connect(box, qOverload<int>(&QSpinBox::valueChanged), this, announce);
    // Typed only: a text set by load announces nothing of its own.
    for (QLineEdit* edit :
         {arg.customTextLineEdit, arg.findLineEdit, arg.replaceLineEdit, arg.customDateFormatLineEdit})
        connect(edit, &QLineEdit::textEdited, this, announce);

    // The entry must be in args before the updates below, which reach rows by index. They also
    // need the controls to have their parent by now: showing a widget without one would open it as
    // a window of its own.
    args.push_back(arg);
    updateArgTypeFieldsByIndex(int(args.size()) - 1);
    // All rows, not just the new one: the row that was last can now move down, and a row that was
    // alone can now be deleted.
    updateArgUpDownDeleteButtons();
    Q_EMIT stateChanged(save());
}

// Takes the same index out of the list and the layout, keeping them in step. The index must be
// valid. Button states and the announcement are left to the caller, so that load() can remove
// several rows quietly.
void NameBuilderWidget::removeArg(int index)
{
    args.erase(args.begin() + index);
    // A layout item does not own its widget, so both are deleted, the widget first because it is
    // reached through the item.
    QLayoutItem* item = argsLayout->takeAt(index);
    delete item->widget();
    delete item;
}

void NameBuilderWidget::moveArgUp()
{
    // The row is looked up at each click, so no connection has to change when rows trade places.
    // Called directly, with no sender, the lookup gives -1 and nothing happens.
    const int index = indexOfArgByWidget(qobject_cast<QWidget*>(sender()), [](const Arg& arg) { return arg.upButton; });
    // Covers both the unknown sender (-1) and the first row (0), which has nowhere to go.
    if (index <= 0)
        return;
    std::swap(args[std::size_t(index) - 1], args[std::size_t(index)]);
    QWidget* row = argsLayout->itemAt(index)->widget();
    // Only takes the row out of the layout; the widget and its controls live on with their values.
    // For index 2, entries 1 and 2 have been swapped, and the row goes back in at position 1.
    argsLayout->removeWidget(row);
    argsLayout->insertWidget(index - 1, row);
    updateArgUpDownDeleteButtons();
    Q_EMIT stateChanged(save());
}

void NameBuilderWidget::moveArgDown()
{
    const int index =
        indexOfArgByWidget(qobject_cast<QWidget*>(sender()), [](const Arg& arg) { return arg.downButton; });
    if (index < 0 || index + 1 >= int(args.size()))
        return;
    std::swap(args[std::size_t(index)], args[std::size_t(index) + 1]);
    QWidget* row = argsLayout->itemAt(index)->widget();
    argsLayout->removeWidget(row);
    // After the removal the next row has slid to `index`, so `index + 1` is the place just behind
    // it. Moving A down in A, B, C leaves B, C, and inserting at 1 gives B, A, C.
    argsLayout->insertWidget(index + 1, row);
    updateArgUpDownDeleteButtons();
    Q_EMIT stateChanged(save());
}

void NameBuilderWidget::deleteArg()
{
    const int index =
        indexOfArgByWidget(qobject_cast<QWidget*>(sender()), [](const Arg& arg) { return arg.deleteButton; });
    // The last row stays.
    if (index < 0 || args.size() < 2)
        return;
    removeArg(index);
    // Going from two rows to one must disable the delete button of the row that is left, and a new
    // first or last row loses one of its arrows.
    updateArgUpDownDeleteButtons();
    Q_EMIT stateChanged(save());
}

// One slot serves three combo boxes of every row, so the sender is tried against each kind in
// turn. If none matches, the index stays -1 and the update below ignores it.
void NameBuilderWidget::updateArgTypeFields(int)
{
    auto* box = qobject_cast<QWidget*>(sender());
    int index = indexOfArgByWidget(box, [](const Arg& arg) { return arg.typeComboBox; });
    if (index < 0)
        index = indexOfArgByWidget(box, [](const Arg& arg) { return arg.stringInputComboBox; });
    if (index < 0)
        index = indexOfArgByWidget(box, [](const Arg& arg) { return arg.dateFormatComboBox; });
    updateArgTypeFieldsByIndex(index);
}

// Changes visibility only; a hidden control keeps its value, and save() still writes it. The
// conditions follow what the names are built from: a control shows when its setting would be read
// for the current choices.
void NameBuilderWidget::updateArgTypeFieldsByIndex(int index)
{
    if (index < 0 || index >= int(args.size()))
        return;
    const Arg& arg = args[std::size_t(index)];
    const QString type = arg.typeComboBox->currentText();
    const bool string = type == QLatin1String("String");
    const bool replace = type == QLatin1String("String Replace");
    const bool sequence = type == QLatin1String("Sequence Number");
    const bool date = type == QLatin1String("Date and Time");
    const QString input = arg.stringInputComboBox->currentText();

    arg.stringInputComboBox->setVisible(string);
    // The extension setting counts only for the original file name; the other inputs do not read
    // it.
    arg.includeExtensionCheckBox->setVisible(string && input == QLatin1String("Original File Name"));
    arg.customTextLineEdit->setVisible(string && input == QLatin1String("Custom"));
    for (QWidget* control : std::initializer_list<QWidget*>{arg.replaceInputComboBox, arg.findLabel, arg.findLineEdit,
                                                            arg.replaceLabel, arg.replaceLineEdit,
                                                            arg.caseSensitiveCheckBox, arg.regularExpressionCheckBox})
        control->setVisible(replace);
    for (QWidget* control : std::initializer_list<QWidget*>{arg.initialNumberLabel, arg.initialNumberSpinBox,
                                                            arg.digitsLabel, arg.digitsSpinBox})
        control->setVisible(sequence);
    arg.dateSourceComboBox->setVisible(date);
    arg.dateFormatComboBox->setVisible(date);
    arg.customDateFormatLineEdit->setVisible(date && arg.dateFormatComboBox->currentText() == QLatin1String("Custom"));
}

// With a single row all three buttons are off. With two, the first row can move down, the second
// up, and either can be deleted. The result depends on the row count as well as the index, so it
// goes stale for other rows when one is added, moved or removed.
void NameBuilderWidget::updateArgUpDownDeleteButtonsByIndex(int index)
{
    if (index < 0 || index >= int(args.size()))
        return;
    const Arg& arg = args[std::size_t(index)];
    arg.upButton->setEnabled(index > 0);
    arg.downButton->setEnabled(index + 1 < int(args.size()));
    arg.deleteButton->setEnabled(args.size() >= 2);
}

void NameBuilderWidget::updateArgUpDownDeleteButtons()
{
    for (int index = 0; index < int(args.size()); ++index)
        updateArgUpDownDeleteButtonsByIndex(index);
}

// Compares pointers, row by row from the top. `control` names the kind of control to look at,
// which lets the slots share one search. A null `widget` matches nothing, as every row in args has
// all its controls.
int NameBuilderWidget::indexOfArgByWidget(QWidget* widget, std::function<QWidget*(const Arg&)> control) const
{
    for (std::size_t index = 0; index < args.size(); ++index) {
        if (control(args[index]) == widget)
            return int(index);
    }
    return -1;
}
