// Data names from outside bytes (definition files, scripts, maps name the files they use):
// the resolved name never leaves the base folder and never opens a file outside it.
#include "FuzzSupport.h"
#include "engine/resources/File.h"
#include "engine/resources/FilePath.h"
#include "engine/resources/FileSystem.h"

#include <cstdlib>
#include <string>

namespace
{
constexpr const char* kOutside = "outside the base folder";

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// A relative name in checked form: no absolute start, no empty, "." or ".." segment, forward
// slashes only, no line break; lower case unless the case was kept.
void CheckDataName(const std::string& relative, bool keepCase)
{
    Check(!Keystone::FilePath::IsAbsolute(relative));
    std::size_t start = 0;
    while (!relative.empty() && start <= relative.size())
    {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos)
            end = relative.size();
        const std::string segment = relative.substr(start, end - start);
        Check(!segment.empty() && segment != "." && segment != "..");
        start = end + 1;
    }
    for (char c : relative)
        Check(c != '\\' && c != '\n' && c != '\r' && (keepCase || c < 'A' || c > 'Z'));
}

struct World
{
    KeystoneFuzz::QuietLog log;
    KeystoneFuzz::ScratchFolder folder{"data_name"};
    // Made once and kept to the end of the process, which the fuzzer ends without unwinding.
    Keystone::FileSystem* files = nullptr;

    World()
    {
        // The start folder holds a file the data must never reach; the base folder a few that
        // data names (in any letter case) do reach.
        const std::string outside = kOutside;
        KeystoneFuzz::WriteBytes(folder.Path() / "secret.txt",
                                 reinterpret_cast<const std::uint8_t*>(outside.data()), outside.size());
        std::filesystem::create_directories(folder.Path() / "base" / "Data" / "Models");
        const std::string inside = "inside";
        for (const char* name : {"readme.txt", "Data/Models/Tree.txt", "Data/config.xml"})
            KeystoneFuzz::WriteBytes(folder.Path() / "base" / name,
                                     reinterpret_cast<const std::uint8_t*>(inside.data()), inside.size());
        files = new Keystone::FileSystem(folder.Path().string());
        files->onInit();
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static World world;
    const std::string name(reinterpret_cast<const char*>(data), size);
    const std::string& base = world.files->GetBasePath();

    for (bool keepCase : {false, true})
    {
        std::string relative;
        if (Keystone::FilePath::MakeDataName(name.c_str(), relative, keepCase))
        {
            CheckDataName(relative, keepCase);
            const std::string resolved = Keystone::FilePath::ResolveLoose(base, relative);
            Check(resolved.compare(0, base.size(), base) == 0);
            Check(resolved.find("/../") == std::string::npos);
        }
    }
    Keystone::FilePath::MakeEnginePath(name.c_str(), base);

    world.files->Exists(name.c_str(), 0);
    if (Keystone::File* file = world.files->Open(name.c_str(), 0))
    {
        const std::string content(reinterpret_cast<const char*>(file->GetData()), file->GetLength());
        file->Delete();
        Check(content != kOutside);
    }
    Keystone::File* compressed = world.files->OpenCompressed(name.c_str(), 0);
    compressed->Delete();
    return 0;
}
