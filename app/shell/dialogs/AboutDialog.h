#pragma once
// Help > About: the application's icon, name, version and copyright on one
// tab, the notices and licences of the libraries it links on a second.
// Modeless: each use makes a new one, which deletes itself once closed (OK,
// Escape or the title-bar button).
#include <QDialog>

class LegalPagedWidget;

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent);
    ~AboutDialog() override;

private:
    void setupSoftwarePages();

    LegalPagedWidget* m_softwarePages;
};
