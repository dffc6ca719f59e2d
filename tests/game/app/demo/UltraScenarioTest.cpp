// The hero's special attack in the running demo mission, inside the test's process on a copy of
// the shipped data: with a full charge the bound key starts it, the game camera flies the hero's
// shipped camera path round the hero, the path's action keys call the demo's script functions
// (a jolt of the camera at its first frame, the blast half a second in), the blast's kills pay a
// kill combo once the combo time is over, and the camera returns to following the hero.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/kernel/Application.h"
#include "engine/kernel/Input.h"
#include "engine/kernel/Lock.h"
#include "engine/physics/PhysicCharacter.h"
#include "engine/scene/GameCamera.h"
#include "engine/script/ScriptManager.h"
#include "game/actors/Character.h"
#include "game/app/EntryPoint.h"
#include "game/flow/CameraPath.h"
#include "game/flow/Game.h"
#include "game/flow/GameCameras.h"
#include "platform/window/WindowEvent.h"
#include "tests/engine/kernel/KernelTestAccess.h"
#include "tests/game/app/demo/DemoGameFixture.h"
#include "tests/support/LogCapture.h"

namespace Keystone::Test
{
namespace
{

constexpr int kUltraFrameLimit = 3000; // every wait below ends long before; a stuck one fails here
constexpr int32_t kUltraKey = 0x10;    // Shift, the keyboard's default binding of the ultra
constexpr float kUltraGatherDistance = 5.0f; // well inside "DemoUltraBlast"'s range of 12

class UltraScenario : public DemoGameFixture
{
protected:
    UltraScenario() : DemoGameFixture(kUltraFrameLimit) {}

    static void SendUltraKey(Platform::WindowEventType type)
    {
        Platform::WindowEvent event;
        event.type = type;
        event.key = kUltraKey;
        InputTestAccess::WindowHook(*Input::GetInstance(), event);
    }

    // The standing walkers (as the spawners made them, wherever they are).
    static std::vector<Character*> StandingWalkers(Game& game)
    {
        std::vector<Character*> walkers;
        ScopedLock guard(game.GetActiveCharactersLock());
        for (Character* c : game.GetActiveCharactersLocked())
            if (!c->IsDead() && c->GetCreatureType() == 5)
                walkers.push_back(c);
        return walkers;
    }

