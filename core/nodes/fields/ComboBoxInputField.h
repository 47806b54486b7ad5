#pragma once
// A row choosing one of a list of texts: its label, then a combo box. In list
// style the text "--" makes a separator that takes an index like an item; in
// thumbnail style the popup shows what each choice would produce, rendered by
// whoever answers thumbnailsRequested. The value is the current text. The row
// holds its entries and choice itself: the combo box is made only while it is
// in use (core/nodes/SceneControl.h). GUI thread only.
#include <QString>
#include <QStringList>
#include <QVariant>

#include <vector>

#include "core/VelloraExport.h"
#include "core/image/Image.h"
#include "core/nodes/InputField.h"

class QGraphicsProxyWidget;

namespace Vellora {

class ComboBoxBase;
class SceneControl;

class VELLORA_EXPORT ComboBoxInputField : public InputField {
    Q_OBJECT

public:
    enum DisplayStyle { List = 0, Thumbnails = 1 };

    // An initial index outside the choices keeps the first entry; nothing is
    // reported while the row is built.
    ComboBoxInputField(QString name, QGraphicsItem* parent, const QString& displayName, const QStringList& choices,
                       int currentIndex, DisplayStyle style);
    ~ComboBoxInputField() override;

    DisplayStyle displayStyle() const { return m_displayStyle; }

    // Replaces every entry by these texts, taken as they are; reports nothing.
    void setChoices(const QStringList& choices);
    // Ignored outside 0 ... count - 1; a change is reported.
    void setCurrentIndex(int index);
    int currentIndex() const;
    QString currentText() const;
    // Selects the first entry whose text is exactly `text`, reporting nothing;
    // no such entry changes nothing.
    void setCurrentText(const QString& text);
    // List style only: the first entry whose text is exactly `text`.
    void setItemEnabled(const QString& text, bool enabled);
    // Every entry's text in entry order (a separator's is empty).
    std::vector<QVariant> values() const;
    // The rendered choice `index` for the thumbnail popup; ignored in list style.
    void setRequestedThumbnail(unsigned int index, const Vellora::ImagePtr& image);

    float minWidth() const override;
    float minHeight() const override;

    // The combo box, made now when it is not and kept from then on.
    ComboBoxBase* comboBox() const;
    // Null while the combo box is not in use.
    QGraphicsProxyWidget* proxy() const;

Q_SIGNALS:
    void currentIndexChanged(int value);
    void thumbnailsRequested(Vellora::ComboBoxInputField* comboBoxInputField);

protected:
    void addedToScene() override;
    void sizeChanged(float width, float height, float labelWidth) override;

private Q_SLOTS:
    void notifyCurrentIndexChanged(int index);
    void comboBoxThumbnailsRequested();

protected:
    // Selects `index` without reporting it; ignored outside the entries.
    void selectSilently(int index);

private:
    struct Entry {
        QString text;
        // List style only; a separator's text is empty.
        bool separator = false;
        bool enabled = true;
    };

    int exactIndexOf(const QString& text) const;
    QString controlKey() const;

    DisplayStyle m_displayStyle;
    std::vector<Entry> m_entries;
    int m_index = -1;
    SceneControl* m_control = nullptr;
};

} // namespace Vellora
