/*
 * Builds and tears down an engine plugin tree inside a scratch folder that becomes the process's
 * working directory. Callers add their plugins between the constructor and Start, and the
 * destructor undoes both. The working directory, the plugin root and the registries are shared by
 * the whole process, so two of these objects must not be alive at once.
 */
#include "bench/support/BenchEngine.h"

#include <unistd.h>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Plugins.h"
#include "engine/kernel/Scriptable.h"
#include "engine/resources/FileSystem.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/resources/XML.h"

using namespace Keystone;

namespace KeystoneBench
{

BenchEngine::BenchEngine(const std::string& name)
{
    m_Previous = std::filesystem::current_path();
    m_Folder = std::filesystem::temp_directory_path() / ("ks-" + name + "-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(m_Folder / "base");
    std::filesystem::current_path(m_Folder);
    Plugins::ResetForTests();
    Scriptable::ResetRegistryForTests();
    m_Root = new Plugins();
    Plugins::SetRoot(m_Root);
    CreatePlugin<IXML>(m_Root);
    CreatePlugin<FileSystem>(m_Root);
    m_Loader = CreatePlugin<ResourceLoader>(m_Root);
}

void BenchEngine::Start(int loaderThreads)
{
    Scriptable::CloseRegistration();
    m_Root->onRegister();
    m_Root->onInit();
    // A negative count skips both calls and leaves the loader's thread number alone; 0 is a real
    // setting and is passed on.
    if (loaderThreads >= 0)
        ResourceLoader::SetNumThreads(loaderThreads, m_Loader);
    m_Loader->SetLoadDelay(0);
    m_Root->onAllPluginsInit();
    // The game's start gives its menu loader threads of its own; the benchmark's count stands.
    if (loaderThreads >= 0)
        ResourceLoader::SetNumThreads(loaderThreads, m_Loader);
    m_Loader->SetLoadDelay(0);
}

BenchEngine::~BenchEngine()
{
    m_Root->onPreUninit();
    m_Root->onUninit();
    m_Root->onAllPluginsUninit();
    m_Root->Delete();
    Plugins::ResetForTests();
    Scriptable::ResetRegistryForTests();
    // The process leaves the folder before deleting it.
    std::filesystem::current_path(m_Previous);
    std::filesystem::remove_all(m_Folder);
}

} // namespace KeystoneBench
