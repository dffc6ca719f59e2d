// Spot lights: their own light resources with consecutive names, the light's range and the
// cone's scale, and the light resource removed with the spot light.
#include "game/combat/SpotLight.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/render/Light.h"
#include "tests/game/GameTestSupport.h"

namespace Keystone::Test
{
namespace
{

// Runs spot lights in a scene stepped at a fixed 1/60 s and checks the light resource each one
// owns. AddSpot puts a light in the scene, Frame steps it, and only then do the tests read its
// resource. NumberOf turns the resource's name into its number, so tests compare numbers relative
// to each other and hold wherever the count starts.
class SpotLightTest : public FixedFrameGameFixture
{
protected:
    SpotLightTest() : FixedFrameGameFixture(1.0f / 60.0f) {}
    void CreateMorePlugins() override
    {
        FixedFrameGameFixture::CreateMorePlugins();
        lights = CreatePlugin<LightManager>(root);
        CreatePlugin<SpotLight>(root);
    }
    SpotLight* AddSpot(const char* name)
    {
        auto* spot = Make<SpotLight>("SpotLight", name);
        scene->AddObject(spot);
        return spot;
    }
    // Cuts the prefix off the name and parses the rest, so "_int/light_12" gives 12. The resource
    // must exist, and the prefix is assumed, not checked.
    static int NumberOf(SpotLight* spot)
    {
        const std::string name = spot->GetLightResource()->GetName().c_str();
        return std::stoi(name.substr(std::string("_int/light_").size()));
    }

    LightManager* lights = nullptr;
};

TEST_F(SpotLightTest, TwoSpotsMakeTwoLightsWithConsecutiveNumbers)
{
    SpotLight* first = AddSpot("SpotA");
    SpotLight* second = AddSpot("SpotB");
    Frame();
    ASSERT_NE(first->GetLightResource(), nullptr);
    ASSERT_NE(second->GetLightResource(), nullptr);
    // Searching backwards from position 0 can match only at the start, so 0 means the name has the
    // prefix.
    EXPECT_EQ(first->GetLightResource()->GetName().ToStdString().rfind("_int/light_", 0), 0u);
    EXPECT_EQ(NumberOf(second), NumberOf(first) + 1);
    EXPECT_EQ(first->GetLightResource()->Get("Type").ToInt(), 2);
    EXPECT_FALSE(first->GetLightResource()->IsStoreable());
}

TEST_F(SpotLightTest, FovAndRangeSetTheConeAndTheLightsReach)
{
    const Vector3 scale = SpotLight::ConeScale(45.0f, 5.0f);
    EXPECT_NEAR(scale.x, 5.858f, 1e-3f);
    EXPECT_FLOAT_EQ(scale.y, 5.0f);
    EXPECT_NEAR(scale.z, 5.858f, 1e-3f);
    SpotLight* spot = AddSpot("Spot");
    Frame();
    auto* light = dynamic_cast<LightInstance*>(spot->GetLight());
    // Null here means either no light or one of another type.
    ASSERT_NE(light, nullptr);
    EXPECT_FLOAT_EQ(light->Get("Range").ToFloat(), 10.0f);
    EXPECT_FLOAT_EQ(spot->GetLightResource()->Get("SpotAngle").ToFloat(), 45.0f);
    // The effect's resource slots are hidden.
    EXPECT_EQ(Scriptable::FindAttribute(spot, "StartTime"), nullptr);
}

TEST_F(SpotLightTest, RemovingASpotDeletesItsLightAndTheNextSpotTakesTheNextNumber)
{
    SpotLight* spot = AddSpot("Spot");
    // This extra reference keeps the spot readable after the scene drops it, until Release below.
    spot->AddRef();
    Frame();
    // Copied as text, because the resource should be gone when the name is looked up.
    const std::string name = spot->GetLightResource()->GetName().c_str();
    const int number = NumberOf(spot);
    scene->RemoveObject(spot);
    Frame();
    EXPECT_EQ(spot->GetLightResource(), nullptr);
    EXPECT_EQ(lights->FindResource(name.c_str()), nullptr);
    spot->Release();
    SpotLight* next = AddSpot("Spot2");
    Frame();
    ASSERT_NE(next->GetLightResource(), nullptr);
    // The freed number is not reused: after 4 comes 5, even with 4 deleted.
    EXPECT_EQ(NumberOf(next), number + 1);
}

} // namespace
} // namespace Keystone::Test
