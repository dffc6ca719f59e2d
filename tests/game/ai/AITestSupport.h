// A game scene for the AI tests: characters joined at chosen places, the AI manager enabled, a
// fixed frame clock; and a probe behaviour installed under a registry name for one test.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/script/ScriptKernel.h"
#include "game/actors/PlayerController.h"
#include "game/ai/AIController.h"
#include "game/ai/AIRules.h"
#include "game/ai/behaviors/Behavior.h"
#include "tests/game/GameTestSupport.h"

namespace Keystone::Test
{

// A character with a local input controller, as a player character has.
class InputCharacter : public Character
{
    KS_PLUGIN_CLASS(InputCharacter, "InputCharacter")
    KS_PROTOTYPE(InputCharacter)

public:
    PlayerController* GetPlayerController() const override { return &input; }
    mutable PlayerController input;
};

// Records what the controller does to it; its step runs `onUpdate` when set.
class ProbeBehavior : public IBehavior
{
public:
    explicit ProbeBehavior(AIController* owner) : IBehavior(owner, "Probe") {}
    ~ProbeBehavior() override { Events().push_back(tag + ".destroyed"); }

    void Update(float) override
    {
        ++updates;
        if (OnUpdate())
            OnUpdate()(*this);
        Events().push_back(tag + ".update"); // touches the object after its own script ran
    }
    void OnStart(IBehavior* previous) override { Events().push_back(tag + ".start " + Tag(previous)); }
    void OnEnd() override { Events().push_back(tag + ".end"); }
    void OnResume(IBehavior* popped) override { Events().push_back(tag + ".resume " + Tag(popped)); }
    void OnCovered(IBehavior* newTop) override { Events().push_back(tag + ".covered " + Tag(newTop)); }
    void SetParams(const std::string& text) override
    {
        params = text;
        stateSent = false;
    }
    void WriteState(std::vector<uint32_t>& words) override
    {
        if (stateSent)
            return;
        words.insert(words.end(), state.begin(), state.end());
        stateSent = true;
    }
    void ReadState(const std::vector<uint32_t>& words) override
    {
        if (words.size() >= 4)
            state.assign(words.begin(), words.begin() + 4);
    }

    static std::string Tag(IBehavior* b)
    {
        auto* probe = dynamic_cast<ProbeBehavior*>(b);
        return b == nullptr ? "null" : (probe != nullptr ? probe->tag : std::string(b->name));
    }
    static std::vector<std::string>& Events()
    {
        static std::vector<std::string> events;
        return events;
    }
    static std::function<void(ProbeBehavior&)>& OnUpdate()
    {
        static std::function<void(ProbeBehavior&)> hook;
        return hook;
    }
    static IBehavior* Make(AIController* owner)
    {
        auto* probe = new ProbeBehavior(owner);
        probe->tag = "p" + std::to_string(++Serial());
        return probe;
    }
    static int& Serial()
    {
        static int serial = 0;
        return serial;
    }

    std::string tag;
    std::string params;
    int updates = 0;
    std::vector<uint32_t> state{1, 2, 3, 4};
};

// Installs a factory (null: none, the name answers null) under a registry name for the life of
// the guard; the name's own factory comes back afterwards.
class ScopedFactory
{
public:
    ScopedFactory(const char* name, BehaviorFactory factory) : m_Name(name), m_Old(GetBehaviorFactory(name))
    {
        SetBehaviorFactory(m_Name, factory);
    }
    ~ScopedFactory() { SetBehaviorFactory(m_Name, m_Old); }
    ScopedFactory(const ScopedFactory&) = delete;
    ScopedFactory& operator=(const ScopedFactory&) = delete;

private:
    std::string m_Name;
    BehaviorFactory m_Old;
};

// Installs the probe under a registry name for the life of the guard.
class ScopedProbe
{
public:
    explicit ScopedProbe(const char* name) : m_Name(name), m_Factory(name, &ProbeBehavior::Make)
    {
        ProbeBehavior::Events().clear();
        ProbeBehavior::Serial() = 0;
        ProbeBehavior::OnUpdate() = nullptr;
    }
    ~ScopedProbe() { ProbeBehavior::OnUpdate() = nullptr; }
    ScopedProbe(const ScopedProbe&) = delete;
    ScopedProbe& operator=(const ScopedProbe&) = delete;

private:
    std::string m_Name;
    ScopedFactory m_Factory;
};

class AIFixture : public GameSceneFixture
{
protected:
    static constexpr float kDt = 1.0f / 60.0f;

    void SetUp() override
    {
        GameSceneFixture::SetUp();
        Game::SetFixedFrameSeconds(kDt);
        StartPlayWithoutPhysics();
        ai->SetEnabled(true);
    }
    void TearDown() override
    {
        for (int i = 0; i < Game::kPlayerSlotCount; ++i)
            game->GetPlayerSlot(i).character = nullptr;
        Game::SetFixedFrameSeconds(0.0f);
        GameSceneFixture::TearDown();
    }
    void CreateMorePlugins() override
    {
        GameSceneFixture::CreateMorePlugins();
        CreatePlugin<InputCharacter>(root);
        CreatePlugin<ScriptKernel>(root); // the kernel's globals (Do, Sleep) for the level scripts
    }

    // A character joined at the ground point, facing +z.
    template <class T = Character>
    T* Spawn(const char* name, float x, float z, int32_t team = 0, const char* key = "Character")
    {
        T* c = Make<T>(key, name);
        c->Set("TeamID", SValue::FromInt(team));
        c->Set("Pos", SValue::FromVector3({x, 0.0f, z}));
        scene->AddObject(c);
        Frame();
        return c;
    }
    static AIController* AI(Character* c) { return c->GetAIController(); }
    static void Place(Character* c, float x, float z) { c->Set("Pos", SValue::FromVector3({x, 0.0f, z})); }
    static bool Requested(Character* c, int32_t type) { return c->GetActions().IsRequested(type); }
    // The second word of the type's last queued request parameter (-1 without one).
    static int64_t RequestWord(Character* c, int32_t type)
    {
        const auto& pool = c->GetActions().GetRequests();
        int64_t word = -1;
        for (int32_t i = pool.first; i >= 0; i = pool.entries[i].next)
        {
            if (pool.entries[i].payload.type == type)
                word = static_cast<int64_t>(pool.entries[i].payload.param.words[1]);
        }
        return word;
    }
    static void ClearRequests(Character* c) { c->GetActions().StopAll(); }
    // The controller stepped for that many frames.
    static void Tick(AIController* controller, int frames)
    {
        for (int i = 0; i < frames; ++i)
            controller->Tick(kDt);
    }
};

} // namespace Keystone::Test
