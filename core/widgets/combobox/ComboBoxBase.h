#pragma once
// A combo box with a popup of its own instead of Qt's. Inside the graph scene
// a control is drawn through a proxy item at the view's zoom, and its popup
// must become an item of that scene; elsewhere the popup is an ordinary popup
// window. Each opening builds a fresh popup; closing deletes it and takes the
// view back. Subclasses decide the popup's size.
#include <QComboBox>
#include <QPointer>

#include "core/VelloraExport.h"

namespace Vellora {

class ComboBoxPopup;

class VELLORA_EXPORT ComboBoxBase : public QComboBox {
    Q_OBJECT
public:
    explicit ComboBoxBase(QWidget* parent = nullptr);
    ~ComboBoxBase() override;

    void showPopup() override;
    void hidePopup() override;
    // The popup's size in the combo box's own pixels.
    virtual QSize calculatePopupSize() = 0;

protected:
    // Delete, Tab and Backtab are left to the enclosing widget or item.
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    // Tab arrives as a key press for the enclosing item to handle.
    bool focusNextPrevChild(bool next) override;

private Q_SLOTS:
    void selectIndex(const QModelIndex& modelIndex);

private:
    // Guarded: a scene that goes first takes the popup's proxy and the popup with it.
    QPointer<ComboBoxPopup> m_popup;
};

} // namespace Vellora
