/*
 * Answers front-end questions from the engine's and game's managers: textures by name, texts by
 * evaluating script expressions, progress from a statistic and playable maps from the map list.
 * The text getters share the evaluation but differ in what a missing entry becomes: empty text,
 * the marked key or a space. Managers reached through a pointer may be absent, and each function
 * then returns its fallback or does nothing.
 */
#include "game/frontend/FrontEndLookups.h"

#include "engine/kernel/Format.h"
#include "engine/render/texture/TextureResources.h"
#include "engine/script/ScriptManager.h"
#include "game/flow/AchievementsManager.h"
#include "game/flow/Config.h"
#include "game/flow/Game.h"
#include "game/flow/LuaLiteral.h"

using namespace Keystone;

namespace
{

// The order here is the order of the cycle. The length 10 is repeated in CyclePosition and in both
// step functions, so they must change together.
constexpr int32_t kCharacterCycle[10] = {96, 97, 98, 99, 100, 101, 102, 103, 104, 105};

// The value of a script expression in its text form; empty for a missing entry (or no scripts).
std::string ScriptTextOf(const std::string& expression)
{
    ScriptManager* scripts = ScriptManager::Get();
    if (scripts == nullptr)
        return std::string();
    const SValue value = scripts->Eval(expression.c_str(), nullptr);
    // Only a missing value becomes empty text; a number, for instance, goes on to its text form.
    if (value.GetType() == VT_VOID || value.GetType() == VT_NONE)
        return std::string();
    return value.ToStdString();
}

std::string TableEntryText(const char* table, int32_t index)
{
    // The table may not exist yet (no localisation script ran): an empty text, not an error.
    return ScriptTextOf(Format("%s and %s[%i]", table, table, index));
}

int32_t CyclePosition(int32_t id)
{
    for (int32_t i = 0; i < 10; ++i)
        if (kCharacterCycle[i] == id)
            return i;
    return 0;
}

} // namespace

TextureResourceBase* GetGUITexture(const char* name)
{
    TextureManager* textures = TextureManager::Get();
    if (textures == nullptr || name == nullptr)
        return nullptr;
    const String key = Format("_gui/%s", name);
    // An existing resource is looked for first, so that one name shares one texture.
    auto* texture = dynamic_cast<TextureResourceBase*>(textures->FindResource(key.c_str()));
    if (texture == nullptr)
        texture = dynamic_cast<TextureResourceBase*>(textures->CreateResource("Texture", key.c_str()));
    if (texture == nullptr)
        return nullptr;
    // The settings below are applied to a found texture as well as a new one, and a found one that
    // has begun loading is asked to reload. Callers that draw every frame should therefore keep
    // the returned pointer.
    texture->SetKeepLoaded(false);
    texture->Set("FileName", SValue::FromString(name));
    texture->SetStoreable(true);
    texture->Set("IgnoreQuality", SValue::FromBool(true));
    texture->Set("InGameTextureSize", SValue::FromInt(0));
    texture->Set("AllowCompression", SValue::FromInt(1));
    texture->Set("Filtering", SValue::FromInt(1));
    texture->Set("DisableMipmaps", SValue::FromBool(true));
    texture->Set("Addressing", SValue::FromInt(1));
    if (texture->GetLoadingState() == ILoadable::LS_NONE)
        texture->RequestLoad();
    else
        texture->RequestReload();
    // Asks for a plain load if the request above left the texture in LS_NONE.
    if (texture->GetLoadingState() == ILoadable::LS_NONE)
        texture->RequestLoad();
    texture->SetIdleTime(0.0f);
    texture->SetKeepLoaded(true);
    return texture;
}

