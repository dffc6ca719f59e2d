// The shipped content checked through the game's own readers, on a copy of the shipped data with
// the game started to its menu: every definition loads what it names, every picture loads, every
// sound is a definition's file, the films decode, the camera paths and scripts read, all without
// a warning; every name the definitions, the levels' scenes, the scripts and the GUI's texture
// table use resolves to a file or a definition through the game's file system (whose case
// fallback lets the spellings "gui/flash" and "gui/Flash" meet the folder as shipped). Each
// failure names its file or definition. (The screen file's contract, the terrain files and the
// tools' outputs have their own checks with their tools.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/kernel/Application.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Plugins.h"
#include "engine/render/texture/TextureResources.h"
#include "engine/resources/FileSystem.h"
#include "engine/resources/Loadable.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceManager.h"
#include "engine/resources/XML.h"
#include "engine/script/ScriptManager.h"
#include "engine/kernel/Format.h"
#include "game/app/EntryPoint.h"
#include "game/flow/CameraPath.h"
#include "game/flow/Game.h"
#include "game/frontend/FrontEndLookups.h"
#include "game/frontend/GameGUI.h"
#include "game/frontend/menu/GUIMainMenu.h"
#include "platform/video/AviFile.h"
#include "tests/game/app/demo/DemoGameFixture.h"
#include "tests/support/LogCapture.h"
#include "tools/ttr2/Atlas.h"

namespace Keystone::Test
{
namespace
{

namespace fs = std::filesystem;

constexpr int kContentFrameLimit = 3000; // loading every definition takes a few hundred frames

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The warnings and errors of the log (its warning and error colours), one a line. The software
// GL driver's refusals to map a dynamic buffer (which the device reports and the frame survives)
// say nothing of the content and are left out.
std::string Complaints(const LogCapture& log)
{
    const std::vector<std::string> lines = log.Lines();
    const std::vector<uint32_t> colours = log.Colours();
    std::string text;
    for (std::size_t i = 0; i < lines.size() && i < colours.size(); ++i)
        if ((colours[i] == kColourWarning || colours[i] == kColourError) &&
            lines[i].find("the driver refused to map the buffer") == std::string::npos)
            text += lines[i] + "\n";
    return text;
}

// The resource managers that read a definitions section ("resources/<section>.xml").
std::vector<ResourceManager*> DefinitionManagers()
{
    std::vector<ResourceManager*> managers;
    for (PluginNode* node : Plugins::GetLifecyclePlugins())
        if (auto* manager = dynamic_cast<ResourceManager*>(node);
            manager != nullptr && manager->HasDefinitions())
            managers.push_back(manager);
    return managers;
}

ResourceManager* ManagerByKey(const std::string& key)
{
    for (PluginNode* node : Plugins::GetLifecyclePlugins())
        if (auto* manager = dynamic_cast<ResourceManager*>(node);
            manager != nullptr && key == manager->GetClassName())
            return manager;
    return nullptr;
}

// Every resource reference below an element ("Att" children naming a definition, its instance
// class and the manager that holds it) answers whether that manager knows the name; what does
// not resolve is added as "where: name (manager)".
void CollectUnresolved(IXMLElement* element, const std::string& where, std::vector<std::string>& unresolved,
                       int depth = 0)
{
    if (element == nullptr || depth > ResourceManager::kMaxDefinitionDepth)
        return;
    for (IXMLElement* child = element->FirstChildElement(nullptr); child != nullptr;
         child = child->NextSiblingElement())
    {
        std::string name, managerKey;
        bool nested = false;
        for (IXMLElement* field = child->FirstChildElement(nullptr); field != nullptr;
             field = field->NextSiblingElement())
        {
            nested = true;
            const std::string fieldName = field->GetAttributeString("Name", "");
            if (fieldName == "Name")
                name = field->GetAttributeString("Val", "");
            else if (fieldName == "InstanceManager")
                managerKey = field->GetAttributeString("Val", "");
        }
        if (!managerKey.empty())
        {
            ResourceManager* manager = ManagerByKey(managerKey);
            if (manager == nullptr || manager->FindResource(name.c_str()) == nullptr)
                unresolved.push_back(where + ": " + name + " (" + managerKey + ")");
        }
        if (nested)
            CollectUnresolved(child, where, unresolved, depth + 1);
    }
}

// The message of the game's Lua compiling the text as a chunk named `where`; empty when it compiles.
std::string CompileError(const std::string& text, const std::string& where)
{
    const std::string bracket = "=====";
    if (text.find("]" + bracket + "]") != std::string::npos)
        return "holds the test's closing bracket";
    const std::string compile = "(function() local f, e = (loadstring or load)([" + bracket + "[" + text +
                                "]" + bracket + "], '" + where + "') return e or '' end)()";
    return ScriptManager::Get()->Eval(compile.c_str(), nullptr).ToStdString();
}

class ContentCheck : public DemoGameFixture
{
protected:
    ContentCheck() : DemoGameFixture(kContentFrameLimit) {}

