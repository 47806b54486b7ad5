#pragma once
// The batch progress dialog as its tests see it: labels, bars, buttons and
// log lines found as a person finds them.
#include <QAbstractButton>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

#include "app/widgets/ProgressBar.h"
#include "tests/support/HangTimeout.h"

namespace VelloraTest {

// What the dialog shows, found as a person finds it.
struct Shown {
    explicit Shown(QDialog& dialog)
        : dialog(dialog),
          buttons(dialog.findChild<QDialogButtonBox*>()),
          log(dialog.findChild<QTextEdit*>())
    {
    }

    QString label(const QString& start) const
    {
        for (QLabel* label : dialog.findChildren<QLabel*>()) {
            if (label->text().startsWith(start))
                return label->text();
        }
        return QString();
    }
    // The overall bar comes first in the layout, the current one second.
    ProgressBar* bar(int which) const { return dialog.findChildren<ProgressBar*>().at(which); }
    QStringList buttonTexts() const
    {
        QStringList texts;
        for (QAbstractButton* button : buttons->buttons())
            texts << button->text();
        texts.sort();
        return texts;
    }
    QAbstractButton* button(const QString& text) const
    {
        for (QAbstractButton* button : buttons->buttons()) {
            if (button->text() == text)
                return button;
        }
        return nullptr;
    }
    QStringList lines() const
    {
        const QString text = log->toPlainText();
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }
    // Until `done` holds, the event loop running; it is asked again at each
    // change of the log, which every row's result makes.
    template <typename Done>
    bool waitForLog(Done done) const
    {
        while (!done()) {
            QSignalSpy appended(log, &QTextEdit::textChanged);
            if (!appended.wait(VelloraTest::HangTimeoutMs))
                return false;
        }
        return true;
    }
    // Until the log has `count` lines.
    bool waitForLines(int count) const
    {
        return waitForLog([this, count] { return lines().size() >= count; });
    }
    // "b" for each bold fragment of a log line, "-" for each other.
    QString boldness(int line) const
    {
        QString marks;
        for (QTextBlock::iterator it = log->document()->findBlockByNumber(line).begin(); !it.atEnd(); ++it)
            marks += it.fragment().charFormat().fontWeight() >= QFont::Bold ? "b" : "-";
        return marks;
    }

    QDialog& dialog;
    QDialogButtonBox* buttons;
    QTextEdit* log;
};

} // namespace VelloraTest
