// Field values come from project files: whatever an "input" element holds,
// the reader of each built-in value type must give a value that its writer
// puts down and the reader takes back as the same value.
//
// Input: a byte choosing the type, then the element's content.
#include <QDomDocument>
#include <QVariant>

#include <cmath>
#include <cstdlib>

#include "app/host/BuiltInValueTypes.h"
#include "core/image/transform/TransformMatrix.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// The type's own equality, except that a matrix entry that is not a number
// equals another such entry (the reader keeps "nan" texts).
bool sameValue(const Vellora::PluginTypes::TypeInfo& type, const QVariant& a, const QVariant& b)
{
    if (type.xmlName != QLatin1String("transform_matrix"))
        return type.compare(a, b);
    const Vellora::TransformMatrix first = qvariant_cast<Vellora::TransformMatrix>(a);
    const Vellora::TransformMatrix second = qvariant_cast<Vellora::TransformMatrix>(b);
    for (int i = 0; i < 9; ++i) {
        const double x = first.data()[i];
        const double y = second.data()[i];
        if (!(x == y || (std::isnan(x) && std::isnan(y))))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VelloraFuzz::initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const Vellora::PluginTypes types = BuiltInValueTypes();
    if (size == 0)
        return 0;
    const Vellora::PluginTypes::TypeInfo& type = types.types[data[0] % types.types.size()];

    QDomDocument file;
    if (!file.setContent("<input>" + QByteArray(reinterpret_cast<const char*>(data) + 1, int(size - 1)) + "</input>"))
        return 0;
    const QVariant first = type.load(file.documentElement(), QString(), QStringLiteral("1"));

    QDomDocument saved;
    QDomElement element = saved.createElement(QStringLiteral("input"));
    type.save(saved, element, first);
    saved.appendChild(element);
    QDomDocument reopened;
    if (!reopened.setContent(saved.toByteArray(4)))
        std::abort();
    const QVariant second = type.load(reopened.documentElement(), QString(), QStringLiteral("1"));

    if (first.userType() != second.userType() || !sameValue(type, first, second))
        std::abort();
    return 0;
}
