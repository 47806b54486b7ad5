#include "core/widgets/InPlaceEditorKeys.h"

#include <QFocusEvent>
#include <QGraphicsProxyWidget>
#include <QKeyEvent>
#include <QLineEdit>

#include <utility>

#include "core/widgets/DialogHelpers.h"

namespace Vellora {

namespace {

bool isPlainEscape(const QEvent* event)
{
    const auto* key = static_cast<const QKeyEvent*>(event);
    return key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier;
}

} // namespace

InPlaceEditorKeys::InPlaceEditorKeys(QLineEdit* editor, std::function<QString()> value)
    : QObject(editor)
    , m_editor(editor)
    , m_value(std::move(value))
{
    editor->installEventFilter(this);
}

bool InPlaceEditorKeys::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_editor)
        return false;
    switch (event->type()) {
    case QEvent::FocusIn: {
        // Coming back with the window or from a popup continues the same edit.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            m_textAtFocus = m_editor->text();
        break;
    }
    case QEvent::ShortcutOverride:
        // Before any shortcut of the window (the pointer tool's, say) can take it.
        if (isPlainEscape(event)) {
            event->accept();
            return true;
        }
        break;
    case QEvent::KeyPress:
        if (isPlainEscape(event)) {
            putBackAndLeave();
            event->accept();
            return true;
        }
        break;
    default:
        break;
    }
    return false;
}

void InPlaceEditorKeys::putBackAndLeave()
{
    m_editor->setText(m_value ? m_value() : m_textAtFocus);
    // In a scene the item lets the keyboard go, which tells the editor, and
    // the scene's own keys (Delete, Tab into the selected node) work again.
    // The editor's own clearFocus() first would leave the item nothing to
    // tell, and the editor would never hear that it lost the keyboard.
    if (QGraphicsProxyWidget* proxy = WidgetParentGraphicsProxyWidget(m_editor))
        proxy->clearFocus();
    m_editor->clearFocus();
}

} // namespace Vellora
