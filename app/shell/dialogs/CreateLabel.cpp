/*
 * Builds the label and routes its link clicks to OpenUrlInBrowser; with a null parent, the caller
 * must give the label an owner.
 */
#include "app/shell/dialogs/CreateLabel.h"

#include <QFont>
#include <QLabel>
#include <QUrl>

#include "app/shell/dialogs/OpenUrlInBrowser.h"

QLabel* CreateLabel(const QString& text, int pixelSize, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setOpenExternalLinks(false);
    // The only handler: a link opens once.
    QObject::connect(label, &QLabel::linkActivated, [](const QString& link) { OpenUrlInBrowser(QUrl(link)); });

    // Only the size changes; the rest of the label's own font stays.
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    return label;
}
