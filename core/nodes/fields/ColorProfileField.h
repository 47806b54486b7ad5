#pragma once
// A row choosing an ICC colour profile from a list: each entry stands for a
// profile hash, optionally led by an extra entry of the node's own (such as
// "keep the file's profile"). The value is the chosen entry's 32-byte hash.
// GUI thread only.
#include <QByteArray>
#include <QString>

#include <array>
#include <utility>
#include <vector>

#include "core/VelloraExport.h"
#include "core/nodes/fields/ComboBoxInputField.h"

namespace Vellora {

class VELLORA_EXPORT ColorProfileField : public ComboBoxInputField {
    Q_OBJECT

public:
    // No entries until updateColorProfiles; an empty extra name means no extra entry.
    ColorProfileField(const QString& name, QGraphicsItem* parent, const QString& displayName,
                      const QString& extraName, const QByteArray& extraHash);
    ~ColorProfileField() override;

    // Rebuilds the entries from (name, hash) pairs, after the extra entry.
    // The chosen profile stays chosen while it is listed; otherwise the
    // choice falls back as in setValueByHash. Reports nothing.
    void updateColorProfiles(const std::vector<std::pair<QString, std::array<unsigned char, 32>>>& profiles);
    // The chosen entry's hash; empty when nothing is chosen.
    QByteArray hashValue() const;
    // Chooses the first entry of that hash; an unknown hash chooses the extra
    // entry, or without one the default display profile, or else entry 0.
    // A change is reported.
    void setValueByHash(const QByteArray& hash);

private:
    int indexOfHash(const QByteArray& hash) const;
    // The entry setValueByHash chooses for `hash`.
    int chosenIndex(const QByteArray& hash) const;

    QString m_extraName;
    QByteArray m_extraHash;
    std::vector<QByteArray> m_hashes;
};

} // namespace Vellora
