// The plug-in records are declared by the core library, which plug-ins
// compile against; appending a value type is the application's, exported to
// the plug-ins it loads.
#include "core/plugin/PluginInterface.h"

void Vellora::PluginTypes::add(const QString& typeName, const QString& xmlName, CompareFunction compare,
                               MergeFunction canMerge, SaveFunction save, LoadFunction load)
{
    types.push_back(TypeInfo{typeName, xmlName, compare, canMerge, save, load});
}