    // The game up to its menu, its definitions read and its level list known.
    void StartToMenu(EngineState& state)
    {
        state = StartGame();
        ASSERT_NE(state.application, nullptr);
        state.application->SetFrameCapEnabled(false);
        Game* game = Game::Get();
        ASSERT_NE(game, nullptr);
        ASSERT_TRUE(RunUntil(state, [&] { return !game->GetMapList().empty(); }));
    }

    fs::path Base() const { return folder.Path() / "base"; }
};

// Every definition of every section loads (its file read through its reader: pictures, sounds,
// skinned models, meshes, shaders, scripts) and names files the file system finds; every
// reference between definitions resolves; and not one warning or error is written meanwhile.
TEST_F(ContentCheck, EveryDefinitionLoadsWhatItNamesWithoutAWarning)
{
    LogCapture log;
    EngineState state;
    ASSERT_NO_FATAL_FAILURE(StartToMenu(state));
    FileSystem* files = FileSystem::Get();
    ASSERT_NE(files, nullptr);

    std::vector<Resource*> loading;
    std::vector<std::string> missingFiles;
    const std::vector<ResourceManager*> managers = DefinitionManagers();
    ASSERT_FALSE(managers.empty());
    for (ResourceManager* manager : managers)
    {
        for (std::size_t i = 0; i < manager->GetResourceCount(); ++i)
        {
            Resource* resource = manager->GetResourceAt(i);
            if (resource == nullptr)
                continue;
            for (const char* attribute : {"FileName", "File", "Lod1File", "Lod2File", "Lod3File"})
            {
                if (Scriptable::FindAttribute(resource, attribute) == nullptr)
                    continue;
                std::string file = resource->Get(attribute).ToStdString();
                // A shader names its source without folder and extension.
                if (!file.empty() && std::string(manager->GetSectionName()) == "Shader")
                    file = "shaders/" + file + ".cgfx";
                if (!file.empty() && !files->Exists(file.c_str()))
                    missingFiles.push_back(std::string(manager->GetSectionName()) + " " +
                                           resource->GetName().ToStdString() + ": " + attribute + " " + file);
            }
            resource->RequestLoad();
            loading.push_back(resource);
        }
    }
    EXPECT_TRUE(missingFiles.empty()) << [&]
    {
        std::string text;
        for (const std::string& line : missingFiles)
            text += line + "\n";
        return text;
    }();

    // Every definition settles loaded.
    const bool settled = RunUntil(
        state, [&]
        { return std::all_of(loading.begin(), loading.end(), [](Resource* r) { return r->IsLoaded(); }); });
    if (!settled)
        for (Resource* resource : loading)
            EXPECT_TRUE(resource->IsLoaded()) << resource->GetName().c_str() << " never loaded";

    // The references the definitions hold, read again from their files.
    IXML* xml = IXML::Get();
    ASSERT_NE(xml, nullptr);
    std::vector<std::string> unresolved;
    for (ResourceManager* manager : managers)
    {
        const std::string section = std::string("resources/") + manager->GetSectionName() + ".xml";
        if (!files->Exists(section.c_str()))
            continue;
        ITiXMLDoc* document = xml->OpenDocument(section);
        EXPECT_NE(document, nullptr) << section;
        if (document == nullptr)
            continue;
        CollectUnresolved(document, section, unresolved);
        xml->CloseDocument(document);
    }
    for (const std::string& reference : unresolved)
        ADD_FAILURE() << "unresolved reference " << reference;

    Quit(state);
    EXPECT_EQ(Complaints(log), "");
}

// The GUI's texture table: each file is found through the file system (its spellings of
// "gui/flash" included) and loads as the GUI's texture.
TEST_F(ContentCheck, TheGUIsTexturesAreFoundAndLoad)
{
    LogCapture log;
    EngineState state;
    ASSERT_NO_FATAL_FAILURE(StartToMenu(state));
    FileSystem* files = FileSystem::Get();
    GameGUI* gui = Game::Get()->GetGUI();
    ASSERT_NE(gui, nullptr);
    std::vector<TextureResourceBase*> textures;
    for (int32_t i = 0; i < GameGUI::kTextureCount; ++i)
    {
        const char* file = GameGUI::kTextureFiles[i];
        EXPECT_TRUE(files->Exists(file)) << file;
        TextureResourceBase* texture = gui->GetTexture(i);
        EXPECT_NE(texture, nullptr) << file;
        if (texture == nullptr)
            continue;
        // The GUI asked for its textures as it started; one idle since is asked again.
        if (texture->GetLoadingState() == ILoadable::LS_NONE)
            texture->RequestLoad();
        textures.push_back(texture);
    }
    EXPECT_TRUE(RunUntil(state,
                         [&]
                         {
                             return std::all_of(textures.begin(), textures.end(),
                                                [](TextureResourceBase* t) { return t->IsLoaded(); });
                         }));
    for (TextureResourceBase* texture : textures)
        EXPECT_TRUE(texture->IsLoaded()) << texture->GetName().c_str();

    // The two spellings of the front end's folder reach the one shipped folder.
    for (const char* name : {"gui/flash/mainmenu.ttr2", "gui/Flash/MainMenu.ttr2", "gui/Flash/Player_Win.tga",
                             "GUI/Flash/mainmenu.png"})
        EXPECT_TRUE(files->Exists(name)) << name;

    Quit(state);
    EXPECT_EQ(Complaints(log), "");
}

// Every picture of the base folder loads as a texture, and every sound is the file of a "Sound"
// definition (which the first case loads), whether or not anything else names it yet.
TEST_F(ContentCheck, EveryPictureLoadsAndEverySoundIsADefinitionsFile)
{
    LogCapture log;
    EngineState state;
    ASSERT_NO_FATAL_FAILURE(StartToMenu(state));
    std::set<std::string> soundFiles;
    if (ResourceManager* sounds = ManagerByKey("SoundManager"))
        for (std::size_t i = 0; i < sounds->GetResourceCount(); ++i)
            if (Resource* sound = sounds->GetResourceAt(i))
                soundFiles.insert(sound->Get("FileName").ToStdString());
    EXPECT_FALSE(soundFiles.empty());
    std::vector<std::pair<std::string, TextureResourceBase*>> pictures;
    int soundCount = 0;
    for (const auto& entry : fs::recursive_directory_iterator(Base()))
    {
        if (!entry.is_regular_file())
            continue;
        const std::string extension = entry.path().extension().string();
        const std::string name = fs::relative(entry.path(), Base()).generic_string();
        if (extension == ".png" || extension == ".tga")
        {
            TextureResourceBase* texture = GetGUITexture(name.c_str());
            EXPECT_NE(texture, nullptr) << name;
            if (texture != nullptr)
                pictures.emplace_back(name, texture);
        }
        else if (extension == ".ogg")
        {
            ++soundCount;
            EXPECT_EQ(soundFiles.count(name), 1u) << name << " is no definition's file";
        }
    }
    EXPECT_GT(soundCount, 0);
    EXPECT_TRUE(RunUntil(state,
                         [&]
                         {
                             return std::all_of(pictures.begin(), pictures.end(),
                                                [](const auto& p) { return p.second->IsLoaded(); });
                         }));
    for (const auto& [name, texture] : pictures)
        EXPECT_TRUE(texture->IsLoaded()) << name;
    Quit(state);
    EXPECT_EQ(Complaints(log), "");
}

// The films decode frame by frame and the camera paths read through the game's file system.
TEST_F(ContentCheck, TheFilmsAndCameraPathsRead)
{
    LogCapture log;
    EngineState state;
    ASSERT_NO_FATAL_FAILURE(StartToMenu(state));
    int films = 0;
    int paths = 0;
    for (const auto& entry : fs::recursive_directory_iterator(Base()))
    {
        if (!entry.is_regular_file())
            continue;
        const std::string extension = entry.path().extension().string();
        const std::string name = fs::relative(entry.path(), Base()).generic_string();
        if (extension == ".avi")
        {
            ++films;
            const std::string bytes = ReadText(entry.path());
            Platform::Video::AviFile avi;
            EXPECT_TRUE(avi.Open(std::vector<std::uint8_t>(bytes.begin(), bytes.end()))) << name;
            EXPECT_GT(avi.GetFrameCount(), 0u) << name;
            std::vector<std::uint8_t> image(std::size_t(std::max(avi.GetWidth(), 0)) *
                                            std::size_t(std::max(avi.GetHeight(), 0)) * 4);
            for (std::uint32_t frame = 0; frame < avi.GetFrameCount(); ++frame)
                if (!avi.DecodeFrame(frame, image.data()))
                {
                    ADD_FAILURE() << name << ": frame " << frame << " does not decode";
                    break;
                }
        }
        else if (extension == ".cam")
        {
            ++paths;
            CameraPath path;
            EXPECT_TRUE(LoadCameraPathFile(path, name.c_str())) << name;
            EXPECT_GT(path.duration, 0.0f) << name;
        }
    }
    EXPECT_GT(films, 0);
    EXPECT_GT(paths, 0);
    Quit(state);
    EXPECT_EQ(Complaints(log), "");
}

// The levels' scenes: each object's class is one the game knows, and every definition an object
// names is one its manager holds.
TEST_F(ContentCheck, TheScenesNameKnownClassesAndDefinitions)
{
    LogCapture log;
    EngineState state;
    ASSERT_NO_FATAL_FAILURE(StartToMenu(state));
    IXML* xml = IXML::Get();
    ASSERT_NE(xml, nullptr);
    int scenes = 0;
    std::vector<std::string> problems;
    for (const auto& entry : fs::directory_iterator(Base() / "scenes"))
    {
        if (entry.path().extension() != ".scene")
            continue;
        ++scenes;
        const std::string name = "scenes/" + entry.path().filename().string();
        ITiXMLDoc* document = xml->OpenDocument(name);
        EXPECT_NE(document, nullptr) << name;
        if (document == nullptr)
            continue;
        for (IXMLElement* object = document->FirstChildElement(nullptr); object != nullptr;
             object = object->NextSiblingElement())
        {
            std::string objectName, key;
            if (FindObjectPrototype(object, objectName, key) == nullptr)
                problems.push_back(name + ": " + objectName + " of an unknown class " + key);
        }
        CollectUnresolved(document, name, problems);
        xml->CloseDocument(document);
    }
    EXPECT_GE(scenes, 2);
    for (const std::string& problem : problems)
        ADD_FAILURE() << problem;
    Quit(state);
    EXPECT_EQ(Complaints(log), "");
}

// The scripts compile, and their names: the definitions they fetch from a manager ("gWeaponManager['AK47']"),
// the files they name by path ("audio/....ogg") and the models the creature table names.
TEST_F(ContentCheck, TheScriptsNameDefinitionsAndFilesThatExist)
{
    LogCapture log;
    EngineState state;
    ASSERT_NO_FATAL_FAILURE(StartToMenu(state));
    FileSystem* files = FileSystem::Get();
    const std::regex fetched(R"(g(\w+Manager)\[\s*'([^']+)'\s*\])");
    const std::regex path(R"('((?:audio|gui|models|textures|scenes|scripts|minimaps)/[^']+\.\w+)')");
    const std::regex model(R"(model\s*=\s*'([^']+)')");
    // The compile check tells a broken chunk.
    EXPECT_NE(CompileError("x = = 1", "broken"), "");
    int scripts = 0;
    std::vector<std::string> problems;
    for (const auto& entry : fs::recursive_directory_iterator(Base()))
    {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".lua" && extension != ".script"))
            continue;
        ++scripts;
        const std::string where = fs::relative(entry.path(), Base()).generic_string();
        const std::string text = ReadText(entry.path());
        // The file compiles in the game's own Lua (compiled only: running it is the game's part).
        const std::string compileError = CompileError(text, where);
        if (!compileError.empty())
            problems.push_back(where + ": " + compileError);
        for (std::sregex_iterator m(text.begin(), text.end(), fetched), end; m != end; ++m)
        {
            ResourceManager* manager = ManagerByKey((*m)[1].str());
            if (manager == nullptr || manager->FindResource((*m)[2].str().c_str()) == nullptr)
                problems.push_back(where + ": " + (*m)[0].str());
        }
        for (std::sregex_iterator m(text.begin(), text.end(), path), end; m != end; ++m)
            if (!files->Exists((*m)[1].str().c_str()))
                problems.push_back(where + ": no file " + (*m)[1].str());
        ResourceManager* models = ManagerByKey("SkinModelManager");
        ASSERT_NE(models, nullptr);
        for (std::sregex_iterator m(text.begin(), text.end(), model), end; m != end; ++m)
            if (models->FindResource((*m)[1].str().c_str()) == nullptr)
                problems.push_back(where + ": no model " + (*m)[1].str());
    }
    EXPECT_GE(scripts, 5);
    for (const std::string& problem : problems)
        ADD_FAILURE() << problem;

