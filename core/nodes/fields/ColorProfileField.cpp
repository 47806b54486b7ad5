/*
 * Runs a combo box row whose entries stand for profile hashes. m_hashes runs parallel to the
 * entries, so the current index looks up the hash, and a hash is searched for to find an index.
 * Both ways of choosing by hash share chosenIndex and differ only in whether the change is
 * reported.
 */
#include "core/nodes/fields/ColorProfileField.h"

#include <QStringList>

#include "core/image/color/ColorManager.h"

namespace Vellora {

ColorProfileField::ColorProfileField(const QString& name, QGraphicsItem* parent, const QString& displayName,
                                     const QString& extraName, const QByteArray& extraHash)
    : ComboBoxInputField(name, parent, displayName, QStringList(), 0, List)
    , m_extraName(extraName)
    , m_extraHash(extraHash)
{
}

ColorProfileField::~ColorProfileField() = default;

void ColorProfileField::updateColorProfiles(
    const std::vector<std::pair<QString, std::array<unsigned char, 32>>>& profiles)
{
    // Read before m_hashes is cleared: afterwards the old index would no longer lead to the old
    // hash.
    const QByteArray chosen = hashValue();
    QStringList names;
    m_hashes.clear();
    // The extra entry takes index 0 in both lists, which moves the first listed profile to index
    // 1.
    if (!m_extraName.isEmpty()) {
        names << m_extraName;
        m_hashes.push_back(m_extraHash);
    }
    for (const auto& profile : profiles) {
        names << profile.first;
        m_hashes.push_back(ColorProfileHashToQByteArray(profile.second));
    }
    setChoices(names);

    // The reselection is not reported: a rebuild is no change of the
    // user's, and must not pull the keyboard to the row.
    selectSilently(chosenIndex(chosen));
}

QByteArray ColorProfileField::hashValue() const
{
    const int index = currentIndex();
    if (index < 0 || std::size_t(index) >= m_hashes.size())
        return QByteArray();
    return m_hashes[std::size_t(index)];
}

int ColorProfileField::chosenIndex(const QByteArray& hash) const
{
    int index = indexOfHash(hash);
    if (index < 0) {
        const QByteArray fallback =
            m_extraName.isEmpty() ? ColorProfileHashToQByteArray(DefaultDisplayProfileHash) : m_extraHash;
        index = indexOfHash(fallback);
    }
    // Index 0 also comes back for an empty list; the selecting methods then ignore it as out of
    // range.
    return index < 0 ? 0 : index;
}

void ColorProfileField::setValueByHash(const QByteArray& hash)
{
    setCurrentIndex(chosenIndex(hash));
}

int ColorProfileField::indexOfHash(const QByteArray& hash) const
{
    // Where two entries share a hash, the lower index wins.
    for (std::size_t i = 0; i < m_hashes.size(); ++i) {
        if (m_hashes[i] == hash)
            return int(i);
    }
    return -1;
}

} // namespace Vellora
