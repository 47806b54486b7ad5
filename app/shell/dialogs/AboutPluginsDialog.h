#pragma once
// Help > About Plugins: one page per loaded processing plug-in, picked from a
// combo box: its name and version, texts, web link, the node types it
// registered and its licences. Item i of the combo box always belongs to page
// i of the stack; item 0 is "----------" with a placeholder page. Modal; it
// shows the plug-ins as they were loaded at start-up.
#include <QDialog>

#include "app/engine/Plugins.h"

class QComboBox;
class QStackedWidget;

class AboutPluginsDialog : public QDialog {
    Q_OBJECT
public:
    AboutPluginsDialog(const Plugins& plugins, QWidget* parent);
    ~AboutPluginsDialog() override;

private:
    void addPluginPage(const Plugins::Plugin& plugin);

    QComboBox* m_plugins;
    QStackedWidget* m_pages;
};