    // Every playable character wears the model of its lobby preview (its own colour) and starts
    // with the weapon its lobby description names (the description is checked below, against
    // the weapon the character is given).
    const struct
    {
        int type;
        const char* weapon;
    } heroes[] = {{96, "AK47"},         {97, "Itaka"},        {98, "Desert_Eagle"},
                  {99, "Desert_Eagle"}, {100, "AK47"},        {101, "Itaka"},
                  {102, "Desert_Eagle"}, {103, "Desert_Eagle"}, {104, "Desert_Eagle"}};
    ScriptManager* lua = ScriptManager::Get();
    auto field = [&](int type, const char* name)
    { return lua->Eval(Format("(DemoCreatures[%i] or {}).%s or ''", type, name), nullptr).ToStdString(); };
    ResourceManager* weapons = ManagerByKey("WeaponManager");
    EXPECT_NE(weapons, nullptr);
    for (const auto& hero : heroes)
    {
        EXPECT_EQ(field(hero.type, "model"), GameGUI::kPreviewModels[hero.type - 96]) << hero.type;
        EXPECT_EQ(field(hero.type, "weapon"), hero.weapon) << hero.type;
        EXPECT_TRUE(weapons != nullptr && weapons->FindResource(hero.weapon) != nullptr) << hero.weapon;
        // Another weapon than the pistol comes with the pistol for the wheel's first slot.
        EXPECT_EQ(field(hero.type, "sidearm"), std::string(hero.weapon) == "Desert_Eagle" ? "" : "Desert_Eagle")
            << hero.type;
    }

