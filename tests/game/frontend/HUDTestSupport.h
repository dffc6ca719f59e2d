// The game in play on fixed 1/60 s frames for the HUD's panels: the level's map joined (the
// current map), the API-free renderer with its immediate renderer, pickups and pickup boxes,
// objectives with their system, the survival system's class, and helpers that put characters in
// the player slots and objectives in play.
#pragma once

#include <string>

#include "engine/render/ImmediateRenderer.h"
#include "engine/render/Renderer.h"
#include "game/actors/Player.h"
#include "game/flow/Objective.h"
#include "game/flow/ObjectiveSystem.h"
#include "game/flow/SurvivalSystem.h"
#include "game/map/Map.h"
#include "game/map/PickupsBox.h"
#include "tests/game/flow/LevelTestSupport.h"

namespace Keystone::Test
{

class HUDGameFixture : public LevelFixture
{
protected:
    void CreateMorePlugins() override
    {
        LevelFixture::CreateMorePlugins();
        renderer = CreatePlugin<Renderer>(root);
        CreatePlugin<PickupsBox>(root);
        CreatePlugin<Player>(root);
        CreatePlugin<Objective>(root);
        objectives = CreatePlugin<ObjectiveSystem>(root);
        CreatePlugin<SurvivalSystem>(root);
    }

    void SetUp() override
    {
        Map::SetNavGridHooks({&LoadNoNav, &NoNavStep, &NoNavStep});
        LevelFixture::SetUp();
        game->SetGameMode(Game::GM_COOPERATIVE);
        renderer->SetAppliedWindowState(1000, 500, 0, false);
    }

    void TearDown() override
    {
        game->SetGameCamera(nullptr);
        LevelFixture::TearDown();
        Map::SetNavGridHooks(Map::DefaultNavGridHooks());
    }

    // The level's map, joined: the game's current map.
    Map* JoinMap()
    {
        auto* map = Make<Map>("Map", "Map");
        scene->AddObject(map);
        Frame();
        return map;
    }

    // A player character of the id in the slot at the place, on the team.
    Character* AddPlayerOf(int32_t slot, int32_t characterId, const Vector3& pos, int32_t team = 1)
    {
        Character* c = JoinCreature("Character", ("Player" + std::to_string(slot)).c_str(), characterId,
                                    1000 + slot, pos, 1);
        PlayerSlot& s = game->GetPlayerSlot(slot);
        s.character = c;
        s.characterType = characterId;
        s.team = team;
        game->CountPlayers();
        return c;
    }

    // A pickup of the item type at the place, enabled or not.
    PickupeableActor* AddPickup(const char* name, int32_t itemType, const Vector3& pos, bool enabled = true)
    {
        auto* pickup = Make<PickupeableActor>("PickupeableActor", name);
        pickup->Set("ItemType", SValue::FromInt(itemType));
        pickup->Set("Pos", SValue::FromVector3(pos));
        scene->AddObject(pickup);
        Frame();
        pickup->Set("Enabled", SValue::FromBool(enabled));
        return pickup;
    }

    // An objective of the type in play at once, after those added before; link sets its targets
    // before it joins (an objective without targets may end at its first frame).
    template <class Link = void (*)(Objective*)>
    Objective* AddRunningObjective(const char* name, int32_t type, int32_t id, Link link = [](Objective*) {})
    {
        auto* objective = Make<Objective>("Objective", name);
        link(objective);
        objective->Set("ObjectiveType", SValue::FromInt(type));
        objective->Set("Order", SValue::FromInt(++objectiveOrder));
        objective->Set("Primary", SValue::FromBool(true));
        objective->Set("NetworkID", SValue::FromInt(id));
        scene->AddObject(objective);
        Frame();
        objectives->SelectObjectives();
        objectives->ActivateObjective(objective, true);
        return objective;
    }

    static bool LoadNoNav(const char*) { return false; }
    static void NoNavStep() {}

    Renderer* renderer = nullptr;
    ObjectiveSystem* objectives = nullptr;
    int32_t objectiveOrder = 0;
};

} // namespace Keystone::Test
