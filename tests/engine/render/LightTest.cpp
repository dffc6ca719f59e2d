#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/engine/render/MaterialTestSupport.h"

namespace Keystone::Test
{
namespace
{

using LightTest = MaterialFixture;

Vector3 Axis(const Matrix4& m, int row)
{
    return {m.m[row][0], m.m[row][1], m.m[row][2]};
}

TEST_F(LightTest, TheListHoldsAtMost1025LightsAndRefusesTheNext)
{
    auto* light = dynamic_cast<Light*>(lights->CreateResource("Light", "many"));
    std::vector<LightInstance*> instances;
    for (int i = 0; i < 1028; ++i)
        instances.push_back(dynamic_cast<LightInstance*>(light->GetInstance()));
    for (int i = 0; i < 1024; ++i)
        lights->AddLight(instances[static_cast<std::size_t>(i)]);
    EXPECT_EQ(lights->GetLightCount(), 1024u);
    lights->AddLight(instances[1024]);
    EXPECT_EQ(lights->GetLightCount(), 1025u);
    EXPECT_FALSE(log.Contains("Too much lights"));
    lights->AddLight(instances[1025]);
    EXPECT_EQ(lights->GetLightCount(), 1025u);
    EXPECT_TRUE(log.Contains("Keystone::LightManager::AddLight(317)->ERROR: Too much lights"));
    // Further refusals while the list stays full are counted, not logged again; the count is
    // told once a light fits again.
    lights->AddLight(instances[1026]);
    EXPECT_EQ(log.Count("Too much lights"), 1);
    // The removal of a refused light is expected: nothing to find, nothing logged.
    lights->RemoveLight(instances[1026]);
    EXPECT_FALSE(log.Contains("Light not found"));
    EXPECT_EQ(lights->GetLightCount(), 1025u);
    instances[0]->Delete();
    instances.erase(instances.begin());
    lights->AddLight(instances.back());
    EXPECT_EQ(lights->GetLightCount(), 1025u);
    EXPECT_TRUE(log.Contains("2 lights were refused while the list was full"));
    for (LightInstance* instance : instances)
        instance->Delete();
    EXPECT_EQ(lights->GetLightCount(), 0u); // a deleted instance leaves the list
}

TEST_F(LightTest, AddingTwiceListsOnceAndOneRemovalLeavesNothingStale)
{
    LightInstance* instance = AttachLight(LIGHT_POINT, {0, 0, 0});
    EXPECT_EQ(lights->GetLightCount(), 1u);
    lights->AddLight(instance);
    EXPECT_EQ(lights->GetLightCount(), 1u);
    lights->RemoveLight(instance);
    EXPECT_FALSE(lights->HasLight(instance));
    lights->SelectLights(nullptr);
    EXPECT_EQ(lights->GetSelectedCount(), 0u);
    EXPECT_FALSE(log.Contains("Light not found"));
    lights->RemoveLight(instance);
    EXPECT_TRUE(log.Contains("Keystone::LightManager::RemoveLight(342)->Warning: Light not found"));
    lights->AddLight(instance); // listed again for the detach at the end
}

TEST_F(LightTest, SelectionOrdersByTypeThenDistanceAndHonoursMasksAndBoxes)
{
    LightInstance* farPoint = AttachLight(LIGHT_POINT, {8, 0, 0});
    LightInstance* nearPoint = AttachLight(LIGHT_POINT, {2, 0, 0});
    LightInstance* sun = AttachLight(LIGHT_DIRECTIONAL, {500, 500, 0});
    LightInstance* outOfReach = AttachLight(LIGHT_POINT, {100, 0, 0});
    BoxRenderable box;
    lights->SelectLights(&box);
    ASSERT_EQ(lights->GetSelectedCount(), 3u);
    EXPECT_EQ(lights->GetSelected(0)->owner, sun);
    EXPECT_EQ(lights->GetSelected(1)->owner, nearPoint);
    EXPECT_EQ(lights->GetSelected(2)->owner, farPoint);

    lights->SelectLights(nullptr); // no box test
    EXPECT_EQ(lights->GetSelectedCount(), 4u);

    box.m_LightMask = 0;
    lights->SelectLights(&box);
    EXPECT_EQ(lights->GetSelectedCount(), 0u);

    // An inactive owner or an instance not in use is left out.
    hosts[0]->Set("Active", SValue::FromBool(false));
    farPoint->Update();
    nearPoint->SetActive(false);
    nearPoint->Update();
    lights->SelectLights(nullptr);
    EXPECT_EQ(lights->GetSelectedCount(), 2u);
    EXPECT_NE(outOfReach, nullptr);
}

TEST_F(LightTest, ALimitedSelectionIsTheHeadOfTheWholeOne)
{
    // Added far to near, so that the list order is not the selection's.
    std::vector<LightInstance*> points;
    for (int i = 6; i >= 1; --i)
        points.push_back(AttachLight(LIGHT_POINT, {float(i), 0, 0}));
    LightInstance* sun = AttachLight(LIGHT_DIRECTIONAL, {500, 500, 0});
    BoxRenderable box;
    lights->SelectLights(&box);
    ASSERT_EQ(lights->GetSelectedCount(), 7u);
    std::vector<LightData*> whole;
    for (std::size_t i = 0; i < 7; ++i)
        whole.push_back(lights->GetSelected(i));
    EXPECT_EQ(whole[0]->owner, sun);
    EXPECT_EQ(whole[1]->owner, points.back());
    for (std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{50}})
    {
        lights->SelectLights(&box, limit);
        ASSERT_EQ(lights->GetSelectedCount(), std::min(limit, whole.size())) << limit;
        for (std::size_t i = 0; i < lights->GetSelectedCount(); ++i)
            EXPECT_EQ(lights->GetSelected(i), whole[i]) << limit << " " << i;
    }
}

TEST_F(LightTest, ABoxIsLitWhenACornerOfEitherBoxLiesInTheOther)
{
    // A point light of range 1 at the origin: its box is [-1, 1] on every axis.
    Light* light = MakeLight(LIGHT_POINT);
    light->Set("Range", SValue::FromFloat(1.0f));
    HostLight(light, {0, 0, 0});
    struct Case
    {
        Vector3 minimum;
        Vector3 maximum;
        bool lit;
    };
    const Case cases[] = {
        {{0.5f, 0.5f, 0.5f}, {3, 3, 3}, true},          // a corner of the part inside the light's box
        {{1, 1, 1}, {3, 3, 3}, true},                   // touching at a corner counts
        {{-5, -5, -5}, {5, 5, 5}, true},                // the light's box inside the part
        {{-10, -0.5f, -0.5f}, {10, 0.5f, 0.5f}, false}, // a slab through the box: overlap, no corner
        {{-10, -0.5f, 0.5f}, {10, 0.5f, 3}, false},     // crossing on one axis, a face on another
        {{-10, 0.5f, 0.5f}, {10, 3, 3}, true},          // wider on x, but the light's (1, 1, 1) inside
        {{-0.5f, 0.5f, 0.5f}, {0.5f, 3, 3}, true},      // inside on x, a lower bound inside on y and z
        {{1.5f, 1.5f, 1.5f}, {3, 3, 3}, false},         // apart
    };
    for (const Case& c : cases)
    {
        BoxRenderable box(c.minimum, c.maximum);
        lights->SelectLights(&box);
        EXPECT_EQ(lights->GetSelectedCount(), c.lit ? 1u : 0u)
            << c.minimum.x << "," << c.minimum.y << "," << c.minimum.z << " to " << c.maximum.x << ","
            << c.maximum.y << "," << c.maximum.z;
    }
}

TEST_F(LightTest, AmongManyLightsAPartFindsTheOnesThatReachItAndFollowsTheOnesThatMove)
{
    // Point lights of range 1 every 3 units along x: their boxes are [x - 1, x + 1].
    Light* light = MakeLight(LIGHT_POINT);
    light->Set("Range", SValue::FromFloat(1.0f));
    std::vector<LightInstance*> row;
    for (int i = 0; i < 40; ++i)
        row.push_back(HostLight(light, {3.0f * float(i), 0, 0}));
    const auto selected = [this](BoxRenderable& box)
    {
        std::vector<LightInstance*> owners;
        lights->SelectLights(&box);
        for (std::size_t i = 0; i < lights->GetSelectedCount(); ++i)
            owners.push_back(lights->GetSelected(i)->owner);
        return owners;
    };
    BoxRenderable box({10, -1, -1}, {13, 1, 1});
    // The light at 9 touches the box, the one at 12 lies in it; nearest first.
    EXPECT_EQ(selected(box), (std::vector<LightInstance*>{row[4], row[3]}));
    BoxRenderable wide({-100, -1, -1}, {500, 1, 1});
    EXPECT_EQ(selected(wide).size(), 40u);

    // A light that moves is found where it went, and no more where it was.
    Matrix4SetTranslation(hosts[0]->world, Vector3{11.5f, 0, 0});
    row[0]->Update();
    EXPECT_EQ(selected(box), (std::vector<LightInstance*>{row[0], row[4], row[3]}));
    BoxRenderable origin({-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f});
    EXPECT_TRUE(selected(origin).empty());
    // Its mask read again at its update counts as well.
    light->Set("LightMask", SValue::FromInt(2));
    row[0]->Update();
    EXPECT_EQ(selected(box), (std::vector<LightInstance*>{row[4], row[3]}));
}

// The search over the ground finds exactly the lights whose boxes reach a part's box (the
// boxes overlap and a corner of one lies in the other), wherever the part stands: among crowds,
// at cell borders, touching a light's box at its edge, and with lights so far apart that the
// grid's cells grow.
TEST_F(LightTest, TheSearchFindsEveryLightThatReachesABoxAndNoOther)
{
    std::vector<LightInstance*> placed;
    uint32_t seed = 12345;
    const auto next = [&seed](float low, float high)
    {
        seed = seed * 1664525u + 1013904223u;
        return low + (high - low) * float(seed >> 8) / float(1u << 24);
    };
    const float ranges[] = {0.25f, 1.0f, 3.0f, 12.0f, 40.0f}; // the last is wider than a narrow light
    for (float range : ranges)
    {
        Light* light = MakeLight(LIGHT_POINT);
        light->Set("Range", SValue::FromFloat(range));
        const int count = range > 20.0f ? 3 : 60;
        for (int i = 0; i < count; ++i)
        {
            // Two crowds and a thin spread between them.
            const float cx = i % 3 == 0 ? -40.0f : i % 3 == 1 ? 35.0f : next(-60.0f, 60.0f);
            placed.push_back(HostLight(light, {cx + next(-6.0f, 6.0f), next(-2.0f, 2.0f), next(-8.0f, 8.0f)}));
        }
    }
    Light* far = MakeLight(LIGHT_POINT);
    far->Set("Range", SValue::FromFloat(2.0f));
    placed.push_back(HostLight(far, {5000.0f, 0.0f, -3000.0f}));
    placed.push_back(HostLight(far, {-2500.0f, 0.0f, 4000.0f}));

    const auto check = [&](const float box[6])
    {
        std::vector<LightInstance*> expected;
        for (LightInstance* light : placed)
        {
            const float* b = light->GetWorldBox();
            if (BoxesOverlap(box, b) && BoxesShareACorner(box, b))
                expected.push_back(light);
        }
        BoxRenderable part({box[0], box[1], box[2]}, {box[3], box[4], box[5]});
        lights->SelectLights(&part);
        std::vector<LightInstance*> found;
        for (std::size_t i = 0; i < lights->GetSelectedCount(); ++i)
            found.push_back(lights->GetSelected(i)->owner);
        std::sort(expected.begin(), expected.end());
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, expected) << "box " << box[0] << " " << box[1] << " " << box[2] << " .. " << box[3] << " "
                                   << box[4] << " " << box[5];
        return expected.size();
    };