std::string GetMenuText(const char* key)
{
    if (key == nullptr)
        return std::string();
    ScriptManager* scripts = ScriptManager::Get();
    // Unlike GetBillboardText, this marks the key even when there are no scripts at all.
    if (scripts == nullptr)
        return std::string(key) + "(NO LOCALIZADO)";
    // The leading "MenuTexts and" makes a missing table yield no value instead of an indexing
    // error.
    const std::string expression = "MenuTexts and MenuTexts[" + LuaLiteral(key) + "]";
    const SValue value = scripts->Eval(expression.c_str(), nullptr);
    if (value.GetType() == VT_VOID || value.GetType() == VT_NONE)
        return std::string(key) + "(NO LOCALIZADO)";
    return value.ToStdString();
}

std::string GetMenuTextOrSpace(const std::string& key)
{
    ScriptManager* scripts = ScriptManager::Get();
    if (scripts == nullptr)
        return " ";
    const std::string expression = "MenuTexts and MenuTexts[" + LuaLiteral(key) + "]";
    const SValue value = scripts->Eval(expression.c_str(), nullptr);
    // Stricter than GetMenuText: an entry that is a number also gives the space.
    return value.GetType() == VT_STRING ? value.ToStdString() : std::string(" ");
}

std::string GetMapTitle(int32_t mapIndex)
{
    // Each map takes three consecutive entries, counted from 1: map 2 has its title at 7, its
    // short text at 8 and its loading text at 9.
    return TableEntryText("MapTexts", 3 * mapIndex + 1);
}

std::string GetMapText(int32_t mapIndex)
{
    return TableEntryText("MapTexts", 3 * mapIndex + 2);
}

std::string GetMapLoadingText(int32_t mapIndex)
{
    return TableEntryText("MapTexts", 3 * mapIndex + 3);
}

std::string GetCharacterName(int32_t characterId)
{
    return TableEntryText("CharacterName", characterId);
}

std::string GetCharacterDesc(int32_t characterId)
{
    return TableEntryText("CharacterDesc", characterId);
}

int32_t NextPlayerCharacter(int32_t current)
{
    return kCharacterCycle[(CyclePosition(current) + 1) % 10];
}

int32_t PreviousPlayerCharacter(int32_t current)
{
    // Nine steps forward in a ring of ten are one step back: from 96, position 0 becomes 9, which
    // is 105.
    return kCharacterCycle[(CyclePosition(current) + 9) % 10];
}

bool IsCampaignMissionComplete(int32_t missionIndex)
{
    AchievementsManager& achievements = AchievementsManager::Get();
    if (!achievements.HasStat("Stat/Progress/Campaign"))
        return false;
    const auto bits = static_cast<uint32_t>(achievements.GetStat("Stat/Progress/Campaign"));
    // The remainder of a negative number is negative in C++, so 32 is added and the remainder
    // taken again: mission 33 uses bit 1 and mission -1 uses bit 31.
    const auto bit = static_cast<uint32_t>(((missionIndex % 32) + 32) % 32);
    return (bits >> bit & 1u) != 0;
}

void SetConfigAntiAliasing(int32_t value)
{
    if (Config* config = Config::Get())
        config->Set("AntiAliasing", SValue::FromInt(value));
}

void SetConfigLanguage(int32_t value)
{
    if (Config* config = Config::Get())
        config->Set("Language", SValue::FromEnum(value));
}

std::vector<uint32_t> GetCurrentModeMaps()
{
    std::vector<uint32_t> maps;
    const Game* game = Game::Get();
    if (game == nullptr)
        return maps;
    const int32_t mode = game->GetGameMode();
    // The mode serves as a shift count below, and a negative or too large count would be
    // undefined.
    if (mode < 0 || mode >= 32)
        return maps;
    const std::vector<MapListEntry>& list = game->GetMapList();
    // With mode 2, a mask of 5 (binary 101) includes the map and a mask of 3 does not.
    for (std::size_t i = 0; i < list.size(); ++i)
        if ((list[i].modeMask >> mode & 1u) != 0)
            maps.push_back(static_cast<uint32_t>(i));
    return maps;
}
