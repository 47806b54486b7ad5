/*
 * Appends to the combo box and the stack in the same order, which is all that keeps their indexes
 * equal: the constructor lays down entry 0 and each addPage call adds one entry to both.
 */
#include "app/shell/dialogs/LegalPagedWidget.h"

#include <QComboBox>
#include <QLabel>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "app/shell/dialogs/CreateLabel.h"

LegalPagedWidget::LegalPagedWidget(const QString& placeholderText)
    : m_titles(new QComboBox), m_pages(new QStackedWidget)
{
    m_titles->addItem(QStringLiteral("----------"));
    m_pages->addWidget(CreateLabel(placeholderText, 15, this));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_titles);
    layout->addWidget(m_pages);

    // activated fires for user picks only, so adding titles never switches the page.
    connect(m_titles, QOverload<int>::of(&QComboBox::activated), m_pages, &QStackedWidget::setCurrentIndex);
}

LegalPagedWidget::~LegalPagedWidget() = default;

void LegalPagedWidget::addPage(const QString& title, const QString& url, const QString& htmlText)
{
    m_titles->addItem(title);

    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(CreateLabel(title, 28, nullptr));
    if (url.isEmpty()) {
        layout->addSpacing(15);
    } else {
        // One arg() call fills both the target and the visible text; escaping keeps quotes and
        // ampersands in the url from breaking the markup.
        const QString anchor = QStringLiteral("<a href=\"%1\">%1</a>").arg(url.toHtmlEscaped());
        layout->addWidget(CreateLabel(anchor, 15, this));
    }
    auto* text = new QTextBrowser;
    text->setHtml(htmlText);
    layout->addWidget(text);

    m_pages->addWidget(page);
}