    std::size_t lit = 0;
    for (int i = 0; i < 300; ++i)
    {
        const float x = next(-80.0f, 80.0f), y = next(-3.0f, 3.0f), z = next(-15.0f, 15.0f);
        const float w = next(0.05f, 6.0f), h = next(0.05f, 4.0f), d = next(0.05f, 6.0f);
        const float box[6] = {x, y, z, x + w, y + h, z + d};
        lit += check(box);
    }
    EXPECT_GT(lit, 300u); // the boxes met crowds, not only empty ground
    // Boxes that touch a light's box only at its far corner, or start exactly where it ends.
    for (std::size_t i = 0; i < placed.size(); i += 7)
    {
        const float* b = placed[i]->GetWorldBox();
        const float corner[6] = {b[3], b[4], b[5], b[3] + 1.0f, b[4] + 1.0f, b[5] + 1.0f};
        EXPECT_GE(check(corner), 1u);
        const float below[6] = {b[0] - 2.0f, b[1] - 2.0f, b[2] - 2.0f, b[0], b[1], b[2]};
        EXPECT_GE(check(below), 1u);
    }
    // A part spanning the whole ground, and the far lights' own places.
    const float all[6] = {-5000.0f, -100.0f, -5000.0f, 6000.0f, 100.0f, 5000.0f};
    EXPECT_EQ(check(all), placed.size());
    const float there[6] = {4999.0f, -1.0f, -3001.0f, 5001.0f, 1.0f, -2999.0f};
    EXPECT_GE(check(there), 1u);
}

