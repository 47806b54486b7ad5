#pragma once
// What the process's resource store holds, read under its lock.
#include <set>

#include "core/image/store/ResourceEngine.h"

namespace VelloraTest {

// The ids the resource store holds.
inline std::set<Vellora::ResourceId> storedResources()
{
    ResourceEngine::ResourceMap* table = nullptr;
    ResourceEngine::Get()->BeginManualResources(&table);
    std::set<Vellora::ResourceId> ids;
    if (table) {
        for (const auto& entry : *table)
            ids.insert(Vellora::ResourceId(entry.first));
    }
    ResourceEngine::Get()->EndManualResources(ResourceEngine::UnlockOnly);
    return ids;
}

inline bool isStored(Vellora::ResourceId id)
{
    return storedResources().count(id) == 1;
}

} // namespace VelloraTest
