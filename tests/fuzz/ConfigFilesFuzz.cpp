// The user's settings files from outside bytes: the first byte chooses the file, the rest is
// its text. "keybinds.txt" must leave every action on a real key slot; "config.xml" is read as
// data: no entry runs code (a global only the fuzzer sets stays as it is), settings stay
// within their ranges and every linked name is a plain name or a kept call.
#include "FuzzSupport.h"

#include <cstdlib>
#include <string>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Plugins.h"
#include "engine/resources/XML.h"
#include "engine/script/ScriptKernel.h"
#include "engine/script/ScriptManagerLUA.h"
#include "game/flow/Config.h"

using namespace Keystone;

namespace
{

struct World
{
    KeystoneFuzz::QuietLog log;
    Plugins* root = nullptr;
    ScriptManagerLUA* scripts = nullptr;
    Config* config = nullptr;

    World()
    {
        root = new Plugins();
        Plugins::SetRoot(root);
        CreatePlugin<IXML>(root);
        CreatePlugin<ScriptManager>(root);
        CreatePlugin<ScriptKernel>(root);
        scripts = CreatePlugin<ScriptManagerLUA>(root);
        config = CreatePlugin<Config>(root);
        Scriptable::CloseRegistration();
        root->onRegister();
        root->onInit();
        root->onAllPluginsInit();
        scripts->RunNow("gFuzzGuard = 1", nullptr);
    }
};

void CheckKeys(const Config& config)
{
    for (int32_t action = 0; action < Config::KEY_ACTION_COUNT; ++action)
    {
        const int32_t key = config.GetKeyBinding(action);
        if (key < 0 || key > Config::kMouseButton + 2)
            std::abort();
    }
}

void CheckSettings(World& world)
{
    const Config& c = *world.config;
    if (c.GetGfxQuality() < 0 || c.GetGfxQuality() > 5 || c.GetAntiAliasing() < 0 || c.GetAntiAliasing() > 2)
        std::abort();
    if (c.GetWidth() < Config::kMinScreenSide || c.GetWidth() > Config::kMaxScreenSide ||
        c.GetHeight() < Config::kMinScreenSide || c.GetHeight() > Config::kMaxScreenSide)
        std::abort();
    if (c.GetLanguage() < Config::LANGUAGE_NONE || c.GetLanguage() >= Config::LANGUAGE_COUNT)
        std::abort();
    for (const std::string& name : c.GetLinks())
    {
        if (name.find("()") == std::string::npos && !Config::IsAssignableName(name))
            std::abort();
        for (const char ch : name)
        {
            if (static_cast<unsigned char>(ch) < 0x20)
                std::abort();
        }
    }
    if (world.scripts->Eval("gFuzzGuard", nullptr).ToInt() != 1)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static World world;
    if (size == 0)
        return 0;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const std::size_t length = size - 1;
    switch (data[0] % 2)
    {
        case 0:
            world.config->ApplyKeybindsText(text, length, (data[0] & 0x80) != 0);
            CheckKeys(*world.config);
            break;
        default:
        {
            ITiXMLDoc document("config.xml");
            if (document.Parse(text, length))
                world.config->ApplyConfigDocument(document);
            world.scripts->Update();
            CheckSettings(world);
            // What was read saves to a text that reads back.
            ITiXMLDoc again("config.xml");
            const std::string saved = world.config->MakeConfigText();
            if (!again.Parse(saved.data(), saved.size()))
                std::abort();
            break;
        }
    }
    // The next input starts from the same links.
    for (const std::string& name : std::vector<std::string>(world.config->GetLinks()))
        world.config->Unlink(name);
    return 0;
}
