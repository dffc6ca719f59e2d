// The fixture of the state-action tests: the action fixture with players, the game scripts'
// effect and drop functions recording their calls in Lua tables, the statistics reset, a seeded
// generator, and a step of one character's actions at the fixed frame time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/kernel/Random.h"
#include "engine/scene/Camera.h"
#include "game/actors/Player.h"
#include "game/flow/AchievementsManager.h"
#include "game/flow/CameraPath.h"
#include "tests/game/combat/actions/ActionsTestSupport.h"
#include "tests/support/LogCapture.h"

namespace Keystone::Test
{

// A character that counts how often it is handed over after its death.
class DyingCharacter : public Character
{
    KS_PLUGIN_CLASS(DyingCharacter, "DyingCharacter")
    KS_PROTOTYPE(DyingCharacter)

public:
    void OnDie() override
    {
        ++deaths;
        Character::OnDie();
    }
    int deaths = 0;
};

class StateActionsFixture : public ActionsFixture
{
protected:
    static constexpr float kDt = 1.0f / 60.0f;

    void CreateMorePlugins() override
    {
        ActionsFixture::CreateMorePlugins();
        CreatePlugin<Player>(root);
        CreatePlugin<DyingCharacter>(root);
        CreatePlugin<Camera>(sceneManager);
    }
    void SetUp() override
    {
        ActionsFixture::SetUp();
        SeedRandom(7);
        AchievementsManager::Get().Reset();
        scripts->RunNow("calls = {}\n"
                        "function LaunchActionFX(t, b, k, d) calls[#calls + 1] = 'L' .. t .. ':' .. k end\n"
                        "function StopActionFX(t, k, f) calls[#calls + 1] = 'S' .. t .. ':' .. k end\n"
                        "function HasActionFX() return false end\n"
                        "drops = 0\n"
                        "function Drop(mode, flag) drops = drops + 1 end\n",
                        nullptr);
    }
    void TearDown() override
    {
        game->SetGameCamera(nullptr);
        for (PluginNode* object : others)
            object->Delete();
        others.clear();
        ActionsFixture::TearDown();
    }

    // Frames of the character's actions at 1/60 s (a selection each frame, as for players).
    // Frames of the actions; camera paths step on the game clock, which moves with them.
    static void Step(Character* c, int frames)
    {
        for (int i = 0; i < frames; ++i)
        {
            if (Game* g = Game::Get())
                g->SetGameClock(g->GetGameClock() + static_cast<uint64_t>(double(kDt) * 1e6));
            c->GetActions().Update(kDt, true);
        }
    }
    int Drops() { return scripts->Eval("drops", nullptr).ToInt(); }
    // Whether the scripts were called with that effect record ("L<type>:<key>" launched,
    // "S<type>:<key>" stopped).
    bool Called(const std::string& record)
    {
        const std::string text = "(function() for _, c in ipairs(calls) do if c == '" + record +
                                 "' then return true end end return false end)()";
        return scripts->Eval(text.c_str(), nullptr).ToBool();
    }
    // A player character with an id, registered with the map, bound to its actions.
    Player* MakePlayer(int32_t creatureType, int32_t networkID, const char* name = "Hero")
    {
        auto* p = Make<Player>("Player", name);
        p->Set("CreatureType", SValue::FromInt(creatureType));
        p->Set("Model", SValue::FromObject(crate));
        p->Set("NetworkID", SValue::FromInt(networkID));
        Map::RegisterGameActor(p);
        p->GetActions().SetOwner(p);
        made.push_back(p);
        return p;
    }
    DyingCharacter* MakeDying(int32_t creatureType, int32_t networkID, const char* name = "Dying")
    {
        auto* c = Make<DyingCharacter>("DyingCharacter", name);
        c->Set("CreatureType", SValue::FromInt(creatureType));
        c->Set("Model", SValue::FromObject(crate));
        c->Set("NetworkID", SValue::FromInt(networkID));
        Map::RegisterGameActor(c);
        c->GetActions().SetOwner(c);
        made.push_back(c);
        return c;
    }
    // A game camera that takes character camera paths.
    void UseGameCamera()
    {
        gameCamera = Make<Camera>("Camera", "GameCam");
        others.push_back(gameCamera);
        game->SetGameCamera(gameCamera);
    }
    // A camera path of the kind for the creature type, lasting the seconds, with one event.
    CameraPath* AddPath(int32_t kind, int32_t creatureType, float seconds, const char* eventText = nullptr)
    {
        auto path = std::make_shared<CameraPath>();
        path->duration = seconds;
        if (eventText != nullptr)
            path->events.push_back({seconds * 0.5f, eventText});
        game->AddCharacterCameraPath(kind, creatureType, path);
        paths.push_back(std::move(path));
        return paths.back().get();
    }

    Camera* gameCamera = nullptr;
    std::vector<PluginNode*> others; // made by the test, deleted with it
    std::vector<std::shared_ptr<CameraPath>> paths;

    Character* MakeWithID(int32_t creatureType, int32_t networkID, const char* name)
    {
        Character* c = MakeOwner(creatureType, name);
        c->Set("NetworkID", SValue::FromInt(networkID));
        Map::RegisterGameActor(c);
        return c;
    }
};

} // namespace Keystone::Test
