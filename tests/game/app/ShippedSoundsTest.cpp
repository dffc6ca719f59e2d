/*
 * Parses the list of described sounds, starts the engine on a temporary copy of the shipped data
 * and compares the list with what the running sound manager holds. Sounds are looked up and asked
 * to load first, then updates run until they are loaded, and only then are lengths, weapon
 * attributes and script access checked. The environment, the device override and the log capture
 * have to be in place before the engine starts. Pointers taken from the managers are used only
 * before the shutdown, while the captured log is read after it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/audio/SoundManager.h"
#include "engine/kernel/Application.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Plugins.h"
#include "engine/script/ScriptManager.h"
#include "game/app/EntryPoint.h"
#include "game/combat/Weapon.h"
#include "platform/audio/AudioDevice.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PluginTree.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"
#include "tools/sounds/SoundTool.h"

namespace Keystone::Test
{
namespace
{

namespace fs = std::filesystem;

const fs::path kSource = fs::path(KS_TEST_DATA_DIR) / ".." / "..";

// The game started normally (the KAudio back end, here without a device) on a copy of the shipped
// data: every described sound is a "Sound" definition of its category that loads its file
// through the game's file system to the described length; the weapons' sounds are instances of
// them; the scripts reach them by name; nothing warns.
TEST(ShippedSoundsTest, EveryDescribedSoundIsADefinitionTheGameLoadsAndTheWeaponsUse)
{
    std::vector<SoundTool::Sound> described;
    std::string error;
    ASSERT_TRUE(SoundTool::ParseDescription(ReadAll(kSource / "tools" / "sounds" / "demo" / "sounds.txt"), described,
                                            error))
        << error;

    ScopedPluginTree::ResetGlobals();
    TempFolder start;
    // Points the user data directory into the temporary folder, so a run that follows the XDG
    // convention leaves the real one alone.
    ScopedEnv xdg("XDG_DATA_HOME", (start.Path() / "xdg").c_str());
    const fs::path shipped = kSource / "data" / "base";
    // Without the recursive option only the files directly in the folder would be copied, not
    // those in its subfolders.
    fs::copy(shipped, start.Path() / "base", fs::copy_options::recursive);
    // The override hands back a null device, whatever hardware the machine has. It stays set until
    // after the shutdown.
    Platform::Audio::Device::SetOpenOverride([] { return std::unique_ptr<Platform::Audio::Device>(); });
    LogCapture log;
    {
        EngineState state = StartEngine("embertide");
        ASSERT_NE(state.application, nullptr);
        state.application->SetFrameCapEnabled(false);
        SoundManager* sounds = SoundManager::Get();
        ASSERT_NE(sounds, nullptr);
        EXPECT_STREQ(sounds->GetDescription(), "SoundManagerKA");

        std::vector<Sound*> found;
        for (const SoundTool::Sound& sound : described)
        {
            // The cast gives null for a missing name and for a resource of another type alike. The
            // loop goes on after a failure, so one run reports every such name.
            auto* resource = dynamic_cast<Sound*>(sounds->FindResource(sound.name.c_str()));
            EXPECT_NE(resource, nullptr) << sound.name;
            if (resource == nullptr)
                continue;
            EXPECT_EQ(resource->Get("FileName").ToStdString(), sound.name);
            EXPECT_EQ(resource->Get("Category").ToInt(),
                      sound.category == "Sound" ? 0 : sound.category == "Music" ? 1 : 2)
                << sound.name;
            resource->RequestLoad();
            found.push_back(resource);
        }
        // The loops below pair the two lists by index. Had the second of three sounds been
        // skipped, found[1] would be the third and be measured against the second's length.
        ASSERT_EQ(found.size(), described.size());
        // A sound that never loads ends the wait after 600 updates and fails below by name,
        // instead of hanging the test.
        for (int frame = 0; frame < 600; ++frame)
        {
            if (std::all_of(found.begin(), found.end(), [](Sound* s) { return s->IsLoaded(); }))
                break;
            state.root->Update();
        }
        for (std::size_t i = 0; i < found.size(); ++i)
        {
            EXPECT_TRUE(found[i]->IsLoaded()) << described[i].name;
            EXPECT_NEAR(found[i]->GetDuration(), described[i].seconds, 0.01) << described[i].name;
        }

        WeaponManager* weapons = WeaponManager::Get();
        ASSERT_NE(weapons, nullptr);
        struct WeaponSound
        {
            const char* weapon;
            const char* attribute;
            const char* sound;
        };
        const WeaponSound wanted[] = {
            {"Desert_Eagle", "ShootSound", "audio/weapons/players/desert_eagle/shoot.ogg"},
            {"Desert_Eagle", "ImpactSound", "audio/weapons/impacts/flesh.ogg"},
            {"Desert_Eagle", "ChangeSound", "audio/weapons/players/change.ogg"},
            {"DemoClaws", "ImpactSound", "audio/weapons/impacts/flesh.ogg"},
        };
        for (const WeaponSound& w : wanted)
        {
            Resource* weapon = weapons->FindResource(w.weapon);
            ASSERT_NE(weapon, nullptr) << w.weapon;
            auto* instance = dynamic_cast<SoundInstance*>(weapon->Get(w.attribute).AsObject());
            ASSERT_NE(instance, nullptr) << w.weapon << " " << w.attribute;
            // Compares pointers, so the instance must refer to the manager's own definition; an
            // equal name is not enough.
            EXPECT_EQ(instance->GetMaster(), sounds->FindResource(w.sound)) << w.weapon << " " << w.attribute;
        }

        // The scripts' way to a sound: by its name on the manager.
        ScriptManager* scripts = ScriptManager::Get();
        ASSERT_NE(scripts, nullptr);
        EXPECT_TRUE(scripts->Eval("gSoundManager['audio/menus/button_click.ogg'] ~= nil", nullptr).ToBool());
        scripts->RunNow("gSoundManager['audio/weapons/explosions/explosion.ogg'].Play3D(Vector3(1, 2, 3))", nullptr);
        state.root->Update();

        // The quit is requested before the loop is entered, so the loop can end by itself.
        state.application->RequestQuit();
        RunMainLoop(state.root, state.application);
        ShutdownEngine(state.root, false);
    }
    Platform::Audio::Device::SetOpenOverride({});
    // Nothing about a sound, a resource or an instance may warn.
    const std::vector<std::string> lines = log.Lines();
    const std::vector<uint32_t> colours = log.Colours();
    for (std::size_t i = 0; i < lines.size() && i < colours.size(); ++i)
    {
        // The silent back end says once that it has no device, as it should.
        if ((colours[i] != kColourWarning && colours[i] != kColourError) ||
            lines[i].find("No audio device") != std::string::npos)
            continue;
        // The search is case-sensitive, hence both spellings of Lua. A warning with none of these
        // words is let through.
        for (const char* piece : {"audio", "Sound", "Resource", "Instance", "Weapon", "LUA", "Lua"})
            EXPECT_EQ(lines[i].find(piece), std::string::npos) << lines[i];
    }
    ScopedPluginTree::ResetGlobals();
}

} // namespace
} // namespace Keystone::Test
