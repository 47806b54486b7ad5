#pragma once
// The in-place editor of a name a graph item keeps itself (a group's title,
// a group field's name): the kept text follows every key, and an edit that
// finishes with another text than the last one settled is told once.
#include <QLineEdit>
#include <QObject>
#include <QString>

#include <functional>

#include "core/nodes/SceneControl.h"
#include "core/widgets/LineEdit.h"

namespace NodeNetwork {

// `text` and `settled` belong to `owner`, which receives the control's signals.
inline Vellora::SceneControl::Kind NameEditorKind(QObject* owner, QString* text, QString* settled,
                                                  std::function<void()> finished)
{
    Vellora::SceneControl::Kind editor;
    editor.make = []() -> QWidget* { return Vellora::NewLiveInPlaceLineEdit(); };
    editor.set = [text](QWidget& control) { static_cast<Vellora::LineEdit&>(control).setText(*text); };
    editor.wire = [owner, text, settled, finished](QWidget& control) {
        auto* edit = static_cast<Vellora::LineEdit*>(&control);
        QObject::connect(edit, &QLineEdit::textChanged, owner, [text](const QString& typed) { *text = typed; });
        QObject::connect(edit, &QLineEdit::editingFinished, owner, [text, settled, finished] {
            if (*text == *settled)
                return;
            *settled = *text;
            finished();
        });
    };
    return editor;
}

} // namespace NodeNetwork
