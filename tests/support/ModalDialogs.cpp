/*
 * An event filter on the application notices each modal dialog window as it is shown, lists it,
 * and posts the next queued answer to it. The filter itself changes nothing in the dialog; the
 * answer runs later, from an event loop. The static functions merely build answers, closures that
 * act on whichever dialog they are handed, so answers must be queued in the order the dialogs will
 * appear.
 */
#include "tests/support/ModalDialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>

#include "tests/support/Screenshots.h"

namespace VelloraTest {

// On the application object, the filter sees events of the main thread's objects before they do.
// The application must exist here and still exist in the destructor.
ModalDialogs::ModalDialogs() { QCoreApplication::instance()->installEventFilter(this); }

ModalDialogs::~ModalDialogs() { QCoreApplication::instance()->removeEventFilter(this); }

void ModalDialogs::answer(Answer answer) { m_answers.push_back(std::move(answer)); }

bool ModalDialogs::eventFilter(QObject* watched, QEvent* event)
{
    auto* dialog = qobject_cast<QDialog*>(watched);
    if (event->type() != QEvent::Show || !dialog || !dialog->isWindow() || !dialog->isModal())
        return false;
    // Laid out off screen to learn its size (CenterDialogToParent): nobody sees it yet.
    if (dialog->testAttribute(Qt::WA_DontShowOnScreen))
        return false;
    // The last field is read before the queue is popped below, so it tells whether this dialog
    // takes a queued answer.
    Shown shown{QString::fromLatin1(dialog->metaObject()->className()), dialog->windowTitle(), QString(),
                !m_answers.empty()};
    if (auto* box = qobject_cast<QMessageBox*>(dialog))
        shown.text = box->text();
    m_shown.push_back(shown);

    Answer answer = m_answers.empty() ? reject() : std::move(m_answers.front());
    if (!m_answers.empty())
        m_answers.pop_front();
    // Queued: the dialog's exec() loop is about to run and will deliver it.
    QPointer<QDialog> target(dialog);
    QMetaObject::invokeMethod(
        dialog,
        [target, answer] {
            if (target)
                answer(target);
        },
        Qt::QueuedConnection);
    // The Show event goes on to the dialog as usual.
    return false;
}

ModalDialogs::Answer ModalDialogs::chooseFile(const QString& path)
{
    // The path is captured by value, because the answer runs after the caller's string may be
    // gone.
    return [path](QDialog* dialog) {
        auto* fileDialog = qobject_cast<QFileDialog*>(dialog);
        if (!fileDialog) {
            // Another kind of dialog is closed, so that its exec() returns instead of waiting.
            dialog->reject();
            return;
        }
        fileDialog->selectFile(path);
        // The whole path, also when its folder does not exist (the dialog
        // would keep only the name, in the folder it shows).
        if (auto* name = fileDialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            name->setText(path);
        // accept() is protected in QFileDialog but public in QDialog; the call is virtual, so the
        // override still runs.
        static_cast<QDialog*>(fileDialog)->accept(); // QFileDialog::accept, with its checks
    };
}

ModalDialogs::Answer ModalDialogs::press(const QString& buttonText)
{
    return [buttonText](QDialog* dialog) {
        for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
            // text() returns a copy, so removing the ampersand leaves the button alone: "&Save"
            // matches "Save".
            if (button->text().remove(QLatin1Char('&')) == buttonText) {
                button->click();
                return;
            }
        }
        // No such button: rejecting ends the dialog's loop.
        dialog->reject();
    };
}

ModalDialogs::Answer ModalDialogs::pressAfterScreenshot(const QString& buttonText, const QString& suffix)
{
    return [buttonText, suffix](QDialog* dialog) {
        // Taken first, because the click usually closes the dialog.
        saveScreenshot(*dialog, suffix);
        press(buttonText)(dialog);
    };
}

ModalDialogs::Answer ModalDialogs::key(Qt::Key key)
{
    // Sent to the dialog itself, not to the child that has the focus.
    return [key](QDialog* dialog) { QTest::keyClick(dialog, key); };
}

ModalDialogs::Answer ModalDialogs::reject()
{
    return [](QDialog* dialog) { dialog->reject(); };
}

ModalDialogs::Answer ModalDialogs::leaveOpen()
{
    // Still uses up one place in the queue, which is what spares this dialog the default
    // rejection.
    return [](QDialog*) {};
}

} // namespace VelloraTest
