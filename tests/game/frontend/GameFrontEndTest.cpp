// The game's front-end services for the vector UI: menu texts from the localisation scripts, and
// the front end the game installs.

#include <gtest/gtest.h>

#include "game/frontend/GameFrontEnd.h"
#include "tests/game/GameTestSupport.h"

namespace Keystone::Test
{

using GameFrontEndTest = GameSceneFixture;

TEST_F(GameFrontEndTest, MenuTextsReadTheScriptTableOrSayTheyAreMissing)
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
    EXPECT_EQ(GameFrontEnd::Get().GetMenuText("PLAY"), "Play");
}

TEST_F(GameFrontEndTest, TheInstalledFrontEndIsTheGames)
{
    GameFrontEnd::Install();
    EXPECT_EQ(IGUIFrontEnd::Get(), &GameFrontEnd::Get());
    IGUIFrontEnd::Install(nullptr);
    EXPECT_EQ(IGUIFrontEnd::Get(), nullptr);
}

} // namespace Keystone::Test
