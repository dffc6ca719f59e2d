// This machine as the host of a running mission, for the tests of what its clients send: the
// players' characters in their slots, each slot its owner's, and every player of the table in the
// mission and loaded.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "game/actors/Character.h"
#include "game/flow/Game.h"
#include "game/net/NetworkManager.h"

namespace Keystone::Test
{

// Players run the creature-values script as they join; the score tables stay empty.
constexpr const char* kScorelessPlayersScript =
    "function SetCreatureValues(i) end\n"
    "EnemyScoreTable = setmetatable({}, { __index = function() return 0 end })\n"
    "FinalBlowPointsFactor = 0\n";

struct HostedSlot
{
    int32_t index = 0;
    Character* character = nullptr;
    uint64_t owner = 0;
};

inline void HostMission(Game& game, NetworkManager& network, uint64_t host,
                        std::initializer_list<HostedSlot> slots, std::initializer_list<uint64_t> players)
{
    for (const HostedSlot& s : slots)
    {
        PlayerSlot& slot = game.GetPlayerSlot(s.index);
        slot.character = s.character;
        slot.characterType = s.character->GetCreatureType();
        slot.ownerId = s.owner;
    }
    network.SetLocalUserID(host);
    network.SetSession(true, true);
    network.SetInGame(true);
    for (const uint64_t id : players)
    {
        NetworkManager::TableBoardEntry entry;
        entry.steamID = id;
        entry.name = "P" + std::to_string(id);
        entry.state = 4;
        entry.inMission = true;
        ASSERT_TRUE(network.AddPlayer(entry));
    }
}

} // namespace Keystone::Test
