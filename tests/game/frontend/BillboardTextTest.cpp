/*
 * Checks two things a player reads over the scene: the text found for a key in the script table
 * Billboards, and the fraction a health bar takes from its actor's Health and InitialHealth. Each
 * lookup reads the live state, so the tests change the table or the properties and ask again.
 */
#include <gtest/gtest.h>

#include "game/actors/GameActor.h"
#include "game/frontend/BillboardText.h"
#include "game/frontend/GUIGameActorHealth.h"
#include "game/map/MapActor.h"
#include "tests/game/GameTestSupport.h"

namespace Keystone::Test
{

class BillboardTextTest : public GameSceneFixture
{
protected:
    void CreateMorePlugins() override
    {
        GameSceneFixture::CreateMorePlugins();
        CreatePlugin<MapActor>(root);
    }
};

TEST_F(BillboardTextTest, KeysReadTheScriptTableOrAnswerThemselves)
{
    EXPECT_EQ(GetBillboardText("HealthFull"), "HealthFull(NO LOCALIZADO)"); // no table yet
    scripts->RunNow("Billboards = { HealthFull = 'Health full', Ammo = 'Ammo' }", nullptr);
    struct Case
    {
        const char* key;
        const char* text;
    };
    const Case cases[] = {
        {"HealthFull", "Health full"},
        {"Unknown", "Unknown(NO LOCALIZADO)"},
        {"it's']; x = 1 --", "it's']; x = 1 --(NO LOCALIZADO)"}, // a key never ends the expression early
        {"back\\slash", "back\\slash(NO LOCALIZADO)"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(GetBillboardText(k.key), k.text) << k.key;
    // The third key would have assigned x had it been run as script, so x staying nil shows it was
    // handled as plain text.
    EXPECT_TRUE(scripts->Eval("x == nil", nullptr).ToBool());
    // 4 characters of key plus 15 of mark make 19.
    EXPECT_EQ(GetBillboardText("Gone").size(), 19u); // the key and the mark, no blank between
}

TEST_F(BillboardTextTest, HealthBarFractionFollowsThePropAndStaysInRange)
{
    auto* prop = Make<MapActor>("MapActor", "Crate");
    scene->AddObject(prop);
    Frame();
    GUIGameActorHealth bar(prop, 64.0f, "");
    EXPECT_FLOAT_EQ(bar.GetHealthFraction(), 1.0f);
    prop->Set("Health", SValue::FromFloat(25.0f));
    EXPECT_FLOAT_EQ(bar.GetHealthFraction(), 0.25f);
    // Below zero the fraction stops at 0 instead of going negative.
    prop->Set("Health", SValue::FromFloat(-5.0f));
    EXPECT_FLOAT_EQ(bar.GetHealthFraction(), 0.0f);
    // With no initial health there is nothing to divide by, and the bar answers 0.
    prop->Set("InitialHealth", SValue::FromFloat(0.0f));
    EXPECT_FLOAT_EQ(bar.GetHealthFraction(), 0.0f);
}

} // namespace Keystone::Test
