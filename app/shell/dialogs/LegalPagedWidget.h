#pragma once
// Titled HTML texts (licences, notices) one at a time: a combo box of the
// titles above a stack of pages. Item i of the combo box always belongs to
// page i of the stack; item 0 is "----------" with a placeholder page, shown
// until the user picks a title (and again when "----------" is picked).
#include <QString>
#include <QWidget>

class QComboBox;
class QStackedWidget;

class LegalPagedWidget : public QWidget {
    Q_OBJECT
public:
    explicit LegalPagedWidget(const QString& placeholderText);
    ~LegalPagedWidget() override;

    // A page with `title` in large type, then a link to `url` (or a gap when
    // there is none), then `htmlText` in a scrollable text browser.
    void addPage(const QString& title, const QString& url, const QString& htmlText);

private:
    QComboBox* m_titles;
    QStackedWidget* m_pages;
};
