#pragma once
// Plays the main window's part in undo for director tests: pushes the
// director's commands on a real MemoryAwareUndoStack, opens and closes its
// macros, holds a step of history around each undo and redo, and refuses
// (deletes) commands and macro requests that arrive while it is itself
// undoing or redoing, as the window does. Also reads the resource store's
// table.
#include <QObject>

#include <set>

#include "app/undo/MemoryAwareUndoStack.h"
#include "app/director/PixelGraphDirector.h"
#include "core/image/store/ImageInfo.h"
#include "core/image/store/ResourceEngine.h"
#include "tests/support/StoredResources.h"

namespace VelloraTest {

struct UndoWindow {
    explicit UndoWindow(PixelGraphDirector& director)
        : director(director)
    {
        QObject::connect(&director, &PixelGraphDirector::newUndoCommand, &context,
                         [this](Vellora::MemoryAwareUndoCommand* command) {
                             if (busy) {
                                 ++refused;
                                 delete command;
                                 return;
                             }
                             ++received;
                             stack.push(command);
                         });
        QObject::connect(&director, &PixelGraphDirector::beginUndoMacro, &context, [this] {
            if (!busy)
                stack.beginMacro(QStringLiteral("Undo Macro"));
        });
        QObject::connect(&director, &PixelGraphDirector::endUndoMacro, &context, [this] {
            if (!busy)
                stack.endMacro();
        });
    }

    void undo()
    {
        busy = true;
        {
            const PixelGraphDirector::HistoryStep step(director);
            stack.undo();
        }
        busy = false;
    }
    void redo()
    {
        busy = true;
        {
            const PixelGraphDirector::HistoryStep step(director);
            stack.redo();
        }
        busy = false;
    }

    PixelGraphDirector& director;
    MemoryAwareUndoStack stack;
    QObject context;
    bool busy = false;
    int received = 0;
    int refused = 0;
};

} // namespace VelloraTest
