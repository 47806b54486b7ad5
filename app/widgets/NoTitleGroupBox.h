#pragma once
// A group box that draws only its frame: the band the style reserves for a
// title is neither drawn nor kept free, so the frame hugs its contents from
// the top. Children and their layout are those of a plain QGroupBox.
// GUI thread only.
#include <QGroupBox>

class NoTitleGroupBox : public QGroupBox {
public:
    explicit NoTitleGroupBox(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
