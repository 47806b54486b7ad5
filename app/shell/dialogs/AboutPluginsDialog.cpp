/*
 * Turns the list of loaded plug-ins into a combo box and a stack of pages that are switched by a
 * shared index. The constructor adds the placeholder pair, connects the two widgets, then lets
 * addPluginPage() append one item and one page for each plug-in. The list is read during
 * construction and no reference to it is kept.
 */
#include "app/shell/dialogs/AboutPluginsDialog.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/shell/dialogs/CreateLabel.h"
#include "app/shell/dialogs/LegalPagedWidget.h"

AboutPluginsDialog::AboutPluginsDialog(const Plugins& plugins, QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint),
      m_plugins(new QComboBox),
      m_pages(new QStackedWidget)
{
    setWindowTitle(QStringLiteral("About Plugins"));
    setMinimumSize(640, 320);

    // Takes index 0 on both sides, so the first plug-in gets index 1 on both. Adding to one side
    // alone would shift the pages after it.
    m_plugins->addItem(QStringLiteral("----------"));
    m_pages->addWidget(CreateLabel(QStringLiteral("Select a plugin from the list above."), 15, nullptr));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, Qt::Horizontal);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_plugins);
    layout->addWidget(m_pages, 1);
    layout->addWidget(buttons);

    // activated() reports a choice by the user; none is needed at the start, since both widgets
    // begin at index 0.
    connect(m_plugins, SIGNAL(activated(int)), m_pages, SLOT(setCurrentIndex(int)));
    connect(buttons, SIGNAL(accepted()), this, SLOT(accept()));

    for (const Plugins::Plugin& plugin : plugins.plugins)
        addPluginPage(plugin);
}

AboutPluginsDialog::~AboutPluginsDialog() = default;

void AboutPluginsDialog::addPluginPage(const Plugins::Plugin& plugin)
{
    m_plugins->addItem(plugin.displayName);

    // Made also without a url, so every page has the same rows.
    const QString anchor = QStringLiteral("<a href=\"%1\">%1</a>").arg(plugin.url.toHtmlEscaped());
    // The url is escaped because it stands inside a quoted attribute as well as in the visible
    // text.
    QLabel* link = CreateLabel(anchor, 15, this);

    auto* nodes = new QListWidget;
    // Node types appear by name, not in the order they were registered.
    nodes->setSortingEnabled(true);
    nodes->setSelectionMode(QAbstractItemView::NoSelection);
    nodes->setStyleSheet(QStringLiteral(
        "QListView::item:selected { background-color: #FFCC00; color: #1C1C1C; border: 0px; } "
        "QListView::item:hover { background-color: #1C1C1C; color: #C9C6C6; }"));
    for (const Plugins::Plugin::NodeInfo& node : plugin.nodes)
        nodes->addItem(node.name);

    auto* licenses = new LegalPagedWidget(QStringLiteral("Select an item from the list above."));
    for (const Vellora::PluginInfo::License& license : plugin.licenses)
        licenses->addPage(license.title, license.url, license.text);

    auto* tabs = new QTabWidget;
    tabs->addTab(nodes, QStringLiteral("Nodes"));
    tabs->addTab(licenses, QStringLiteral("Licenses"));

    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(CreateLabel(plugin.displayName + QStringLiteral(" ") + plugin.version, 28, this));
    layout->addWidget(CreateLabel(plugin.subtitle, 15, this));
    layout->addWidget(link);
    layout->addWidget(CreateLabel(plugin.note, 15, this));
    layout->addSpacing(15);
    layout->addWidget(tabs);
    layout->addSpacing(15);
    layout->addWidget(CreateLabel(plugin.footer, 10, this));

    // Completes the pair begun by addItem() at the top; no return may come between the two.
    m_pages->addWidget(page);
}
