// The fixture of the action tests: the game scene with the actions manager, characters that
// own a model (the selection stops everything for a character without one), action data made
// the way the game scripts make them, a network manager that records what it is asked to send,
// and a fixed clock for the state-send timer.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/geometry/SkinModel.h"
#include "engine/geometry/SkinModelInstance.h"
#include "engine/geometry/SkinModelManager.h"
#include "game/combat/ActionData.h"
#include "game/combat/CharacterActions.h"
#include "game/combat/actions/ActionTables.h"
#include "tests/game/GameTestSupport.h"

namespace Keystone::Test
{

// Records the messages of the action state instead of sending them.
class RecordingNetwork : public NetworkManager
{
    KS_PLUGIN_CLASS(RecordingNetwork, "NetworkManager")

public:
    struct Sent
    {
        int32_t packet = 0; // 1 character state, 3 action state, 10 game event
        int32_t id = 0;     // network id, or the event
        uint64_t value = 0; // running mask, or the event's argument
    };
    void SendActionState(int32_t networkID, uint64_t runningMask) override
    {
        sent.push_back({3, networkID, runningMask});
    }
    void SendGameEvent(int32_t event, uint64_t argument) override { sent.push_back({10, event, argument}); }
    void SendCharacterState(Character* character) override
    {
        sent.push_back({1, character->GetNetworkID(), 0});
    }
    int Count(int32_t packet) const
    {
        int n = 0;
        for (const Sent& s : sent)
            n += s.packet == packet ? 1 : 0;
        return n;
    }
    std::vector<Sent> sent;
};

// A clock the test moves by hand, in microseconds.
struct FixedClock
{
    int64_t now = 0;
    static int64_t Read(void* context) { return static_cast<FixedClock*>(context)->now; }
    Timer::Clock Get() { return Timer::Clock{&Read, this, 1000000}; }
};

// One action definition as the game scripts make it.
struct ActionDef
{
    int32_t type = 0;
    int32_t priority = 0;
    std::vector<int32_t> couples;
    float cooldown = 0.0f;
    bool refreshable = false;
    bool continuous = false;
    bool queueable = false;
};

// The main phase lasts "duration" 1 s of elapsed time: state 0 starts it, state 20 finishes it
// when the time is up (the default step finishes at once).
inline bool HoldForASecond(CharacterActions&, ActionInstance& instance)
{
    if (instance.state == ActionInstance::kStarted)
    {
        instance.elapsed = 0.0f;
        instance.duration = 1.0f;
        instance.state = ActionInstance::kRunning;
        return true;
    }
    if (instance.state == ActionInstance::kRunning)
    {
        if (instance.elapsed >= instance.duration)
            instance.Finish();
        return true;
    }
    return false;
}

class ActionsFixture : public GameSceneFixture
{
protected:
    void SetUp() override
    {
        GameSceneFixture::SetUp();
        Game::SetFixedFrameSeconds(1.0f / 60.0f);
        game->SetState(Game::GS_GAME);
        physics->SetEnabledCB(SValue::FromBool(false), 0);
        // A skinned model that never loads: characters take only skinned models, and the
        // actions need one to run; its animations are left to the scenario's real model.
        crate = skins->CreateResource("SkinModel", "Crate");
    }
    void TearDown() override
    {
        for (Character* c : made)
            c->Delete();
        made.clear();
        Actions::ResetImplementations();
        Actions::FillRequestTable();
        Game::SetFixedFrameSeconds(0.0f);
        GameSceneFixture::TearDown();
    }
    void CreateMorePlugins() override
    {
        GameSceneFixture::CreateMorePlugins();
        recorder = CreatePlugin<RecordingNetwork>(root);
        network = recorder;
        skins = CreatePlugin<SkinModelManager>(root);
        CreatePlugin<SkinModelCal>(skins);
        CreatePlugin<SkinModelInstanceCal>(skins);
    }

    // A character of the creature type holding the crate as its model, bound to its actions
    // (not in the scene: the tests step its actions themselves).
    Character* MakeOwner(int32_t creatureType, const char* name = "Owner", bool withModel = true)
    {
        auto* c = Make<Character>("Character", name);
        c->Set("CreatureType", SValue::FromInt(creatureType));
        if (withModel)
            c->Set("Model", SValue::FromObject(crate));
        c->GetActions().SetOwner(c);
        made.push_back(c);
        return c;
    }

    Actions::ActionData* Define(int32_t creatureType, const ActionDef& def)
    {
        Actions::ActionData* data = actionsManager->RegisterAction(def.type, creatureType);
        data->Set("Priority", SValue::FromInt(def.priority));
        data->Set("Cooldown", SValue::FromFloat(def.cooldown));
        data->Set("Refreshable", SValue::FromBool(def.refreshable));
        data->Set("Continuous", SValue::FromBool(def.continuous));
        data->Set("Queueable", SValue::FromBool(def.queueable));
        for (int32_t t : def.couples)
            data->AddCouple(t);
        return data;
    }

    void DefineAll(int32_t creatureType, std::initializer_list<ActionDef> defs)
    {
        actionsManager->RegisterModel(creatureType);
        for (const ActionDef& def : defs)
            Define(creatureType, def);
        actionsManager->SortActions();
        actionsManager->Initialize();
    }

    // One action type for the creature type, its parameters p0, p1, ... in order, sorted and
    // initialised (the other action types of the creature type stay as they were).
    Actions::ActionData* DefineOne(int32_t creature, int32_t type, std::initializer_list<float> params)
    {
        actionsManager->RegisterModel(creature);
        Actions::ActionData* data = Define(creature, {type, 5, {}});
        int32_t i = 0;
        for (float p : params)
            data->SetParam(i++, p);
        actionsManager->SortActions();
        actionsManager->Initialize();
        return data;
    }

    static uint64_t Mask(std::initializer_list<int32_t> types)
    {
        uint64_t mask = 0;
        for (int32_t t : types)
            mask |= uint64_t(1) << t;
        return mask;
    }

    Resource* crate = nullptr;
    SkinModelManager* skins = nullptr;
    RecordingNetwork* recorder = nullptr;
    std::vector<Character*> made;
};

} // namespace Keystone::Test
