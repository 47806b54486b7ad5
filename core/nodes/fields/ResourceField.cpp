#include "core/nodes/fields/ResourceField.h"

#include <utility>

#include "core/image/Image.h"
#include "core/image/store/ResourceEngine.h"

namespace Vellora {

ResourceField::ResourceField(QString name, QGraphicsItem* parent)
    : InputField(std::move(name), parent, nullptr, QString())
{
    // Left at 0 (no resource) only when the store has no id to give.
    ResourceEngine::Get()->AddImageBuffer(Image(), m_resource);
}

void ResourceField::setResource(const ResourceId& newResourceId)
{
    m_resource = newResourceId;
}

float ResourceField::minWidth() const
{
    return 0;
}

float ResourceField::minHeight() const
{
    return 0;
}

} // namespace Vellora
