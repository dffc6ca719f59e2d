// The proving level of the shipped data (data/base/scenes/proving.scene and its level script
// scenes/proving.script, run by the shipped start script's LoadSceneScript as play starts) played
// as a designer meant it: the player starts at one of its two checkpoints, walks into the yard
// (whose "OnEnter" wakes the "NearPlayer" spawner and turns the camera) and through the
// teleporter; the gate spawner's creatures are killed until it is "Finalized", its "EndScript" ran
// and the condition trigger watching it fired. The level is restarted and played again: the trace
// of both runs (positions and names, hashed each second) is the same.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/game/flow/LevelTestSupport.h"

namespace Keystone::Test
{
namespace
{

constexpr float kProvingWalkSpeed = 6.0f; // metres a second

class ProvingLevelTest : public LevelFixture
{
protected:
    void WriteData() override
    {
        LevelFixture::WriteData();
        for (const char* file : {"scenes/proving.scene", "scenes/proving.script", "scripts/start.lua"})
        {
            std::ifstream in(std::string(KS_GAME_BASE_DIR) + "/" + file);
            std::stringstream text;
            text << in.rdbuf();
            ASSERT_FALSE(text.str().empty()) << file;
            WriteFile(file, text.str());
        }
    }

    // The shipped start script, as the game runs it on reaching the menu (its mission hooks), and
    // the mission's scene name the level script is found by.
    void StartScripts()
    {
        scripts->RunNow("dofile('scripts/start.lua')", nullptr);
        game->SetSceneName("proving");
    }

    void CreateMorePlugins() override
    {
        LevelFixture::CreateMorePlugins();
        camera = Make<GameCamera>("GameCamera", "ProvingCam");
    }

    static uint64_t Mix(uint64_t hash, const std::string& text)
    {
        for (const char c : text)
            hash = (hash ^ static_cast<uint8_t>(c)) * 1099511628211ull;
        return hash;
    }

    // One second's line of the trace: the player and every creature of both spawners.
    std::string TraceLine(Character* player)
    {
        uint64_t hash = 1469598103934665603ull;
        char line[96];
        std::snprintf(line, sizeof line, "%.2f %.2f;", double(player->GetPos().x), double(player->GetPos().z));
        hash = Mix(hash, line);
        for (const char* name : {"GateNest", "Stalkers"})
        {
            auto* spawner = dynamic_cast<CreatureSpawner*>(scene->FindObject(name));
            for (Character* c : spawner->GetCreatures())
            {
                std::snprintf(line, sizeof line, "%s %.2f %.2f;", c->GetName().c_str(), double(c->GetPos().x),
                              double(c->GetPos().z));
                hash = Mix(hash, line);
            }
        }
        return std::to_string(hash) + "\n";
    }

    // A run from the level's restart (the mission start's) to the gate spawner's end; its trace.
    std::string Play(Character* player)
    {
        SeedRandom(11);
        // As play starts: the level's restart, then the level script (which starts its counts
        // afresh).
        for (GameActor* actor : Map::CopyGameActors())
            actor->Restart();
        scripts->RunNow("LoadSceneScript()", nullptr);
        EXPECT_TRUE(scripts->Eval("Proving ~= nil and Proving.yardEntered == 0", nullptr).ToBool())
            << "the level script ran and started its counts afresh";
        const Vector3 start = Game::StartPoint();
        EXPECT_TRUE(start == (Vector3{20.0f, 0.0f, 20.0f}) || start == (Vector3{20.0f, 0.0f, 24.0f})) << start.z;
        player->SetPosValue(start);
        auto* gate = dynamic_cast<CreatureSpawner*>(scene->FindObject("GateNest"));
        auto* stalkers = dynamic_cast<CreatureSpawner*>(scene->FindObject("Stalkers"));
        auto* door = dynamic_cast<Teleporter*>(scene->FindObject("DoorIn"));
        EXPECT_TRUE(gate->IsEnabled());
        EXPECT_FALSE(stalkers->IsEnabled());
        std::string trace;
        // Walk to the door, through the yard; then the killing, one creature every half second.
        const Vector3 target = door->GetPos();
        bool teleported = false;
        for (int frame = 1; frame <= 60 * 120 && !gate->IsFinalized(); ++frame)
        {
            if (!teleported)
            {
                const Vector3 to = target - player->GetPos();
                const float left = std::sqrt(Dot(to, to));
                const float step = kProvingWalkSpeed * kFrame;
                player->SetPosValue(left <= step ? target : player->GetPos() + to * (step / left));
            }
            Frame();
            if (!teleported && !door->GetTeleportedPlayers().empty())
            {
                // The warp the teleporter asked for puts the player at the other door.
                const ActionParam* warp = player->GetActions().FindRequestParam(ACTION_WARP);
                EXPECT_NE(warp, nullptr);
                if (warp != nullptr)
                    player->SetPosValue(Vector3{warp->GetFloat(0), 0.0f, warp->GetFloat(1)});
                teleported = true;
            }
            if (teleported && frame % 30 == 0 && !gate->GetCreatures().empty())
                gate->GetCreatures().front()->Kill();
            if (frame % 60 == 0)
                trace += TraceLine(player);
        }
        EXPECT_TRUE(teleported);
        EXPECT_NEAR(player->GetPos().x, 20.0f, 1.0f);
        EXPECT_NEAR(player->GetPos().z, 60.0f, 1.0f);
        EXPECT_TRUE(gate->IsFinalized());
        EXPECT_EQ(gate->GetKilledCount(), 6u);
        EXPECT_TRUE(stalkers->IsEnabled()) << "the yard woke the stalkers";
        EXPECT_EQ(camera->GetCameraNode(), scene->FindObject("YardView"));
        EXPECT_EQ(Global("Proving.yardEntered"), 1.0);
        Frames(40); // the watch's half second
        scripts->UpdateScripts(0.2f); // the end script's 0.1 s
        EXPECT_TRUE(scripts->Eval("Proving.nestCleared", nullptr).ToBool());
        EXPECT_TRUE(scripts->Eval("Proving.watchSawEnd", nullptr).ToBool());
        EXPECT_GE(Global("Proving.ticks"), 5.0);
        return trace;
    }

    GameCamera* camera = nullptr;
};

TEST_F(ProvingLevelTest, TheLevelPlaysToTheGateSpawnersEndTheSameWayTwice)
{
    game->SetGameCamera(camera);
    StartScripts();
    std::string traces[2];
    for (std::string& trace : traces)
    {
        // Each run loads the level afresh, as a mission start does.
        game->GetPlayerSlot(0).character = nullptr;
        scene->Clear();
        Frames(2);
        LoadSceneFile("proving.scene");
        trace = Play(AddPlayer(0, Game::StartPoint(), 501));
    }
    EXPECT_FALSE(traces[0].empty());
    EXPECT_EQ(traces[0], traces[1]);
    game->SetGameCamera(nullptr);
    camera->SetCameraNode(nullptr);
    camera->Delete();
}

} // namespace
} // namespace Keystone::Test
