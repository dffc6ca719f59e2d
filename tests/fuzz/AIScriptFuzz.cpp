// AI scripts from outside text: the first byte chooses what the rest is.
// - Even: a designer's script text, parsed by the game scripts' "AI.ParseScript" (data/base/scripts/AI.lua)
//   through the script behaviour as the game does it. Every block marker the parser places must
//   point past itself and no further than the end of the list. The list then runs, without the
//   instructions that hand their text to Lua (dialogs, actions, script chunks: designer code).
// - Odd: an instruction list made from the bytes (any code, jump and block indices in and out of
//   range, names of rules, behaviours and events), run directly.
// Each runs for a bounded number of steps with the character's health and stage changing, so
// handlers fire; no step may hang and nothing may crash.
#include "FuzzSupport.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Plugins.h"
#include "engine/scene/Entity.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "engine/scene/SceneTree.h"
#include "engine/script/ScriptKernel.h"
#include "engine/script/ScriptManagerLUA.h"
#include "game/actors/Character.h"
#include "game/ai/AIController.h"
#include "game/ai/AIManager.h"
#include "game/ai/behaviors/BehaviorFollowScript.h"
#include "game/combat/ActionData.h"
#include "game/flow/CreatureSpawner.h"
#include "game/flow/Game.h"
#include "game/map/Map.h"
#include "game/net/NetworkManager.h"

using namespace Keystone;

namespace
{

constexpr int kSteps = 90;
constexpr float kDt = 1.0f / 60.0f;

const char* const kWords[] = {"0",
                              "1",
                              "2",
                              "3",
                              "5",
                              "7",
                              "12",
                              "17",
                              "-1",
                              "-5",
                              "1000000",
                              "0.5",
                              "2.5",
                              "",
                              "True",
                              "Done",
                              "HealthIsLowerThan",
                              "StageIs",
                              "TimeRunningIs",
                              "NoSuchRule",
                              "Idle",
                              "Wandering",
                              "Goto",
                              "Flee",
                              "AIPlayer",
                              "FollowScript",
                              "Attack",
                              "AttackMelee",
                              "AttackRanged",
                              "Kamikaze",
                              "HoldGround",
                              "Turret",
                              "LookAtTarget",
                              "FollowFriends",
                              "ReturnToSpawnPoint",
                              "FollowTarget",
                              "FleeFromTarget",
                              "AttackTarget",
                              "RunPeriodicAction",
                              "OnTakenDamage",
                              "OnStageChanged",
                              "Closest enemy",
                              "Closest player",
                              "Hero",
                              "a",
                              "b",
                              "3,4,0,1",
                              "2,6,0.5,1",
                              "7,2,1,30",
                              "sleep 1",
                              "(1,2),3",
                              "1,2"};
constexpr std::size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);

