// The survival's wave strengthening seen in the game's own frame: the shipped demo loaded inside
// the test's process through the whole engine the game starts, two of its walkers (skinned
// creatures) stood side by side in front of the game camera, one strengthened as a wave-0 creature
// and one as a wave-3 creature with "ScaleModifier" 0.5. Each one's silhouette is what changes when
// its skinned body is taken out of the frame; the wave-3 one's stands 2.5 times as tall (as its
// place in the picture gives: the camera looks down on the two). The frames are saved under the
// build folder. Kept out of the thread-sanitizer run: the GL driver's own threads are not
// instrumented.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/geometry/SkinModelInstance.h"
#include "engine/kernel/Application.h"
#include "engine/kernel/Lock.h"
#include "engine/physics/PhysicManager.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/resources/Resource.h"
#include "engine/scene/Camera.h"
#include "engine/script/ScriptManager.h"
#include "game/actors/Character.h"
#include "game/combat/CharacterActions.h"
#include "game/flow/Game.h"
#include "game/flow/SurvivalSystem.h"
#include "game/map/Map.h"
#include "tests/engine/render/RenderTestSupport.h"
#include "tests/game/app/demo/DemoGameFixture.h"

namespace Keystone::Test
{
namespace
{

constexpr int kWaveRounds = 60; // rounds of frames waited for a creature's shader variant

// Rows (inclusive) a body covers on the screen; empty when first > last.
struct WaveRows
{
    int first = 0, last = -1;
    int Height() const { return last - first + 1; }
};

class DemoWaveScalePicture : public DemoGameFixture
{
protected:
    // The full-size window: at the small one the wave-0 walker is too few rows for its silhouette
    // to be measured. The limit only catches a stuck wait (frames go faster than the level's
    // shaders build).
    DemoWaveScalePicture() : DemoGameFixture(20000, 1920, 1080) {}

    // The rows of the picture where a few pixels changed between the two frames.
    static WaveRows ChangedRows(const std::vector<Rgba>& a, const std::vector<Rgba>& b, int width, int rows)
    {
        WaveRows found{rows, -1};
        for (int y = 0; y < rows; ++y)
        {
            int changed = 0;
            for (int x = 0; x < width; ++x)
            {
                const Rgba& p = a[size_t(y) * size_t(width) + size_t(x)];
                const Rgba& q = b[size_t(y) * size_t(width) + size_t(x)];
                changed += std::abs(int(p.r) - int(q.r)) + std::abs(int(p.g) - int(q.g)) + std::abs(int(p.b) - int(q.b)) > 24;
            }
            if (changed >= 2)
            {
                found.first = std::min(found.first, y);
                found.last = std::max(found.last, y);
            }
        }
        return found;
    }

    // The rows (and the columns) the model's box covers through the camera (its eight corners
    // through the model's world matrix).
    static WaveRows BoxRows(const Camera& camera, TransformableEntityResourceInstance& model, int rows,
                            WaveRows* columns = nullptr, int width = 0)
    {
        float box[6] = {};
        model.GetBoundingBox(box);
        WaveRows found{rows, -1};
        WaveRows across{width, -1};
        for (int corner = 0; corner < 8; ++corner)
        {
            const Vector3 local{box[(corner & 1) ? 3 : 0], box[(corner & 2) ? 4 : 1], box[(corner & 4) ? 5 : 2]};
            const Vector3 world = Matrix4TransformPoint(model.GetWorldMatrix(), local);
            const Vector3 ndc = Matrix4TransformPoint(camera.GetViewProjectionMatrix(), world);
            const int y = int((1.0f - ndc.y) * 0.5f * float(rows));
            const int x = int((ndc.x + 1.0f) * 0.5f * float(width));
            found.first = std::min(found.first, y);
            found.last = std::max(found.last, y);
            across.first = std::min(across.first, x);
            across.last = std::max(across.last, x);
        }
        if (columns != nullptr)
            *columns = across;
        return found;
    }

