// CreatePlugin<T>(parent): creates a plugin of class T in the tree while registration is
// open (null afterwards). A plugin of the same class key that already stands anywhere in the
// tree is replaced in place: the newcomer is filed where the old one was, takes over its
// children, and the old one is deleted. Then the class index of the key is written to the
// object and to T::ClassIndex, and the object's onCreate runs.
//
// T derives from PluginNode, has a constructor without arguments and KS_PLUGIN_CLASS.
// The new object keeps the one reference it was constructed with (the tree's).
#pragma once

#include "engine/kernel/PluginNode.h"

namespace Keystone
{

// Files the new object under its key (steps shared by every CreatePlugin<T>); returns the
// class index of the key. classIndexSlot is T::ClassIndex, remembered so that tests can
// reset every class index with the registry.
int32_t _FilePlugin(PluginNode* parent, PluginNode* object, const char* key, int32_t* classIndexSlot);

template <class T>
T* CreatePlugin(PluginNode* parent)
{
    if (!Scriptable::IsRegistrationOpen())
        return nullptr;
    T* object = new T();
    const int32_t index = _FilePlugin(parent, object, T::ClassKey, &T::ClassIndex);
    object->SetObjectClassIndex(index);
    T::ClassIndex = index;
    object->onCreate();
    return object;
}

} // namespace Keystone
