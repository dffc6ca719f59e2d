// DumpPluginTree: the plugin tree as a flat list, for listings ("ListPlugins" at the console)
// and for checks of what the start-up built; the creation trace records what CreatePlugin
// files, in order. PluginClassName: an object's dynamic class name,
// demangled, without its namespaces ("RendererTundra", "SoundManagerKA").
#pragma once

#include <string>
#include <vector>

namespace Keystone
{

class PluginNode;

struct PluginTreeEntry
{
    int depth = 0;           // the node given to DumpPluginTree is depth 0
    std::string key;         // the key its parent files it under (its class key for depth 0)
    std::string description; // GetDescription
    std::string className;   // PluginClassName
};

// Depth first from the node, each node before its children, children in key order.
std::vector<PluginTreeEntry> DumpPluginTree(const PluginNode* node);

std::string PluginClassName(const PluginNode* node);

// The creation trace: while a test has it switched on, every filing by CreatePlugin (cascades
// from onCreate included) is recorded with the object's class (PluginClassName), its key and
// the key of the node it was filed under ("Plugins" for the root). Off at start.
struct PluginCreation
{
    std::string className;
    std::string key;
    std::string parentKey;
};
void StartPluginCreationTrace();
// Switches the trace off and hands over what it recorded.
std::vector<PluginCreation> StopPluginCreationTrace();

} // namespace Keystone
