#pragma once
// The status bar's zoom box: shows and sets the canvas zoom in percent. It
// holds thirteen fixed zooms from 10 % to 6400 % and a "Fit" entry with the
// zoom at which the whole canvas fits the view, kept in zoom order among them
// (before a fixed entry of the same zoom). Every change of the current entry,
// and every zoom typed into it, is sent as zoomLevelChanged; zoom steps from
// the menu, the wheel or a canvas mode are taken from its list.
// GUI thread only.
#include <QComboBox>

namespace Vellora {
class FocusEventFilter;
}

class ZoomComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit ZoomComboBox(QWidget* parent = nullptr);
    ~ZoomComboBox() override;

Q_SIGNALS:
    void zoomLevelChanged(int newZoom);

public Q_SLOTS:
    // One entry in (direction > 0) or out (otherwise); nothing at the ends.
    void stepZoomLevel(int direction);
    // A zoom the view set itself: selects the first entry with that zoom, or
    // only shows the number when no entry has it.
    void setZoomLevel(int newZoom);
    void setZoomLevelTo100();
    void setZoomLevelToFit();
    // The view's new fit zoom. The "Fit" entry moves to its place; a box
    // showing "Fit" keeps showing it and sends the new zoom, any other box
    // keeps what it shows and stays silent.
    void setFitZoomLevel(int zoomPercent);

private Q_SLOTS:
    // Applies what was typed: on focus-out and on Return or Enter.
    void editedZoomLevel();
    void emitZoomLevelChangedByIndex(int index);
    void entryActivated(int index);

private:
    int zoomAt(int index) const;
    // Makes entry `index` current. When it already is but the field shows a
    // typed zoom, the entry's text comes back and its zoom is sent, so the
    // view leaves the typed zoom as the box does.
    void selectEntry(int index);

    Vellora::FocusEventFilter* m_focusFilter = nullptr;
    int m_fitIndex = -1;
    bool m_updatingFit = false;
    // The edit field shows a zoom that is not the current entry's (typed, or
    // reported by the view): choosing the current entry then has to be sent.
    bool m_typedZoomShown = false;
};
