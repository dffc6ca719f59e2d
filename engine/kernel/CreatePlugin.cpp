#include "engine/kernel/CreatePlugin.h"

#include "engine/kernel/PluginTreeDump.h"
#include "engine/kernel/Plugins.h"

namespace Keystone
{

namespace
{
// Creation runs on the main thread during start-up only: the trace needs no lock.
bool g_Tracing = false;
std::vector<PluginCreation>& Trace()
{
    static std::vector<PluginCreation> trace;
    return trace;
}
} // namespace

void StartPluginCreationTrace()
{
    Trace().clear();
    g_Tracing = true;
}

std::vector<PluginCreation> StopPluginCreationTrace()
{
    g_Tracing = false;
    std::vector<PluginCreation> recorded;
    recorded.swap(Trace());
    return recorded;
}

int32_t _FilePlugin(PluginNode* parent, PluginNode* object, const char* key, int32_t* classIndexSlot)
{
    Scriptable::_RememberClassIndexSlot(classIndexSlot);
    Plugins* root = Plugins::GetRoot();
    PluginNode* searchFrom = root != nullptr ? static_cast<PluginNode*>(root) : parent;
    PluginNode* holder = searchFrom != nullptr ? searchFrom->FindParentOf(key) : nullptr;
    if (holder != nullptr)
    {
        PluginNode* old = holder->_GetChildren()[key];
        object->_GetChildren() = old->_GetChildren();
        old->_GetChildren().clear();
        const bool handled = parent != nullptr && parent->onReplaceChild(key);
        if (!handled)
        {
            // The root's lookup cache may hold the old node even when the parent argument
            // is not the root: forget it before the node goes away.
            if (root != nullptr)
                root->_ForgetCached(key, old);
            old->Delete();
        }
        holder->_GetChildren()[key] = object;
    }
    else if (parent != nullptr)
    {
        parent->_GetChildren()[key] = object;
    }
    if (g_Tracing)
    {
        const PluginNode* filedUnder = holder != nullptr ? holder : parent;
        Trace().push_back({PluginClassName(object), key,
                           filedUnder == nullptr ? std::string()
                           : filedUnder == static_cast<PluginNode*>(root)
                               ? std::string("Plugins")
                               : std::string(filedUnder->GetClassName())});
    }
    return Scriptable::GetClassIndex(key);
}

} // namespace Keystone
