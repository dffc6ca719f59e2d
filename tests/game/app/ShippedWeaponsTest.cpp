/*
 * Starts the engine on a temporary copy of the shipped data and follows the definitions from one
 * manager to another: from weapons to their cards, sounds and models, from preview characters to
 * their materials, and from the survival script to the weapons it names. Most links are followed
 * through MasterOf, which turns an instance attribute into the definition behind it. Files named
 * by cards and models are looked for on disk in the copy. The log is captured from before the
 * start until after the shutdown and is scanned last for unresolved references.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/geometry/SkinModelManager.h"
#include "engine/kernel/Application.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Plugins.h"
#include "engine/resources/Resource.h"
#include "engine/script/ScriptManager.h"
#include "game/app/EntryPoint.h"
#include "game/combat/Weapon.h"
#include "tests/support/LogCapture.h"
#include "tests/support/PluginTree.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

namespace Keystone::Test
{
namespace
{

namespace fs = std::filesystem;

const fs::path kShipped = fs::path(KS_TEST_DATA_DIR) / ".." / ".." / "data" / "base";

// The master of a definition's instance attribute, or null.
Resource* MasterOf(Scriptable* owner, const char* attribute)
{
    // A null pointer and an object that is no ResourceInstance both leave the cast null, so
    // callers cannot tell an empty attribute from one of the wrong type. The owner itself is
    // dereferenced and must not be null.
    auto* instance = dynamic_cast<ResourceInstance*>(owner->Get(attribute).AsObject());
    return instance != nullptr ? instance->GetMaster() : nullptr;
}

// The game on a copy of the shipped data: the players' weapons under their keys, each with its
// card and sounds, the rifle, shotgun and flamethrower with the models they are held and lie as;
// the thrown grenade a pickup asks for; the nine preview characters as the hero's files in
// colours of their own; survival's default waves filling their boxes with defined weapons; and
// no definition left unresolved.
TEST(ShippedWeaponsTest, ThePlayersWeaponsCardsModelsAndPreviewCharactersAreDefined)
{
    ScopedPluginTree::ResetGlobals();
    TempFolder start;
    ScopedEnv xdg("XDG_DATA_HOME", (start.Path() / "xdg").c_str());
    fs::copy(kShipped, start.Path() / "base", fs::copy_options::recursive);
    // The file names held by the definitions are resolved against this folder.
    const fs::path base = start.Path() / "base";
    LogCapture log;
    {
        // Sounds are only compared by the names of their definitions here and none is asked to
        // load, so the checks do not depend on playback.
        EngineState state = StartEngine("-nosound");
        ASSERT_NE(state.application, nullptr);
        state.application->SetFrameCapEnabled(false);
        WeaponManager* weapons = WeaponManager::Get();
        ASSERT_NE(weapons, nullptr);

        struct Expected
        {
            const char* key;
            const char* card;
            const char* shootSound; // null: none
            const char* model;      // null: none
        };
        const Expected expected[] = {
            {"Desert_Eagle", "GUI/Weapons/Desert_Eagle", "audio/weapons/players/desert_eagle/shoot.ogg", nullptr},
            {"AK47", "GUI/Weapons/AK47", "audio/weapons/players/ak47/shoot.ogg", "Weapons/AK47"},
            {"Itaka", "GUI/Weapons/Itaka", "audio/weapons/players/itaka/shoot.ogg", "Weapons/Itaka"},
            {"Flamethrower", "GUI/Weapons/Flamethrower", "audio/weapons/players/flamethrower/shoot.ogg",
             "Weapons/Flamethrower"},
            {"Grenade/Standard/1_Throwable", "GUI/Weapons/Grenade", nullptr, "Weapons/Grenade"},
        };
        for (const Expected& e : expected)
        {
            // Adds the key to each failure reported in this pass, which is why the checks below do
            // not print it themselves.
            SCOPED_TRACE(e.key);
            Resource* weapon = weapons->FindResource(e.key);
            ASSERT_NE(dynamic_cast<Weapon*>(weapon), nullptr);
            Resource* card = MasterOf(weapon, "DisplayImage");
            ASSERT_NE(card, nullptr);
            EXPECT_EQ(card->GetName(), e.card);
            // A definition can exist while its image does not, so the file is looked for as well.
            // Cards name it in "FileName", models in "File".
            EXPECT_TRUE(fs::is_regular_file(base / card->Get("FileName").ToStdString()));
            Resource* shoot = MasterOf(weapon, "ShootSound");
            // A null sound in the table is itself a requirement: the grenade must have no shoot
            // sound of its own, as the bang belongs to its sub-weapon, checked further down.
            if (e.shootSound == nullptr)
                EXPECT_EQ(shoot, nullptr);
            else
            {
                ASSERT_NE(shoot, nullptr);
                EXPECT_EQ(shoot->GetName(), e.shootSound);
            }
            // Unlike the sound, a null model only skips the check. The Desert_Eagle could gain a
            // model without failing here.
            if (e.model != nullptr)
            {
                Resource* model = MasterOf(weapon, "WeaponModel");
                ASSERT_NE(model, nullptr);
                EXPECT_EQ(model->GetName(), e.model);
                EXPECT_TRUE(fs::is_regular_file(base / model->Get("File").ToStdString()));
            }
        }
        // The grenade is thrown: a projectile showing the grenade's model, whose blast (with the
        // explosion's sound) goes off where it comes down.
        auto* grenade = dynamic_cast<Weapon*>(weapons->FindResource("Grenade/Standard/1_Throwable"));
        ASSERT_NE(grenade, nullptr);
        EXPECT_EQ(grenade->Get("WeaponType").ToInt(), int32_t(Weapon::WT_MESH));
        // Two links lead to the model: the weapon's "MeshTemplate" gives the flying object's
        // definition, whose "Resource" in turn gives the model.
        Resource* flight = MasterOf(grenade, "MeshTemplate");
        ASSERT_NE(flight, nullptr);
        Resource* flightModel = MasterOf(flight, "Resource");
        ASSERT_NE(flightModel, nullptr);
        EXPECT_EQ(flightModel->GetName(), "Weapons/Grenade");
        Weapon* blast = grenade->GetSubWeapon();
        ASSERT_NE(blast, nullptr);
        EXPECT_EQ(blast->Get("WeaponType").ToInt(), int32_t(Weapon::WT_EXPLOSION));
        EXPECT_GT(blast->Get("Damage").ToFloat(), 0.0f);
        Resource* bang = MasterOf(blast, "ShootSound");
        ASSERT_NE(bang, nullptr);
        EXPECT_EQ(bang->GetName(), "audio/weapons/explosions/explosion.ogg");

        // Every weapon a network message can name once.
        std::set<int32_t> ids;
        for (const char* key : {"Desert_Eagle", "DemoClaws", "DemoUltraBlast", "DemoRunnerClaws", "DemoBruteFists",
                                "AK47", "Itaka", "Flamethrower", "Grenade/Standard/1_Throwable",
                                "Grenade/Standard/Explosion"})
        {
            Resource* weapon = weapons->FindResource(key);
            ASSERT_NE(weapon, nullptr) << key;
            // insert reports false for a value already in the set. If AK47 and Itaka both had the
            // id 7, Itaka, coming second, would be the one named. A weapon takes part only if its
            // key is in the list above.
            EXPECT_TRUE(ids.insert(weapon->Get("NetworkID").ToInt()).second) << key;
        }

        // The preview characters: the hero's files, each in a colour of its own.
        SkinModelManager* models = SkinModelManager::Get();
        ASSERT_NE(models, nullptr);
        std::set<std::string> colours;
        for (const char* name : {"Comunista", "Americano", "Ingles", "China", "ComunistaHalloween",
                                 "AmericanoHalloween", "InglesHalloween", "ChinaHalloween", "Santa"})
        {
            Resource* model = models->FindResource(name);
            ASSERT_NE(model, nullptr) << name;
            // All nine share this one file, so the material's colour, checked below, is what has
            // to tell them apart.
            EXPECT_EQ(model->Get("File").ToStdString(), "models/demo_hero/hero.txt") << name;
            Resource* material = MasterOf(model, "Material");
            ASSERT_NE(material, nullptr) << name;
            // Colours are compared as their saved text, and a repeat is reported under the later
            // of the two names.
            EXPECT_TRUE(colours.insert(material->Get("Diffuse").ToSaveString()).second) << name;
        }
        EXPECT_NE(models->FindResource("Weapons/AK47"), nullptr);
        // The preview's question mark.
        Resource* question = models->FindResource("QuestionMark");
        ASSERT_NE(question, nullptr);
        EXPECT_TRUE(fs::is_regular_file(base / question->Get("File").ToStdString()));

        // Survival's waves name defined weapons only, so their boxes fill.
        ScriptManager* scripts = ScriptManager::Get();
        ASSERT_NE(scripts, nullptr);
        // Has to run before the two evaluations below, which read the Survival table.
        scripts->RunNow(ReadAll(kShipped / "scripts" / "survival_system.script").c_str(), nullptr);
        // Walks levels, groups, wave options and their entries; the seventh field of an entry is
        // its list of weapon names. Each name the weapon manager lacks is added as level and name,
        // so an unknown "Foo" in the default level gives "default:Foo ". The empty string
        // therefore means none was missing, and a failure prints all the missing ones together.
        EXPECT_EQ(scripts
                      ->Eval("(function() local missing = '' "
                             "for level, groups in pairs(Survival.Levels) do for _, group in ipairs(groups) do "
                             "for _, wave in ipairs(group.WaveOptions) do for _, sub in ipairs(wave) do "
                             "for _, name in ipairs(sub[7]) do if gWeaponManager[name] == nil then "
                             "missing = missing .. level .. ':' .. name .. ' ' end end end end end end "
                             "return missing end)()",
                             nullptr)
                      .ToStdString(),
                  "");
        // The walk above would also return an empty string if there were no levels at all. This
        // count shows that the default level is there and its first group has its two options.
        EXPECT_EQ(scripts->Eval("#Survival.Levels['default'][1].WaveOptions", nullptr).ToInt(), 2);

        // Requested first, so that the main loop entered next comes to an end and the shutdown can
        // follow.
        state.application->RequestQuit();
        RunMainLoop(state.root, state.application);
        ShutdownEngine(state.root, false);
    }
    const std::vector<std::string> lines = log.Lines();
    const std::vector<uint32_t> colours = log.Colours();
    // Lines and colours are matched by index, and the colour alone marks a line as a warning or an
    // error. Of those, only the ones containing a phrase below fail the test; other warnings are
    // let through.
    for (std::size_t i = 0; i < lines.size() && i < colours.size(); ++i)
    {
        if (colours[i] != kColourWarning && colours[i] != kColourError)
            continue;
        for (const char* piece : {"Resource not found", "Instance master", "ResourceManager not found", "LUA"})
            EXPECT_EQ(lines[i].find(piece), std::string::npos) << lines[i];
    }
    ScopedPluginTree::ResetGlobals();
}

} // namespace
} // namespace Keystone::Test
