/*
 * Flattens a plugin subtree into a list by a recursive walk that carries key and depth down, and
 * derives each entry's class name from run-time type information.
 */
#include "engine/kernel/PluginTreeDump.h"

#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>

#include "engine/kernel/PluginNode.h"

namespace Keystone
{

namespace
{

void Walk(const PluginNode* node, const std::string& key, int depth, std::vector<PluginTreeEntry>& out)
{
    out.push_back({depth, key, node->GetDescription(), PluginClassName(node)});
    for (const auto& [childKey, child] : node->GetChildren())
    {
        if (child != nullptr)
            Walk(child, childKey, depth + 1, out);
    }
}

} // namespace

std::string PluginClassName(const PluginNode* node)
{
    // typeid on a dereferenced null pointer would throw std::bad_typeid.
    if (node == nullptr)
        return std::string();
    const char* mangled = typeid(*node).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = status == 0 && demangled != nullptr ? demangled : mangled;
    // The demangler allocates its result with malloc, hence free; on failure the pointer is null
    // and free does nothing.
    std::free(demangled);
    // The namespaces go, up to the last "::" outside template arguments.
    const std::size_t arguments = name.find('<');
    // For "Keystone::Pool<Keystone::Sound>" the search runs back from the '<', finds the "::"
    // before Pool and leaves "Pool<Keystone::Sound>".
    const std::size_t scope =
        name.rfind("::", arguments == std::string::npos ? std::string::npos : arguments);
    if (scope != std::string::npos)
        name.erase(0, scope + 2);
    return name;
}

std::vector<PluginTreeEntry> DumpPluginTree(const PluginNode* node)
{
    std::vector<PluginTreeEntry> entries;
    if (node != nullptr)
        Walk(node, node->GetClassName(), 0, entries);
    return entries;
}

} // namespace Keystone