    // The lobby's description of each character (English) names the weapon the character is
    // given, by the name the game shows for it, and no player's weapon it is not given.
    auto lower = [](std::string text)
    {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        return text;
    };
    auto shownName = [&](const std::string& weapon) -> std::string
    {
        Resource* found = weapons != nullptr ? weapons->FindResource(weapon.c_str()) : nullptr;
        return found != nullptr ? lower(Scriptable::GetAttribute(found, "DisplayName", 0).ToStdString()) : "";
    };
    std::set<std::string> playersWeapons;
    for (const auto& hero : heroes)
        for (const char* name : {"weapon", "sidearm", "grenade"})
            if (const std::string weapon = field(hero.type, name); !weapon.empty())
                playersWeapons.insert(weapon);
    for (int type = 96; type <= 104; ++type)
    {
        const std::string text =
            lower(lua->Eval(Format("(CharacterDesc or {})[%i] or ''", type), nullptr).ToStdString());
        const std::string weapon = field(type, "weapon");
        ASSERT_FALSE(text.empty()) << type << " has no description";
        ASSERT_FALSE(shownName(weapon).empty()) << weapon << " has no name to show";
        EXPECT_NE(text.find(shownName(weapon)), std::string::npos)
            << type << "'s description \"" << text << "\" does not name its " << shownName(weapon);
        for (const std::string& other : playersWeapons)
            if (other != weapon && other != field(type, "sidearm") && other != field(type, "grenade"))
                EXPECT_EQ(text.find(shownName(other)), std::string::npos)
                    << type << "'s description \"" << text << "\" names the " << shownName(other)
                    << " it is not given";
    }

