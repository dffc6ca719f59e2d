// The engine's plugin tree as a benchmark program starts it: a scratch folder made the current one
// (the file system's "base" folder lands inside it), the registries reset, a root with the XML
// interface, the file system and the resource loader. The program adds its own plugins under
// Root() before Start; the destructor shuts the tree down in order and removes the folder.
#pragma once

#include <filesystem>
#include <string>

namespace Keystone
{
class Plugins;
class ResourceLoader;
} // namespace Keystone

namespace KeystoneBench
{

class BenchEngine
{
public:
    // name: a word for the scratch folder ("ks-<name>-bench-<pid>" in the temporary folder).
    explicit BenchEngine(const std::string& name);
    BenchEngine(const BenchEngine&) = delete;
    BenchEngine& operator=(const BenchEngine&) = delete;
    ~BenchEngine();

    // Closes registration and runs onRegister, onInit and onAllPluginsInit; loads start at once.
    // loaderThreads 0 leaves every load to the program's own thread; -1 keeps the loader's own.
    void Start(int loaderThreads = -1);

    Keystone::Plugins* Root() const { return m_Root; }
    Keystone::ResourceLoader* Loader() const { return m_Loader; }
    // The base folder the engine reads from.
    std::filesystem::path BaseFolder() const { return m_Folder / "base"; }

private:
    std::filesystem::path m_Previous;
    std::filesystem::path m_Folder;
    Keystone::Plugins* m_Root = nullptr;
    Keystone::ResourceLoader* m_Loader = nullptr;
};

} // namespace KeystoneBench