std::string ReadAIScripts()
{
    std::ifstream in(KS_DATA_DIR "/base/scripts/AI.lua");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The tree lives as long as the process: the fuzzer ends it without unwinding.
struct World
{
    KeystoneFuzz::QuietLog log;
    Plugins* root = nullptr;
    Scene* scene = nullptr;
    Character* creature = nullptr;
    Character* hero = nullptr;
    AIController* ai = nullptr;

    World()
    {
        root = new Plugins();
        Plugins::SetRoot(root);
        SceneManager* manager = CreatePlugin<SceneManager>(root);
        Scene* prototype = CreatePlugin<Scene>(root);
        CreatePlugin<Entity>(prototype);
        CreatePlugin<Actor>(prototype);
        CreatePlugin<SceneTree>(prototype);
        CreatePlugin<ScriptManagerLUA>(root);
        CreatePlugin<ScriptKernel>(root);
        CreatePlugin<Game>(root);
        CreatePlugin<NetworkManager>(root);
        AIManager* manager2 = CreatePlugin<AIManager>(root);
        CreatePlugin<Actions::ActionsManager>(root);
        CreatePlugin<GameActor>(root);
        CreatePlugin<Character>(root);
        CreatePlugin<CreatureSpawner>(root);
        CreatePlugin<Map>(manager);
        Scriptable::CloseRegistration();
        root->onRegister();
        root->onInit();
        root->onAllPluginsInit();
        manager2->SetEnabled(true);
        scene = manager->GetMainScene();
        const std::string lua = ReadAIScripts();
        if (lua.empty())
            std::abort(); // the game scripts must be found
        ScriptManager::Get()->RunNow(lua.c_str(), nullptr);
        creature = Join("Creature", 0.0f, 0.0f);
        hero = Join("Hero", 3.0f, 4.0f);
        ai = creature->GetAIController();
        if (ai == nullptr)
            std::abort();
    }

    Character* Join(const char* name, float x, float z)
    {
        auto* c = dynamic_cast<Character*>(PluginNode::MakePrototypeObject<Character>());
        c->SetName(name);
        c->Set("Pos", SValue::FromVector3({x, 0.0f, z}));
        scene->AddObject(c);
        scene->Update();
        return c;
    }

    void Reset()
    {
        ai->SetBehaviorByName(nullptr);
        ai->GetTarget().SetActor(hero, AITarget::KIND_ACTOR);
        creature->SetHealth(100.0f, 100.0f);
        creature->Set("Stage", SValue::FromInt(0));
        creature->Set("Pos", SValue::FromVector3({0.0f, 0.0f, 0.0f}));
        creature->GetActions().StopAll();
    }

    // Steps the controller; the bytes change health and stage now and then.
    void Run(const std::uint8_t* data, std::size_t size)
    {
        for (int step = 0; step < kSteps && ai->GetStackSize() > 0; ++step)
        {
            const std::uint8_t b = size > 0 ? data[static_cast<std::size_t>(step) % size] : 0;
            if ((b & 0x0f) == 0x05)
                creature->SetHealth(creature->GetHealth() - 1.0f, 100.0f);
            if ((b & 0x0f) == 0x0a)
                creature->Set("Stage", SValue::FromInt(b >> 4));
            ai->Tick(kDt);
        }
    }
};

// The parser's promise: block markers point past themselves, within the list.
void CheckParsed(const BehaviorFollowScript& script)
{
    const std::size_t count = script.instructions.size();
    for (std::size_t i = 0; i < count; ++i)
    {
        const AIScriptInstruction& at = script.instructions[i];
        if (at.code != BehaviorFollowScript::AIOP_BLOCK)
            continue;
        if (at.params.empty())
            std::abort();
        const long after = std::strtol(at.params[0].c_str(), nullptr, 10);
        if (after <= static_cast<long>(i) || after > static_cast<long>(count))
            std::abort();
    }
}

std::vector<AIScriptInstruction> ListFromBytes(const std::uint8_t* data, std::size_t size)
{
    std::vector<AIScriptInstruction> list;
    std::size_t at = 0;
    auto next = [&]() -> std::uint8_t { return at < size ? data[at++] : 0; };
    while (at < size && list.size() < 256)
    {
        AIScriptInstruction instruction;
        const auto raw = static_cast<std::int8_t>(next());
        instruction.code = raw >= 0 && raw < 64 ? raw % 27 : raw; // mostly the 25 codes, some delegated
        const int params = next() % 3;
        for (int p = 0; p < params; ++p)
            instruction.params.emplace_back(kWords[next() % kWordCount]);
        list.push_back(std::move(instruction));
    }
    return list;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static World world;
    if (size == 0)
        return 0;
    world.Reset();
    const std::uint8_t* rest = data + 1;
    const std::size_t restSize = size - 1;
    if ((data[0] & 1) == 0)
    {
        const std::string text(reinterpret_cast<const char*>(rest), restSize);
        if (!world.ai->PushBehavior("FollowScript", &text))
            std::abort();
        auto* script = dynamic_cast<BehaviorFollowScript*>(world.ai->GetTopBehavior());
        if (script == nullptr)
            std::abort();
        CheckParsed(*script);
        // Designer code (dialog, action and script texts) is the designer's to run, not the fuzzer's.
        for (AIScriptInstruction& instruction : script->instructions)
        {
            const int32_t code = instruction.code;
            if (code == BehaviorFollowScript::AIOP_SHOW_DIALOG ||
                code == BehaviorFollowScript::AIOP_RUN_ACTION ||
                code == BehaviorFollowScript::AIOP_RUN_ACTION_INT ||
                code == BehaviorFollowScript::AIOP_RUN_SCRIPT)
                instruction.code = BehaviorFollowScript::AIOP_LABEL;
        }
    }
    else
    {
        if (!world.ai->PushBehavior("FollowScript"))
            std::abort();
        auto* script = dynamic_cast<BehaviorFollowScript*>(world.ai->GetTopBehavior());
        script->SetInstructions(ListFromBytes(rest, restSize));
    }
    world.Run(rest, restSize);
    world.Reset();
    return 0;
}
