#pragma once
// Answers the modal dialogs that the code under test opens and runs itself
// (file dialogs, message boxes, its own dialogs): every dialog window that is
// shown goes, in order, to the next queued answer, which runs inside that
// dialog's own event loop. A dialog with no answer left is rejected, so a test
// never hangs on an unexpected question; it is still listed in shown().
#include <QDialog>
#include <QPointer>
#include <QString>

#include <deque>
#include <functional>
#include <vector>

namespace VelloraTest {

class ModalDialogs : public QObject {
public:
    using Answer = std::function<void(QDialog*)>;

    struct Shown {
        QString className; // "QMessageBox", "QFileDialog", "ColorProfileEditorDialog", ...
        QString title;
        QString text;      // a message box's text; empty for other dialogs
        bool answered;
    };

    ModalDialogs();
    ~ModalDialogs() override;

    void answer(Answer answer);
    const std::vector<Shown>& shown() const { return m_shown; }
    int unanswered() const { return int(m_answers.size()); }

    // A file dialog chooses `path` and is accepted.
    static Answer chooseFile(const QString& path);
    // A message box's button with this text (mnemonic ampersands ignored) is clicked.
    static Answer press(const QString& buttonText);
    // The same, once the dialog is kept as a screenshot (VelloraTest::saveScreenshot with `suffix`).
    static Answer pressAfterScreenshot(const QString& buttonText, const QString& suffix = QString());
    // The key goes to the dialog, as the user would press it.
    static Answer key(Qt::Key key);
    static Answer reject();
    // The dialog runs untouched: for a progress dialog ("Rendering", a
    // window-modal save or export progress) that must go on, where an
    // unanswered one would be rejected, which cancels.
    static Answer leaveOpen();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::deque<Answer> m_answers;
    std::vector<Shown> m_shown;
};

} // namespace VelloraTest
