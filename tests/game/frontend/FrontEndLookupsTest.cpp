// The front end's lookups for the vector UI: menu texts from the localisation scripts, also
// through the front-end services the game installs.

#include <gtest/gtest.h>

#include "game/frontend/FrontEndLookups.h"
#include "game/frontend/GUIFrontEnd.h"
#include "tests/game/GameTestSupport.h"
#include "ui/gui/FrontEnd.h"

namespace Keystone::Test
{

using FrontEndLookupsTest = GameSceneFixture;

TEST_F(FrontEndLookupsTest, MenuTextsReadTheScriptTableOrSayTheyAreMissing)
{
    EXPECT_EQ(GetMenuText("PLAY"), "PLAY(NO LOCALIZADO)"); // no table yet
    scripts->RunNow("MenuTexts = { PLAY = 'Play', COUNT = 3 }", nullptr);
    struct Case
    {
        const char* key;
        const char* text;
    };
    const Case cases[] = {
        {"PLAY", "Play"},
        {"COUNT", "3"},
        {"QUIT", "QUIT(NO LOCALIZADO)"},
        {"it's']; y = 1 --", "it's']; y = 1 --(NO LOCALIZADO)"}, // a key never ends the expression early
    };
    for (const Case& k : cases)
        EXPECT_EQ(GetMenuText(k.key), k.text) << k.key;
    EXPECT_TRUE(scripts->Eval("y == nil", nullptr).ToBool());

    InstallGameGUIFrontEnd();
    ASSERT_NE(IGUIFrontEnd::Get(), nullptr);
    EXPECT_EQ(IGUIFrontEnd::Get()->GetMenuText("PLAY"), "Play");
    RemoveGameGUIFrontEnd();
    EXPECT_EQ(IGUIFrontEnd::Get(), nullptr);
}

} // namespace Keystone::Test
