#pragma once
// The text combo box: its list pops up sized to the visible items and may hold
// disabled items and separators, which can never be chosen.
#include "core/widgets/combobox/ComboBoxBase.h"

class QListWidget;

namespace Vellora {

class VELLORA_EXPORT ListComboBox : public ComboBoxBase {
public:
    explicit ListComboBox(QWidget* parent = nullptr);

    void showPopup() override;
    QSize calculatePopupSize() override;

    void setItemEnabled(int index, bool enabled);
    // A thin item drawn by the style sheet through its object name
    // "node_combobox_dropdown_separator".
    void addSeparator();

private:
    // The summed heights of the rows the popup shows.
    int popupVisibleItemHeightSum() const;

    QListWidget* m_list;
};

} // namespace Vellora
