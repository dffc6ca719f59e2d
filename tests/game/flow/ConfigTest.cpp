/*
 * Checks the game's settings: the default keys, the setters with their limits and side effects,
 * and the saving and loading of config.xml and keybinds.txt. The file tests move the user data
 * folder into the temporary folder and start with an empty command line, since both steer what a
 * load finds and does. Links are script expressions whose values are saved and put back through
 * the script manager, so a test has to call RunScripts before it reads such values with Global. A
 * further fixture adds the renderer and the shader manager, which the quality setter also changes.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "engine/kernel/CommandLine.h"
#include "engine/render/Renderer.h"
#include "engine/render/ShaderManager.h"
#include "game/flow/Config.h"
#include "game/flow/Game.h"
#include "tests/engine/scene/SceneTestSupport.h"
#include "tests/support/PluginTree.h"
#include "tests/support/ScopedEnv.h"

#include <sys/stat.h>

namespace Keystone::Test
{

TEST(ConfigKeyBindingsTest, EveryActionHasItsDefaultKey)
{
    struct Case
    {
        int32_t action;
        const char* name;
        int32_t key;
        // The key when DefaultKey is asked with true. On a French layout A and Q change places, as
        // do W and Z: LEFT1 moves from A to Q and CHANGE_WEAPON1 from Q to A, while the other rows
        // stay the same.
        int32_t french;
    };
    // Mouse buttons share one number range with the keys, counted up from kMouseButton; letters
    // and digits are stored as their capital character.
    const int32_t mouse = Config::kMouseButton;
    const Case cases[] = {
        {Config::LEFT1, "LEFT1", 'A', 'Q'},
        {Config::LEFT2, "LEFT2", 0x25, 0x25},
        {Config::RIGHT1, "RIGHT1", 'D', 'D'},
        {Config::RIGHT2, "RIGHT2", 0x27, 0x27},
        {Config::UP1, "UP1", 'W', 'Z'},
        {Config::UP2, "UP2", 0x26, 0x26},
        {Config::DOWN1, "DOWN1", 'S', 'S'},
        {Config::DOWN2, "DOWN2", 0x28, 0x28},
        {Config::ROLL1, "ROLL1", 0x20, 0x20},
        {Config::ROLL2, "ROLL2", 0x20, 0x20},
        {Config::RELOAD1, "RELOAD1", 'R', 'R'},
        {Config::RELOAD2, "RELOAD2", 'R', 'R'},
        {Config::CHANGE_WEAPON1, "CHANGE_WEAPON1", 'Q', 'A'},
        {Config::CHANGE_WEAPON2, "CHANGE_WEAPON2", 'Q', 'A'},
        {Config::SHOOT1, "SHOOT1", mouse + 0, mouse + 0},
        {Config::SHOOT2, "SHOOT2", mouse + 0, mouse + 0},
        {Config::SHOOT_SECONDARY1, "SHOOT_SECONDARY1", 'F', 'F'},
        {Config::SHOOT_SECONDARY2, "SHOOT_SECONDARY2", mouse + 1, mouse + 1},
        {Config::ULTRA1, "ULTRA1", 0x10, 0x10},
        {Config::ULTRA2, "ULTRA2", 0x10, 0x10},
        {Config::MELEE1, "MELEE1", mouse + 2, mouse + 2},
        {Config::MELEE2, "MELEE2", mouse + 2, mouse + 2},
        {Config::SAY_11, "SAY_11", '1', '1'},
        {Config::SAY_12, "SAY_12", '1', '1'},
        {Config::SAY_21, "SAY_21", '2', '2'},
        {Config::SAY_22, "SAY_22", '2', '2'},
        {Config::SAY_31, "SAY_31", '3', '3'},
        {Config::SAY_32, "SAY_32", '3', '3'},
        {Config::SAY_41, "SAY_41", '4', '4'},
        {Config::SAY_42, "SAY_42", '4', '4'},
    };
    // Adding an action without a row here stops the build.
    static_assert(std::size(cases) == Config::KEY_ACTION_COUNT);
    for (const Case& c : cases)
    {
        // The name table is indexed by the action's number, so its order has to follow the
        // enumeration.
        EXPECT_EQ(std::string(Config::kKeyActionNames[c.action]), c.name);
        EXPECT_EQ(Config::DefaultKey(c.action, false), c.key) << c.name;
        EXPECT_EQ(Config::DefaultKey(c.action, true), c.french) << c.name;
    }
    // The 30 actions are numbered 0 to 29, so 30 and -1 are the nearest numbers outside on either
    // side.
    EXPECT_EQ(Config::DefaultKey(30, false), Config::kNoKey);
    EXPECT_EQ(Config::DefaultKey(-1, false), Config::kNoKey);
    // There are three button slots; a number past them ends on the last, so 7 gives slot 2.
    EXPECT_EQ(Config::MouseButtonSlot(7), mouse + 2);
}

class ConfigTest : public PluginTreeFixture
{
};

TEST_F(ConfigTest, BindingsChangeAndGoBackToTheDefaults)
{
    Config* config = tree.Create<Config>();
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(Config::Get(), config);
    EXPECT_EQ(config->GetKeyBinding(Config::UP1), 'W');
    config->SetKeyBinding(Config::UP1, 'I');
    config->SetKeyBinding(40, 'J'); // no such action
    EXPECT_EQ(config->GetKeyBinding(Config::UP1), 'I');
    // The write to action 40 was dropped, and reading it answers the "no key" value instead of
    // reaching past the table.
    EXPECT_EQ(config->GetKeyBinding(40), Config::kNoKey);
    config->ResetKeyBindings(true);
    EXPECT_EQ(config->GetKeyBinding(Config::UP1), 'Z');
    config->ResetKeyBindings();
    EXPECT_EQ(config->GetKeyBinding(Config::UP1), 'W');
}

// The configuration with a file system over a temporary base folder, the script manager and a
// user data folder of its own ($XDG_DATA_HOME in the temporary folder).
class ConfigFilesTest : public SceneFixture
{
protected:
    void SetUp() override
    {
        SceneFixture::SetUp();
        // Saves and loads then land in the temporary folder and not in the data folder of whoever
        // runs the tests.
        xdg.emplace("XDG_DATA_HOME", (BasePath().parent_path() / "xdg").c_str());
        // The command line outlives a single test, and a "-safe" left in it would change what
        // LoadConfigFile sets.
        SetCommandLine("");
    }
    void TearDown() override
    {
        SetCommandLine("");
        SceneFixture::TearDown();
        // Put back last, so the variable still points into the temporary folder while the base
        // fixture takes its plugins down.
        xdg.reset();
    }
    void CreateMorePlugins() override { config = CreatePlugin<Config>(root); }

    // The last part has to match the folder name that Config itself uses, or files written here
    // would never be read.
    std::filesystem::path UserFolder() const { return BasePath().parent_path() / "xdg" / "Ytx"; }
    void WriteUser(const std::string& name, const std::string& text) const { WriteAll(UserFolder() / name, text); }
    // A file beside the base folder (the shipped fall-back).
    void WriteBeside(const std::string& name, const std::string& text) const
    {
        WriteAll(BasePath().parent_path() / name, text);
    }
    // Runs the script manager's queued chunks.
    void RunScripts() { scripts->Update(); }
    // Takes any script expression, not just a name, as in "gVolume[1]".
    double Global(const char* name) { return scripts->Eval(name, nullptr).ToFloat(); }

    Config* config = nullptr;
    std::optional<ScopedEnv> xdg;
    // Captures for the whole life of the fixture, so a check at the end of a test also sees
    // messages logged early in it.
    LogCapture log;
};

TEST_F(ConfigFilesTest, WithoutFilesEveryDefaultStands)
{
    config->LoadConfigFile();
    EXPECT_TRUE(config->GetEnableGrass());
    EXPECT_TRUE(config->GetEnableShadowmaps());
    EXPECT_TRUE(config->GetEnableShadowSplits());
    EXPECT_EQ(config->GetAspectRatio(), 0);
    EXPECT_EQ(config->GetGfxQuality(), 5);
    EXPECT_EQ(config->GetWidth(), 1920);
    EXPECT_EQ(config->GetHeight(), 1080);
    EXPECT_EQ(config->GetAntiAliasing(), 0);
    EXPECT_TRUE(config->GetFullScreen());
    // Having no language is a state apart from English: a first setting to English is therefore a
    // change and runs the text scripts.
    EXPECT_EQ(config->GetLanguage(), Config::LANGUAGE_NONE);
    EXPECT_EQ(config->GetGameState(), 1);
    EXPECT_STREQ(config->GetServerAddress().c_str(), Config::kDefaultServerAddress);
    EXPECT_EQ(config->GetKeyBinding(Config::SHOOT1), Config::kMouseButton);
    EXPECT_TRUE(config->GetLinks().empty());
}

// With the renderer and the shader manager the quality setter reaches.
class ConfigSettersTest : public ConfigFilesTest
{
protected:
    void CreateMorePlugins() override
    {
        ConfigFilesTest::CreateMorePlugins();
        renderer = CreatePlugin<Renderer>(root);
        shaders = CreatePlugin<ShaderManager>(root);
    }
    Renderer* renderer = nullptr;
    ShaderManager* shaders = nullptr;
};

TEST_F(ConfigSettersTest, SettersClampAndCarryTheirEffects)
{
    // The effect is read from this renderer below, so it has to be the one that Renderer::Get
    // answers.
    ASSERT_EQ(Renderer::Get(), renderer);
    struct Case
    {
        int32_t set;
        int32_t quality;
        bool shadows;
        bool splits;
        int32_t shaderModel;
        int32_t shaderQuality;
    };
    // The setter holds the quality within 0 to 4, although it reads 5 before anything is set: 9
    // becomes 4 and -3 becomes 0. Level 3 has shadows without splits, which come with level 4.
    for (const Case& c : {Case{9, 4, true, true, 3, 2}, Case{-3, 0, false, false, 2, 0}, Case{3, 3, true, false, 3, 1}})
    {
        config->Set("GfxQuality", SValue::FromInt(c.set));
        EXPECT_EQ(config->GetGfxQuality(), c.quality) << c.set;
        EXPECT_EQ(config->GetEnableShadowmaps(), c.shadows) << c.set;
        EXPECT_EQ(config->GetEnableShadowSplits(), c.splits) << c.set;
        // The renderer holds the model asked within what the device offers (none here: its floor).
        EXPECT_LE(Scriptable::GetAttribute(renderer, "MaxShaderModel", 0).ToInt(), c.shaderModel) << c.set;
        EXPECT_EQ(Scriptable::GetAttribute(shaders, "Quality", 0).ToInt(), c.shaderQuality) << c.set;
    }
    config->Set("AntiAliasing", SValue::FromInt(5));
    EXPECT_EQ(config->GetAntiAliasing(), 2);
    // Sizes out of range are refused, not clamped: after 100 and 20000 the old 1920 by 1080 still
    // stands. The height is given as text, which the setter reads as a number.
    config->Set("Width", SValue::FromInt(100));
    config->Set("Height", SValue::FromString("20000"));
    EXPECT_EQ(config->GetWidth(), 1920);
    EXPECT_EQ(config->GetHeight(), 1080);
    config->SetWidth(1280);
    EXPECT_EQ(config->GetWidth(), 1280);
}

TEST_F(ConfigFilesTest, ALanguageChangeRunsItsTextScriptsOnce)
{
    // Each script counts its own runs, so a second load would show as 2.
    for (const char* file : {"texts", "objectives", "menu", "map_list"})
        WriteFile(std::string("loc/") + file + "_en.script", std::string("gLoaded_") + file + " = (gLoaded_" + file + " or 0) + 1");
    // Only one of the four Polish scripts exists; the missing ones must not keep this one from
    // running.
    WriteFile("loc/texts_po.script", "gPolish = 1");
    config->Set("Language", SValue::FromInt(-1));
    RunScripts();
    EXPECT_EQ(config->GetLanguage(), Config::LANGUAGE_ENGLISH); // -1 is no choice: stored as 0
    EXPECT_EQ(Global("gLoaded_texts"), 1);
    // English is already stored, so neither call is a change and the count checked below stays at
    // 1.
    config->Set("Language", SValue::FromInt(0));
    config->Set("Language", SValue::FromInt(0));
    RunScripts();
    EXPECT_EQ(Global("gLoaded_map_list"), 1);
    config->Set("Language", SValue::FromString("Polski"));
    RunScripts();
    EXPECT_EQ(config->GetLanguage(), Config::LANGUAGE_POLISH);
    EXPECT_EQ(Global("gPolish"), 1);
    // 7 falls back to English. Polish was set just before, so this is a real change and the
    // English scripts run a second time.
    config->Set("Language", SValue::FromInt(7));
    RunScripts();
    EXPECT_EQ(config->GetLanguage(), Config::LANGUAGE_ENGLISH);
    EXPECT_EQ(Global("gLoaded_menu"), 2);
}

TEST_F(ConfigFilesTest, EachLanguageIsSetByItsNameInTheGamesText)
{
    struct Case
    {
        std::u16string name;
        int32_t language;
    };
    const Case cases[] = {
        {u"English", Config::LANGUAGE_ENGLISH},       {u"Polski", Config::LANGUAGE_POLISH},
        {u"\u010Cesk\u00FD", Config::LANGUAGE_CZECH}, {u"Espa\u00F1ol", Config::LANGUAGE_SPANISH},
        {u"Nihongo", Config::LANGUAGE_JAPANESE},
    };
    for (const Case& c : cases)
    {
        // Starts from a different language each time, so the set by name has to make the change: 1
        // before English, 0 before the others.
        config->Set("Language", SValue::FromInt(c.language == 0 ? 1 : 0));
        // The setting compares names in the game's own text encoding, so the accented ones are
        // converted from UTF-16 first.
        const std::string name = Game::WideToLocal(c.name);
        config->Set("Language", SValue::FromString(name.c_str()));
        EXPECT_EQ(config->GetLanguage(), c.language) << name;
    }
}

TEST_F(ConfigFilesTest, KeybindsReadTheFirstNameAndAKnownKey)
{
    struct Case
    {
        std::string text;
        int32_t action;
        int32_t key;
    };
    // "LEFT1 = " is 8 characters, so after 8182 spaces the Q stands at offset 8190, the first byte
    // that is no longer read.
    const std::string far = std::string(8190 - 8, ' ') + "LEFT1 = Q"; // the key lies past byte 8190
    // An action's name is found anywhere in the text, even right behind other characters, and
    // spaces or line breaks around the equals sign are skipped. With UP1 given twice, PGDN (0x22)
    // is taken and K is never looked at.
    const Case cases[] = {
        {"LEFT1 = Q", Config::LEFT1, 'Q'},
        {"LEFT1=Q", Config::LEFT1, 'Q'},
        {"LEFT1\n=\nQ", Config::LEFT1, 'Q'},
        {"LEFT1 = q", Config::LEFT1, 'Q'},          // a letter of either case is its key
        {"LEFT1 = 7", Config::LEFT1, '7'},
        {"LEFT1 = F5", Config::LEFT1, 'A'},         // no key of that name: the default
        {"LEFT1 = ", Config::LEFT1, 'A'},
        {"LEFT1 Q", Config::LEFT1, 'A'},
        {"SHOOT_SECONDARY1 = E\nSHOOT1 = MOUSERIGHT", Config::SHOOT1, Config::kMouseButton + 2},
        {"SHOOT_SECONDARY1 = E\nSHOOT1 = MOUSERIGHT", Config::SHOOT_SECONDARY1, 'E'},
        {"UP1 = NUMPAD8", Config::UP1, 0x68},
        {"UP1 = PGDN UP1 = K", Config::UP1, 0x22}, // only the first place counts
        {far, Config::LEFT1, 'A'},
        {std::string(8100, 'x') + "LEFT1 = Q", Config::LEFT1, 'Q'},
    };
    for (const Case& c : cases)
    {
        // The cases share one config, so they also show that each call starts from the defaults:
        // after "LEFT1 = 7" the unknown F5 gives A, not 7.
        config->ApplyKeybindsText(c.text.data(), c.text.size(), false);
        // The message is cut to 60 characters because two of the texts are over 8000 long.
        EXPECT_EQ(config->GetKeyBinding(c.action), c.key) << c.text.substr(0, 60);
    }
    EXPECT_TRUE(log.Contains("names no key"));
}

TEST_F(ConfigFilesTest, KeybindsComeFromTheUserFolderElseBesideTheBase)
{
    // With nothing in the user folder yet, the file beside the base folder is the one read.
    WriteBeside("keybinds.txt", "RIGHT1 = L");
    config->LoadConfigFile();
    EXPECT_EQ(config->GetKeyBinding(Config::RIGHT1), 'L');
    WriteUser("config.xml", "<Links/><Attributes/>");
    WriteUser("keybinds.txt", "RIGHT1 = K");
    config->LoadConfigFile();
    // Both files exist now, and the one in the user folder wins over L.
    EXPECT_EQ(config->GetKeyBinding(Config::RIGHT1), 'K');
}

TEST_F(ConfigFilesTest, SaveLoadSaveGivesTheSameBytes)
{
    scripts->RunNow("gVolume = {0.5}", nullptr);
    // A link saves the current value of this expression, here 0.5, under its name.
    config->Link("gVolume[1]");
    // A call has no value to save and is not run to get one; it is written with an empty Val.
    config->Link("gMenu.Refresh()");
    // Linked a second time, the name is still kept once, so two links remain after the load.
    config->Link("gVolume[1]");
    config->Set("GfxQuality", SValue::FromInt(3));
    config->Set("AspectRatio", SValue::FromInt(2));
    config->SetWidth(1280);
    config->SetLanguage(Config::LANGUAGE_ENGLISH);
    ASSERT_TRUE(config->SaveConfigFile());
    const std::string first = ReadAll(UserFolder() / "config.xml");
    EXPECT_NE(first.find("<Link Name=\"gMenu.Refresh()\" Val=\"\" />"), std::string::npos) << first;
    EXPECT_NE(first.find("<Attribute Name=\"Width\" Val=\"1280\" />"), std::string::npos) << first;

    // Both values are moved away from what was saved, so only the load can bring back 0.5 and
    // 1280.
    scripts->RunNow("gVolume = {0.25}", nullptr);
    config->SetWidth(800);
    config->LoadConfigFile();
    // The link values are put back by queued script chunks, which have not run until here.
    RunScripts();
    EXPECT_EQ(config->GetWidth(), 1280);
    EXPECT_EQ(config->GetAspectRatio(), 2);
    EXPECT_EQ(config->GetLinks().size(), 2u);
    EXPECT_EQ(Global("gVolume[1]"), 0.5);
    ASSERT_TRUE(config->SaveConfigFile());
    // Equal bytes mean that the order of the entries and the way numbers are written survive a
    // round trip, and that loading adds no link twice.
    EXPECT_EQ(ReadAll(UserFolder() / "config.xml"), first);
}

TEST_F(ConfigFilesTest, HostileEntriesAreReadAsDataNeverRun)
{
    // gSafe marks what ran: a link's name would set it to 2, a link's value to 3, the Locals
    // attribute to 4 and the quality to 5. gVolume has to be a table so that the link to
    // gVolume[1] has a place to go.
    scripts->RunNow("gSafe = 1 gVolume = {}", nullptr);
    WriteUser("config.xml",
              "<Links>"
              "<Link Name=\"os.exit()\" Val=\"\"/>"
              "<Link Name=\"gSafe=2 --\" Val=\"x\"/>"
              "<Link Name=\"gVolume[1]\" Val=\"'..(function() gSafe=3 end)()..'\"/>"
              "<Link Name=\"gName\" Val=\"a&quot;b\\&#x0A;c\"/>"
              "</Links><Attributes>"
              "<Attribute Name=\"Locals\" Val=\"{gSafe=4}\"/>"
              "<Attribute Name=\"GfxQuality\" Val=\"1); gSafe=(5\"/>"
              "<Attribute Name=\"Nothing\" Val=\"1\"/>"
              "<Attribute Name=\"Height\" Val=\"-5\"/>"
              "</Attributes>");
    config->LoadConfigFile();
    RunScripts();
    EXPECT_EQ(Global("gSafe"), 1);
    // After XML decoding this value holds a quote, a backslash and a line break, each of which
    // would break a script string if it were not escaped.
    EXPECT_EQ(scripts->Eval("gName", nullptr).ToStdString(), "a\"b\\\nc");
    EXPECT_EQ(config->GetGfxQuality(), 1); // the text's number, clamped
    // The height of -5 is refused, so the default stays.
    EXPECT_EQ(config->GetHeight(), 1080);
    const auto& links = config->GetLinks();
    EXPECT_NE(std::find(links.begin(), links.end(), "os.exit()"), links.end()); // kept, never called
    // A name that is neither a plain name nor a call is dropped from the links altogether.
    EXPECT_EQ(std::find(links.begin(), links.end(), "gSafe=2 --"), links.end());
    EXPECT_TRUE(log.Contains("is no plain name"));
    EXPECT_TRUE(log.Contains("no setting \"Nothing\""));
}

TEST_F(ConfigFilesTest, ATruncatedFileIsKeptAsideAndTheDefaultsStand)
{
    config->SetWidth(1280);
    ASSERT_TRUE(config->SaveConfigFile());
    std::string text = ReadAll(UserFolder() / "config.xml");
    // Half the text ends before the closing tags, so it is no longer well-formed XML.
    text.resize(text.size() / 2);
    WriteUser("config.xml", text);
    // Differs from the 1280 in the file, so 1024 afterwards shows that nothing of the broken file
    // was applied.
    config->SetWidth(1024);
    config->LoadConfigFile();
    EXPECT_EQ(config->GetWidth(), 1024);
    // The broken file is moved, not copied: its bytes stay readable under the .bad name, and a
    // later save cannot overwrite them.
    EXPECT_FALSE(std::filesystem::exists(UserFolder() / "config.xml"));
    EXPECT_EQ(ReadAll(UserFolder() / "config.xml.bad"), text);
    EXPECT_TRUE(log.Contains("cannot be read"));
}

TEST_F(ConfigFilesTest, ASaveIntoAReadOnlyFolderFailsAndKeepsTheOldFile)
{
    // Permission bits do not hold root back, so the save would succeed and the test would prove
    // nothing.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    ASSERT_TRUE(config->SaveConfigFile());
    const std::string before = ReadAll(UserFolder() / "config.xml");
    // The owner may read and enter the folder but create nothing in it.
    ASSERT_EQ(::chmod(UserFolder().c_str(), 0500), 0);
    config->SetWidth(1280);
    // EXPECT and not ASSERT: on a failure the test has to go on to give the folder its write
    // permission back.
    EXPECT_FALSE(config->SaveConfigFile());
    ::chmod(UserFolder().c_str(), 0700);
    EXPECT_EQ(ReadAll(UserFolder() / "config.xml"), before);
    EXPECT_TRUE(log.Contains("config.xml not saved"));
}

TEST_F(ConfigFilesTest, SafeCountsOnlyAsAWholeArgument)
{
    // Both arguments contain "-safe" as part of a longer word, so a plain text search would
    // wrongly find it.
    SetCommandLine("-safest x-safe");
    config->LoadConfigFile();
    EXPECT_TRUE(config->GetFullScreen());
    SetCommandLine("-window -safe");
    config->LoadConfigFile();
    EXPECT_FALSE(config->GetFullScreen());
    // The reduced settings take the place of the defaults, 1920 by 1080 and quality 5.
    EXPECT_EQ(config->GetWidth(), 1024);
    EXPECT_EQ(config->GetHeight(), 768);
    EXPECT_EQ(config->GetGfxQuality(), 2);
}

TEST(ConfigNamesTest, OnlyPlainDottedNamesAreAssignable)
{
    // A name is made of parts joined by single dots, each starting with a letter or underscore,
    // with whole numbers in brackets allowed behind it.
    for (const char* name : {"gVolume", "gSoundManager.Volume[0]", "a.b.c", "_x[1][2]"})
        EXPECT_TRUE(Config::IsAssignableName(name)) << name;
    // Everything that could turn the assignment into other script code is refused: spaces, "=",
    // calls, a variable as index, and "--", which starts a comment in Lua.
    for (const char* name : {"", "1a", "a.", ".a", "a[]", "a[x]", "a b", "a=1", "a()", "a[1", "a..b", "a--"})
        EXPECT_FALSE(Config::IsAssignableName(name)) << name;
}

} // namespace Keystone::Test