    // Stands the walkers round the hero, a few units off, where its body carries them from (as
    // a warp places a character).
    static void GatherRound(const std::vector<Character*>& walkers, const Vector3& at)
    {
        for (size_t i = 0; i < walkers.size(); ++i)
        {
            const float angle = 6.2831853f * float(i) / float(walkers.size());
            const Vector3 place{at.x + kUltraGatherDistance * std::cos(angle), at.y,
                                at.z + kUltraGatherDistance * std::sin(angle)};
            walkers[i]->SetPosValue(place);
            if (auto* body = dynamic_cast<PhysicCharacterInstance*>(walkers[i]->GetPhysicBody()))
                body->SetPosition2D(Vector2{place.x, place.z});
        }
    }
};

TEST_F(UltraScenario, TheHerosUltraFliesItsPathFiresItsKeysAndItsBlastPaysAKillCombo)
{
    LogCapture log;
    EngineState state;
    ASSERT_NO_FATAL_FAILURE(StartDemo(state));
    Game* game = Game::Get();
    ScriptManager* scripts = ScriptManager::Get();
    ASSERT_TRUE(RunUntil(state, [&] { return !game->IsPaused(); }));
    PlayerSlot& slot = game->GetPlayerSlot(0);
    Character* hero = slot.character;
    ASSERT_NE(hero, nullptr);
    auto* camera = dynamic_cast<GameCameraTundra*>(game->GetGameCamera());
    ASSERT_NE(camera, nullptr);
    CameraNode* follow = camera->GetDefaultNode();
    ASSERT_NE(follow, nullptr);

    // The test's own level script: it notes each action key of the flight as the hero's
    // functions are called, with the hero's name, then lets them do their work.
    scripts->RunNow("UltraKeys = '' "
                    "local begin, blast = DemoUltra.Begin, DemoUltra.Blast "
                    "function DemoUltra.Begin() UltraKeys = UltraKeys .. 'begin ' begin() end "
                    "function DemoUltra.Blast() UltraKeys = UltraKeys .. 'blast ' blast() end",
                    nullptr);

    // Once the spawners have made three walkers they stand round the hero; the hero, charged
    // full (as pickups charge it), lets go.
    std::vector<Character*> walkers;
    ASSERT_TRUE(RunUntil(state, [&] { return (walkers = StandingWalkers(*game)).size() >= 3; }))
        << "the spawners made no walkers";
    GatherRound(walkers, hero->GetPos());
    state.root->Update();
    slot.AddUltraCharge(100.0f);
    const int32_t killsBefore = slot.kills;
    SendUltraKey(Platform::WindowEventType::KeyDown);
    int held = 0;
    const bool started = RunUntil(state,
                                  [&] { return hero->GetActions().IsRunning(CharacterActions::ACTION_ULTRA) || ++held > 30; });
    SendUltraKey(Platform::WindowEventType::KeyUp);
    ASSERT_TRUE(started && held <= 30) << "the ultra did not start; charge " << slot.ultraCharge;

    // The camera flies the path round the hero: the path node is current, its run belongs to
    // the hero, and the node stands where the key puts it relative to the hero (in the file's
    // centimetres, some metres off the hero).
    auto* ultra = dynamic_cast<UltraCameraNodeTundra*>(camera->GetCameraNode());
    ASSERT_NE(ultra, nullptr) << "the game camera stayed on the following node";
    ASSERT_NE(ultra->GetPathInstance(), nullptr);
    EXPECT_EQ(ultra->GetReferenceEntity(), hero);
    EXPECT_EQ(camera->GetBlendRate(), 0.2f);
    EXPECT_EQ(scripts->Eval("UltraKeys", nullptr).ToStdString(), "begin ");
    const Vector3 offset = ultra->GetPos() - hero->GetPos();
    EXPECT_GT(std::sqrt(offset.x * offset.x + offset.z * offset.z), 3.0f);
    EXPECT_LT(std::sqrt(offset.x * offset.x + offset.z * offset.z), 10.0f);

    // Half a second in (frame 15 at 30 per second) the blast fells the walkers near the hero,
    // all in one frame: every kill after the first adds to the combo.
    ASSERT_TRUE(RunUntil(state, [&] { return slot.kills > killsBefore; })) << "the blast felled nothing";
    EXPECT_EQ(scripts->Eval("UltraKeys", nullptr).ToStdString(), "begin blast ");
    const int32_t felled = slot.kills - killsBefore;
    EXPECT_GE(felled, int32_t(walkers.size()));
    EXPECT_EQ(slot.killCombo, felled - 1);
    const int64_t scoreBeforePay = slot.score;

    // The flight ends and hands the camera back to the node following the hero.
    ASSERT_TRUE(RunUntil(state, [&] { return !hero->GetActions().IsRunning(CharacterActions::ACTION_ULTRA); }));
    EXPECT_EQ(camera->GetCameraNode(), follow);
    EXPECT_EQ(ultra->GetPathInstance(), nullptr);
    EXPECT_EQ(slot.ultraCharge, 0.0f);

    // Two seconds ("KILL_COMBO_TIME") after the last kill the combo pays combo squared times
    // "ComboPointsFactor" (10) and closes.
    ASSERT_TRUE(RunUntil(state, [&] { return slot.killCombo == 0; }));
    EXPECT_EQ(slot.score - scoreBeforePay, int64_t(felled - 1) * (felled - 1) * 10);

    Quit(state);
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.find("LUA"), std::string::npos) << line;
}

} // namespace
} // namespace Keystone::Test
