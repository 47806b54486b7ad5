#pragma once
// The output file names of batch processing. A name format is an ordered list
// of name arguments, each a hash of texts: "type" says what the argument
// contributes ("String", "String Replace", "Sequence Number", "Date and
// Time") and the keys "<type>.<setting>" hold its settings. build() turns a
// format, one input file and that image's sequence number into the base name
// of the output file (the caller appends "." and the extension); it and the
// stored form are NameBuilderWidget.cpp.
//
// The widget is the editor of a format (NameBuilderWidgetEditor.cpp): a frame
// with one row of controls per argument, each showing only the controls of
// its type, with buttons to move or delete the row, and "New" below to add
// one. Every change is announced with the whole format by stateChanged. It
// always holds at least one row. GUI thread only.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <vector>

#include "app/widgets/NoTitleGroupBox.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QVBoxLayout;

namespace Vellora {
class IconPushButton;
}

class NameBuilderWidget : public NoTitleGroupBox {
    Q_OBJECT

public:
    // Registered at start-up as the meta type "NameBuilderWidget::State".
    using State = QList<QHash<QString, QString>>;

    // The controls of one row, in the order they are made; the row's widget owns them.
    struct Arg {
        QComboBox* typeComboBox = nullptr;
        QComboBox* stringInputComboBox = nullptr;
        QCheckBox* includeExtensionCheckBox = nullptr;
        QLineEdit* customTextLineEdit = nullptr;
        QComboBox* replaceInputComboBox = nullptr;
        QLabel* findLabel = nullptr;
        QLineEdit* findLineEdit = nullptr;
        QLabel* replaceLabel = nullptr;
        QLineEdit* replaceLineEdit = nullptr;
        QCheckBox* caseSensitiveCheckBox = nullptr;
        QCheckBox* regularExpressionCheckBox = nullptr;
        QLabel* initialNumberLabel = nullptr;
        QSpinBox* initialNumberSpinBox = nullptr;
        QLabel* digitsLabel = nullptr;
        QSpinBox* digitsSpinBox = nullptr;
        QComboBox* dateSourceComboBox = nullptr;
        QComboBox* dateFormatComboBox = nullptr;
        QLineEdit* customDateFormatLineEdit = nullptr;
        Vellora::IconPushButton* upButton = nullptr;
        Vellora::IconPushButton* downButton = nullptr;
        Vellora::IconPushButton* deleteButton = nullptr;
    };

    // Replaces `out` with the base name for the file at `path`, the image
    // numbered `sequence` (0 for the first). Never empty and never holding a
    // "/" or "\". Reads the file's dates and the clock only for date
    // arguments; keeps no state, so it may run on any thread.
    static void build(const State& state, const QString& path, int sequence, QString& out);

    // The stored form kept in the settings: the list written by a QDataStream
    // of version 16 (Qt 5.4), as Qt streams a list of string hashes.
    static QByteArray storedForm(const State& state);
    // Reads the stored form back. False, with `state` emptied, for bytes that
    // do not hold a whole list (a damaged or hand-edited settings file).
    static bool fromStoredForm(const QByteArray& bytes, State& state);

    // One "Sequence Number" row: initial number 1, four digits.
    explicit NameBuilderWidget(QWidget* parent = nullptr);

    // One hash per row with every key of every type, whatever the row's type.
    State save() const;
    // Rows as many as the list has entries, set from it (missing keys take
    // the editor's start values, numbers held in the controls' ranges), then
    // stateChanged with the list as given, once. An empty list is ignored.
    void load(const State& state);

    // Reached by member-function pointers; the sender tells the row.
    void appendArg();
    void moveArgUp();
    void moveArgDown();
    void deleteArg();
    // A combo box of a row changed: the row shows the controls of its choices.
    void updateArgTypeFields(int);

    void updateArgTypeFieldsByIndex(int index);
    void updateArgUpDownDeleteButtonsByIndex(int index);
    void updateArgUpDownDeleteButtons();
    // The first row whose control `control` picks is `widget`; -1 for none.
    int indexOfArgByWidget(QWidget* widget, std::function<QWidget*(const Arg&)> control) const;
    // The rows' controls, in row order.
    const std::vector<Arg>& argRows() const { return args; }

Q_SIGNALS:
    // After every change made in the editor, with save(); after load, with its list.
    void stateChanged(NameBuilderWidget::State state);

private:
    // The row's widget and every control, deleted.
    void removeArg(int index);
    // Sets a row's controls from one entry of a stored list.
    void loadArg(int index, const QHash<QString, QString>& entry);

    std::vector<Arg> args;
    QVBoxLayout* argsLayout = nullptr;
    QPushButton* newButton = nullptr;
};