    // The body's silhouette rows: a frame with it, one without it and one with it again, until
    // the two with it agree and differ from the one without (its shader variant may still be
    // building in the background, and any other variant finishing between the frames changes
    // the picture elsewhere: such a round is taken again).
    WaveRows Silhouette(EngineState& state, DX9::RendererDX& renderer, SkinModelInstance& body, const char* name,
                        int width, int rows)
    {
        const std::string base = std::string("demo/wave-scale-") + name;
        WaveRows found;
        for (int round = 0; round < kWaveRounds && found.Height() < 8; ++round)
        {
            state.root->Update();
            state.root->Update();
            const std::vector<Rgba> shown = ReadBackBuffer(&renderer, base);
            body.SetActive(false);
            state.root->Update();
            state.root->Update();
            const std::vector<Rgba> hidden = ReadBackBuffer(&renderer, base + "-hidden");
            body.SetActive(true);
            state.root->Update();
            state.root->Update();
            const std::vector<Rgba> again = ReadBackBuffer(&renderer, base + "-again");
            const WaveRows unsteady = ChangedRows(shown, again, width, rows);
            if (unsteady.Height() > 0)
            {
                std::printf("%s: rows %d-%d changed with the walker shown in both frames; taken again\n", name,
                            unsteady.first, unsteady.last);
                found = WaveRows{};
                continue;
            }
            found = ChangedRows(shown, hidden, width, rows);
        }
        return found;
    }
};

TEST_F(DemoWaveScalePicture, AWaveThreeCreatureStandsTwoAndAHalfTimesAsTallAsAWaveZeroOne)
{
    EngineState state = StartGame();
    state.application->SetFrameCapEnabled(false);
    Game* game = Game::Get();
    ScriptManager* scripts = ScriptManager::Get();
    auto* renderer = dynamic_cast<DX9::RendererDX*>(Renderer::Get());
    ASSERT_NE(game, nullptr);
    ASSERT_NE(scripts, nullptr);
    ASSERT_NE(renderer, nullptr);
    ASSERT_TRUE(RunUntil(state, [&] { return !game->GetMapList().empty(); }));
    HideHUD();
    scripts->RunNow("gGame.Load('demo')", nullptr);
    ASSERT_TRUE(RunUntil(state, [&] { return game->GetState() == Game::GS_GAME; }));
    Character* hero = game->GetPlayerSlot(0).character;
    ASSERT_NE(hero, nullptr);
    SurvivalSystem* survival = SurvivalSystem::Get();
    ASSERT_NE(survival, nullptr) << "the demo level has no survival system";
    // No grass: where the creatures end up standing it may grow tall enough to hide a small
    // one's legs (a visibility of nothing draws no block of it).
    scripts->RunNow("gSceneManager.Find('Map').GrassVisibility = 0", nullptr);

    // Two of the spawners' walkers, with their skinned bodies.
    std::vector<Character*> walkers;
    ASSERT_TRUE(RunUntil(state,
                         [&]
                         {
                             walkers.clear();
                             ScopedLock guard(game->GetActiveCharactersLock());
                             for (Character* c : game->GetActiveCharactersLocked())
                                 if (c != hero && !c->IsDead() && c->GetCreatureType() == 5 &&
                                     c->GetSkinModel() != nullptr &&
                                     dynamic_cast<TransformableEntityResourceInstance*>(c->GetModel()) != nullptr)
                                     walkers.push_back(c);
                             return walkers.size() >= 2;
                         }))
        << "the demo's spawners gave fewer than two walkers";
    // The demo's creatures come for the hero; for the pictures every one stands where it is (AI
    // type "None"), in its idle pose: a strike or a stagger it was in the middle of is stopped,
    // or its bent pose would stand for its height.
    auto standStill = [&]
    {
        ScopedLock guard(game->GetActiveCharactersLock());
        for (Character* c : game->GetActiveCharactersLocked())
            if (c != hero)
            {
                c->Set("AIType", SValue::FromInt(0));
                c->GetActions().StopAll();
            }
    };
    standStill();
    // Once the level's shaders are built (in the background) the lit terrain fills the picture
    // in place of the clear colour.
    int frame = 0;
    ASSERT_TRUE(RunUntil(state,
                         [&]
                         {
                             if (++frame % 20 != 0)
                                 return false;
                             const std::vector<Rgba> shown = ReadBackBuffer(renderer, "demo/wave-scale-level");
                             int lit = 0;
                             for (const Rgba& p : shown)
                             {
                                 const int sum = int(p.r) + int(p.g) + int(p.b);
                                 lit += sum > 60 && sum < 720 ? 1 : 0;
                             }
                             return lit > int(shown.size()) * 3 / 4;
                         }))
        << "the terrain stays dark or missing";

    // The world's clock and its physics stand still so that each pair of frames shows the same
    // moment (the creatures made meanwhile stopped too, and a second for every pose to settle
    // into the idle one); the hero steps out of the picture.
    standStill();
    for (int settle = 0; settle < 60; ++settle)
        state.root->Update();
    state.application->SetTimeFactor(0.0f);
    ASSERT_NE(PhysicManager::Get(), nullptr);
    PhysicManager::Get()->SetPaused(true);
    hero->GetSkinModel()->SetActive(false);
    Camera* camera = game->GetGameCamera();
    ASSERT_NE(camera, nullptr);

    // The two stand 2.5 m either side of the ground at the middle of the picture (the camera
    // leads the hero, who may stand near an edge), across the camera's view, each on the
    // terrain where it stands (the ground rises and falls: a body sunk in it loses its feet),
    // each as its wave's survival creature.
    const Gfx::SurfaceDesc desc = renderer->GetBackBufferSurface()->GetDesc();
    const int width = int(desc.width), rows = int(desc.height);
    const Matrix4& view = camera->GetViewMatrix();
    Vector3 across{view[0][0], 0.0f, view[2][0]};
    const float length = std::sqrt(across.x * across.x + across.z * across.z);
    ASSERT_GT(length, 0.1f) << "the camera looks straight down";
    across = across * (2.5f / length);
    Vector3 far{};
    ASSERT_TRUE(camera->UnprojectPoint(float(width) * 0.5f, float(rows) * 0.5f, float(width), float(rows), far));
    const Vector3 eye = camera->GetPos();
    ASSERT_LT(far.y, eye.y) << "the camera looks up at the sky";
    const float t = (eye.y - hero->GetPos().y) / (eye.y - far.y);
    const Vector3 middle = eye + (far - eye) * t;
    auto onGround = [](Vector3 p)
    {
        p.y = Map::GetTerrainHeight(p.x, p.z);
        return p;
    };
    Character* small = walkers[0];
    Character* large = walkers[1];
    small->Set("Pos", SValue::FromVector3(onGround(middle - across)));
    large->Set("Pos", SValue::FromVector3(onGround(middle + across)));
    // Both turned alike, facing the camera: their silhouettes differ by the scale alone (the two
    // came from their chase facing different ways).
    float yaw = 0.0f, pitch = 0.0f, roll = 0.0f;
    QuaternionToEuler(camera->GetRot(), &yaw, &pitch, &roll);
    small->SetHeading(yaw + 180.0f);
    large->SetHeading(yaw + 180.0f);
    {
        ScopedLock guard(game->GetActiveCharactersLock());
        for (Character* other : game->GetActiveCharactersLocked())
            if (other != small && other != large && other != hero && other->GetSkinModel() != nullptr)
                other->GetSkinModel()->SetActive(false);
    }
    survival->Set("ScaleModifier", SValue::FromFloat(0.5f));
    survival->Set("WaveNumber", SValue::FromInt(0));
    survival->ApplyWaveModifiers(small);
    survival->Set("WaveNumber", SValue::FromInt(3));
    survival->ApplyWaveModifiers(large);
    auto* smallModel = dynamic_cast<TransformableEntityResourceInstance*>(small->GetModel());
    auto* largeModel = dynamic_cast<TransformableEntityResourceInstance*>(large->GetModel());
    ASSERT_NE(smallModel, nullptr);
    ASSERT_NE(largeModel, nullptr);
    EXPECT_FLOAT_EQ(largeModel->GetScale().y / smallModel->GetScale().y, 2.5f);
    for (int i = 0; i < 4; ++i)
        state.root->Update();

    const WaveRows smallRows = Silhouette(state, *renderer, *small->GetSkinModel(), "wave0", width, rows);
    const WaveRows largeRows = Silhouette(state, *renderer, *large->GetSkinModel(), "wave3", width, rows);
    ASSERT_GE(smallRows.Height(), 8) << "the wave-0 walker is not drawn";
    ASSERT_GE(largeRows.Height(), 8) << "the wave-3 walker is not drawn";

    // Each silhouette stands where its box does, and the wave-3 one is as much taller as its box
    // on the screen is: 2.5 times in the world, seen from above.
    WaveRows smallColumns, largeColumns;
    const WaveRows smallBox = BoxRows(*camera, *smallModel, rows, &smallColumns, width);
    const WaveRows largeBox = BoxRows(*camera, *largeModel, rows, &largeColumns, width);
    // A body cut by the picture's edge is measured short.
    for (const WaveRows& span : {smallBox, largeBox})
        EXPECT_TRUE(span.first >= 0 && span.last < rows) << "a walker's box leaves the picture: rows " << span.first
                                                         << "-" << span.last;
    for (const WaveRows& span : {smallColumns, largeColumns})
        EXPECT_TRUE(span.first >= 0 && span.last < width)
            << "a walker's box leaves the picture: columns " << span.first << "-" << span.last;
    const float expected = float(largeBox.Height()) / float(smallBox.Height());
    const float measured = float(largeRows.Height()) / float(smallRows.Height());
    EXPECT_GT(expected, 2.0f) << "the boxes on the screen";
    EXPECT_NEAR(measured, expected, 0.15f * expected)
        << "wave 0 rows " << smallRows.first << "-" << smallRows.last << ", wave 3 rows " << largeRows.first << "-"
        << largeRows.last << "; boxes " << smallBox.first << "-" << smallBox.last << ", " << largeBox.first << "-"
        << largeBox.last;
    EXPECT_GT(measured, 2.0f);

    ResumeAndQuit(state);
}

} // namespace
} // namespace Keystone::Test