    // Each character's slot icon on the lobby's sheet is drawn in its model's colour: the icon's
    // commonest colour (its head and shoulders, past the dark round backdrop) within a tenth of
    // full scale of the model's diffuse colour in every channel.
    ResourceManager* skinModels = ManagerByKey("SkinModelManager");
    ASSERT_NE(skinModels, nullptr);
    Ttr2::Picture sheet;
    std::string error;
    ASSERT_TRUE(Ttr2::ReadPng((Base() / GUIMainMenu::kCharacterSheet).string(), sheet, error)) << error;
    for (int type = 96; type <= 104; ++type)
    {
        Resource* model = skinModels->FindResource(GameGUI::kPreviewModels[type - 96]);
        ASSERT_NE(model, nullptr) << type;
        auto* material =
            dynamic_cast<ResourceInstance*>(Scriptable::GetAttribute(model, "Material", 0).AsObject());
        ASSERT_TRUE(material != nullptr && material->GetMaster() != nullptr) << type << " has no material";
        const SValue diffuse = Scriptable::GetAttribute(material->GetMaster(), "Diffuse", 0);
        const Vector4 cell = GUIMainMenu::CharacterIconCell(type);
        const auto x0 = uint32_t(cell.x * float(sheet.width)), y0 = uint32_t(cell.y * float(sheet.height));
        const auto x1 = uint32_t(cell.z * float(sheet.width)), y1 = uint32_t(cell.w * float(sheet.height));
        std::map<uint32_t, int> counts;
        for (uint32_t y = y0; y < y1 && y < sheet.height; ++y)
            for (uint32_t x = x0; x < x1 && x < sheet.width; ++x)
            {
                const uint8_t* p = sheet.rgba.data() + (std::size_t(y) * sheet.width + x) * 4;
                const uint32_t rgb = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
                if (p[3] == 255 && rgb != 0x18202Cu) // the backdrop
                    ++counts[rgb];
            }
        ASSERT_FALSE(counts.empty()) << type << " has no icon";
        const uint32_t commonest =
            std::max_element(counts.begin(), counts.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; })
                ->first;
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(int(commonest >> (16 - 8 * c) & 0xFFu), diffuse.AsFloats()[c] * 255.0f, 25.5f)
                << type << " (" << GameGUI::kPreviewModels[type - 96] << "): the icon's channel " << c
                << " against its model's diffuse colour";
    }
    Quit(state);
    EXPECT_EQ(Complaints(log), "");
}

} // namespace
} // namespace Keystone::Test