TEST_F(LightTest, LightDataFollowsTheWorldMatrixAndTheColours)
{
    LightInstance* instance = AttachLight(LIGHT_SPOT, {1, 2, 3});
    instance->Set("Color", SValue::FromVector3({0.5f, 1, 2}));
    instance->GetLight()->Set("Color", SValue::FromVector3({1, 0.5f, 0.25f}));
    instance->Set("Range", SValue::FromFloat(7));
    instance->Update();
    const LightData& data = *instance->GetLightData();
    EXPECT_EQ((std::vector<float>(data.position, data.position + 3)), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ((std::vector<float>(data.direction, data.direction + 3)), (std::vector<float>{0, 0, 1}));
    EXPECT_EQ((std::vector<float>(data.colour, data.colour + 3)), (std::vector<float>{0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(data.range, 7.0f);
    EXPECT_EQ(data.type, LIGHT_SPOT);
    EXPECT_EQ(data.owner, instance);
    EXPECT_NEAR(data.spotCos, 0.70710677f, 1e-6f);
    static_assert(offsetof(LightData, type) == 48);
}

TEST(LightNoise, FrequencyZeroIsSteadyAndRangeNoiseNeverShortens)
{
    float out[4] = {1, 1, 1, 1};
    ComputeLightNoise(0.0f, 12.5f, 7, {1, 1, 1}, 5, out);
    EXPECT_EQ((std::vector<float>(out, out + 4)), (std::vector<float>{0, 0, 0, 0}));
    bool varied = false;
    for (int step = 0; step < 200; ++step)
    {
        ComputeLightNoise(3.0f, step * 0.037f, 42, {0.5f, 0, -1}, 4, out);
        EXPECT_GE(out[3], 0.0f);
        EXPECT_EQ(out[1], 0.0f);
        EXPECT_EQ(out[2], 0.0f);
        varied = varied || out[0] != 0.0f;
    }
    EXPECT_TRUE(varied);
}

TEST_F(LightTest, CamerasArePlacedPerLightType)
{
    LightInstance* spot = AttachLight(LIGHT_SPOT, {0, 5, 0});
    spot->GetLight()->Set("UpdateCamera", SValue::FromBool(true));
    spot->Update();
    EXPECT_FLOAT_EQ(spot->GetCamera(0)->GetFov(), 94.5f);
    EXPECT_EQ(spot->GetCamera(0)->GetZFar(), 20.0f);
    EXPECT_EQ(spot->GetCamera(0)->GetAspect(), 1.0f);

    LightInstance* point = AttachLight(LIGHT_POINT, {1, 2, 3});
    point->GetLight()->Set("UpdateCamera", SValue::FromBool(true));
    point->Update();
    const Vector3 expected[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int i = 0; i < LightInstance::kCameraCount; ++i)
    {
        const LightCamera* camera = point->GetCamera(i);
        EXPECT_EQ(camera->GetFov(), 90.0f) << i;
        EXPECT_EQ(Axis(camera->GetRotation(), 2), expected[i]) << i;
        EXPECT_EQ(camera->GetPosition(), (Vector3{1, 2, 3})) << i;
        // The camera looks at the point one unit along its axis: it lands in the middle of the view.
        const Vector3 target = Vector3{1, 2, 3} + expected[i];
        const Matrix4& vp = camera->GetViewProjection();
        const float w = target.x * vp.m[0][3] + target.y * vp.m[1][3] + target.z * vp.m[2][3] + vp.m[3][3];
        const Vector3 clip = Matrix4TransformPoint(vp, target);
        EXPECT_NEAR(clip.x / w, 0.0f, 1e-5f) << i;
        EXPECT_NEAR(clip.y / w, 0.0f, 1e-5f) << i;
    }

    LightInstance* sun = AttachLight(LIGHT_DIRECTIONAL, {0, 50, 0});
    sun->GetLight()->Set("UpdateCamera", SValue::FromBool(true));
    sun->Update();
    EXPECT_EQ(sun->GetCamera(0)->GetFov(), 0.0f);
    EXPECT_EQ(sun->GetCamera(0)->GetOrthoWidth(), 128.0f);
    EXPECT_EQ(sun->GetCamera(0)->GetOrthoHeight(), 128.0f);
}

TEST_F(LightTest, BoxesAndRays)
{
    auto* light = dynamic_cast<Light*>(lights->CreateResource("Light", "boxes"));
    light->Set("Type", SValue::FromInt(LIGHT_POINT));
    light->Set("Range", SValue::FromFloat(3));
    float box[6];
    light->GetBoundingBox(box);
    EXPECT_EQ((std::vector<float>(box, box + 6)), (std::vector<float>{-3, -3, -3, 3, 3, 3}));
    light->Set("Type", SValue::FromInt(LIGHT_DIRECTIONAL));
    light->GetBoundingBox(box);
    EXPECT_EQ((std::vector<float>(box, box + 6)), (std::vector<float>{-1000, -1000, -1000, 1000, 1000, 1000}));

    LightInstance* instance = AttachLight(LIGHT_POINT, {0, 0, 5});
    float t = -1;
    EXPECT_TRUE(instance->IntersectRay({0, 0, 0}, {0, 0, 10}, &t));
    EXPECT_NEAR(t, 0.4f, 1e-6f);
    EXPECT_FALSE(instance->IntersectRay({3, 0, 0}, {3, 0, 10}, &t));
    EXPECT_FALSE(instance->IntersectRay({0, 0, 10}, {0, 0, 20}, &t)); // behind the start
}

TEST_F(LightTest, EachShadowmapAssignmentReplacesThePreviousPrivateCopy)
{
    auto* shadowTemplate = dynamic_cast<RenderTextureResource*>(textures->CreateResource("RenderTexture", "shadow"));
    ASSERT_NE(shadowTemplate, nullptr);
    shadowTemplate->Set("Format", SValue::FromInt(9));
    auto* light = dynamic_cast<Light*>(lights->CreateResource("Light", "caster"));
    light->Set("ShadowTemplate", SValue::FromObject(shadowTemplate));
    ASSERT_NE(light->GetShadowTemplate(), nullptr);
    const std::size_t before = textures->GetResourceCount();

    LightInstance* instance = AttachLight(LIGHT_DIRECTIONAL, {0, 10, 0}, "caster");
    ASSERT_NE(instance->GetShadowmap(), nullptr);
    const std::string first = instance->GetShadowCopyName().c_str();
    EXPECT_EQ(first.rfind("tmp/shadow_", 0), 0u) << first;
    Resource* copy = textures->FindResource(first.c_str());
    ASSERT_NE(copy, nullptr);
    EXPECT_FALSE(copy->IsStoreable());
    EXPECT_EQ(copy->Get("Format").ToInt(), 9);
    EXPECT_NE(instance->GetShadowTexture(), nullptr);
    EXPECT_EQ(textures->GetResourceCount(), before + 1);

    instance->Set("Shadowmap", SValue::FromObject(shadowTemplate));
    const std::string second = instance->GetShadowCopyName().c_str();
    EXPECT_NE(second, first);
    EXPECT_EQ(textures->FindResource(first.c_str()), nullptr);
    EXPECT_NE(textures->FindResource(second.c_str()), nullptr);
    textures->Update(); // removed resources leave the lists at the manager's update
    EXPECT_EQ(textures->GetResourceCount(), before + 1);
    EXPECT_TRUE(instance->IsInUse());

    instance->Set("Shadowmap", SValue::FromInt(0)); // not a render texture: none
    EXPECT_EQ(instance->GetShadowmap(), nullptr);
    EXPECT_EQ(textures->FindResource(second.c_str()), nullptr);
    textures->Update();
    EXPECT_EQ(textures->GetResourceCount(), before);
}

TEST_F(LightTest, AnInstanceThatGoesAwayTakesItsShadowCopyAlong)
{
    auto* shadowTemplate = dynamic_cast<RenderTextureResource*>(textures->CreateResource("RenderTexture", "map"));
    auto* light = dynamic_cast<Light*>(lights->CreateResource("Light", "torch"));
    light->Set("ShadowTemplate", SValue::FromObject(shadowTemplate));
    LightInstance* instance = AttachLight(LIGHT_SPOT, {0, 3, 0}, "torch");
    const std::string name = instance->GetShadowCopyName().c_str();
    ASSERT_NE(textures->FindResource(name.c_str()), nullptr);
    SceneHost* host = hosts.back();
    hosts.pop_back();
    host->Remove();
    EXPECT_EQ(textures->FindResource(name.c_str()), nullptr);
    EXPECT_EQ(lights->GetLightCount(), 0u);
    EXPECT_NE(instance, nullptr);
}

TEST_F(LightTest, ASpareHandedOutAgainIsANewLightWithoutItsShadowCopy)
{
    auto* shadowTemplate = dynamic_cast<RenderTextureResource*>(textures->CreateResource("RenderTexture", "spare"));
    auto* light = dynamic_cast<Light*>(lights->CreateResource("Light", "lamp"));
    light->Set("ShadowTemplate", SValue::FromObject(shadowTemplate));
    LightInstance* instance = AttachLight(LIGHT_SPOT, {1, 2, 3}, "lamp");
    instance->Update();
    instance->SetShadowDrawn(Matrix4{});
    const std::string name = instance->GetShadowCopyName().c_str();
    ASSERT_NE(textures->FindResource(name.c_str()), nullptr);
    ASSERT_EQ(instance->GetLightData()->range, 20.0f);
    EXPECT_TRUE(instance->IsReusableAsCopy());

    instance->onInit(); // as a spare taken from the cache
    EXPECT_EQ(instance->GetShadowmap(), nullptr);
    EXPECT_TRUE(instance->GetShadowCopyName().IsEmpty());
    EXPECT_EQ(textures->FindResource(name.c_str()), nullptr);
    EXPECT_FALSE(instance->IsShadowDrawn());
    EXPECT_FALSE(instance->IsInUse());
    const LightData& data = *instance->GetLightData();
    EXPECT_EQ(data.range, 0.0f);
    EXPECT_EQ(data.position[0], 0.0f);
    EXPECT_EQ(data.owner, instance);
}

} // namespace
} // namespace Keystone::Test
