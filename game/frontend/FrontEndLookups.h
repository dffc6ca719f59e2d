// The front end's lookups: the engine texture of a GUI image file, the localised texts of the
// localisation scripts (menu texts, map titles and texts, character names and descriptions), the
// character cycle of the character choice, the campaign progress and the two option setters the
// options pages use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Keystone
{
class TextureResourceBase;
} // namespace Keystone

// The engine texture "_gui/<name>" of a GUI image file, made and kept loaded on first use; null
// when the texture manager cannot make one.
Keystone::TextureResourceBase* GetGUITexture(const char* name);
// MenuTexts[key] of the localisation scripts as text; the key followed by "(NO LOCALIZADO)" when
// the entry is missing.
std::string GetMenuText(const char* key);
// MenuTexts[key] when it is text, else a single space. The key goes into the lookup as a quoted
// literal: whatever it holds (a lobby host wrote it), it is never run.
std::string GetMenuTextOrSpace(const std::string& key);
// "MapTexts" holds three entries per map from 1: title, short text, long (loading) text. A
// missing entry gives empty text; any other value its text form.
std::string GetMapTitle(int32_t mapIndex);
std::string GetMapText(int32_t mapIndex);
std::string GetMapLoadingText(int32_t mapIndex);
// CharacterName[id] and CharacterDesc[id], the same way.
std::string GetCharacterName(int32_t characterId);
std::string GetCharacterDesc(int32_t characterId);
// The character choice's cycle 96..104 then 105 (random); an id outside it counts as 96.
int32_t NextPlayerCharacter(int32_t current);
int32_t PreviousPlayerCharacter(int32_t current);
// Bit (mission index modulo 32) of the statistic "Stat/Progress/Campaign".
bool IsCampaignMissionComplete(int32_t missionIndex);
// The configuration's "AntiAliasing" and "Language" through their setters.
void SetConfigAntiAliasing(int32_t value);
void SetConfigLanguage(int32_t value);
// The map-list indices the game's current mode may play, in list order.
std::vector<uint32_t> GetCurrentModeMaps();
