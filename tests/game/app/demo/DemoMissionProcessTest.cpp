// The built game on the shipped demo data plays the demo mission from the menu to its end, won
// and then lost. A
// script of the test's, run by the start script as a coroutine (a yieldable script resource),
// stands in for the player at the menu and in the fight: it loads the mission, kills each
// creature the spawners make, watches the Kill objective and the spawners, and prints what it
// saw on the game's standard output. Frames run as fast as the game draws them; the script
// bounds every wait by a frame count and says so when one runs out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/TempFolder.h"

namespace Keystone::Test
{
namespace
{

// Each wait only ends a hang: a sanitised game loading its menu and the level, then playing, on
// two busy cores.
constexpr int kLineMs = 600000;
// On its way out the game finishes the shader variants the level asked for, built in the
// background; a sanitised build takes minutes over them on a busy machine.
constexpr int kStopMs = 400000;

// The driver: each report is one line "DEMO <step> key=value ...".
constexpr const char* kDriver = R"(-- Plays the demo mission for the test, one frame per Sleep(0).
local function say(step, values)
  local line = 'DEMO ' .. step
  for _, pair in ipairs(values) do
    line = line .. ' ' .. pair[1] .. '=' .. tostring(pair[2])
  end
  io.stdout:write(line .. '\n')
  io.stdout:flush()
end
local function frame() gScriptManager.Sleep(0) end
local function waitFor(test, limit)
  local frames = 0
  while not test() and frames < limit do
    frame()
    frames = frames + 1
  end
  return frames
end

say('menu', {{'state', gGame.State}})
frame()
gGame.Load('demo')
local loading = waitFor(function() return gGame.State == 5 end, 3000)
local player = gGame.GetLocalPlayer()
say('game', {{'state', gGame.State}, {'frames', loading}, {'type', player and player.CreatureType},
             {'model', player and player.Model ~= nil}, {'weapon', player and player.Weapon and player.Weapon.Name},
             {'health', player and player.Health}})

-- The fight: every half second each living creature of a spawner dies. The hero stays by the
-- start, inside the ring of the Hold objective that follows the Kill objective.
DemoKills = 0
DemoWalkers = 0
DemoRunners = 0
local objective = gSceneManager.Find('DemoKill')
local hold = gSceneManager.Find('DemoHold')
local killsAtDone = -1
local held = false
DemoBrutes = 0
DemoBrutesSeen = false
local spawners = {gSceneManager.Find('DemoSpawnerA'), gSceneManager.Find('DemoSpawnerB')}
local completed = false
-- Each spawner says when its run is over.
DemoFinished = 0
for _, spawner in ipairs(spawners) do
  spawner.EndScript = 'DemoFinished = DemoFinished + 1'
end
local frames = 0
while gGame.State == 5 and frames < 12000 do
  frame()
  frames = frames + 1
  if frames % 30 == 0 then
    gGame.CharactersRunScript([[
      if this.GetSpawner() ~= nil and this.Health > 0 then
        DemoKills = DemoKills + 1
        if this.CreatureType == 5 and this.Model ~= nil then DemoWalkers = DemoWalkers + 1 end
        if this.CreatureType == 6 and this.Model ~= nil then DemoRunners = DemoRunners + 1 end
        if this.CreatureType == 9 and this.Model ~= nil then DemoBrutes = DemoBrutes + 1 end
        this.Kill()
      end]])
  end
  if gGame.State == 5 then
    if objective.Completed and killsAtDone < 0 then
      killsAtDone = DemoKills
    end
    completed = completed or objective.Completed
    -- The brutes come while the ring is held: counted as they show, since the ring may be held
    -- before the next round of kills on a slow machine.
    if completed and not held and frames % 5 == 0 then
      gGame.CharactersRunScript([[
        if this.GetSpawner() ~= nil and this.Health > 0 and this.CreatureType == 9 then
          DemoBrutesSeen = true
        end]])
    end
    held = held or hold.Completed
  end
end
say('end', {{'state', gGame.State}, {'frames', frames}, {'kills', killsAtDone}, {'walkers', DemoWalkers},
            {'runners', DemoRunners}, {'brutes', DemoBrutes}, {'brutesSeen', DemoBrutesSeen}, {'held', held},
            {'completed', completed}, {'finished', DemoFinished}})

-- Again, and this time the hero falls: each character it is given dies at once, until the
-- lives run out and the mission is lost.
frame()
gGame.Load('demo')
loading = waitFor(function() return gGame.State == 5 end, 3000)
say('again', {{'state', gGame.State}, {'frames', loading}})
local deaths = 0
local heroes = {}
frames = 0
while gGame.State == 5 and frames < 6000 do
  frame()
  frames = frames + 1
  local hero = gGame.GetLocalPlayer()
  if hero ~= nil and hero.Health > 0 and frames % 10 == 0 then
    heroes[hero.Name .. '#' .. tostring(hero.NetworkID)] = true
    deaths = deaths + 1
    hero.Kill()
  end
end
local characters = 0
for _ in pairs(heroes) do characters = characters + 1 end
say('lost', {{'state', gGame.State}, {'frames', frames}, {'deaths', deaths}, {'characters', characters}})
)";

// The words "key=value" of a report line.
std::map<std::string, std::string> Values(const std::string& line)
{
    std::map<std::string, std::string> values;
    std::istringstream in(line);
    std::string word;
    while (in >> word)
        if (const std::size_t equals = word.find('='); equals != std::string::npos)
            values[word.substr(0, equals)] = word.substr(equals + 1);
    return values;
}

void Append(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::app | std::ios::binary);
    out << text;
}

TEST(DemoMissionProcess, TheDemoMissionIsWonThenLostFromTheMenu)
{
    namespace fs = std::filesystem;
    TempFolder folder;
    const fs::path data = folder.Path() / "run";
    fs::create_directories(data);
    fs::copy(KS_GAME_BASE_DIR, data / "base", fs::copy_options::recursive);
    // The driver joins the shipped data as a designer's script would: a yieldable script
    // resource that the start script runs once the menu is up.
    folder.Write("run/base/scripts/demo_driver.lua", kDriver);
    Append(data / "base" / "resources" / "Script.xml",
           "<Script><Att Name=\"Name\" Val=\"demo_driver\"/><Att Name=\"TypeName\" Val=\"Script\"/>"
           "<Att Name=\"FileName\" Val=\"scripts/demo_driver.lua\"/><Att Name=\"Yieldable\" Val=\"1\"/></Script>\n");
    Append(data / "base" / "scripts" / "start.lua", "\ngScriptManager.Run('demo_driver')\n");
    // A small window, as a player's settings file gives it: nothing here reads the pictures.
    folder.Write("home/Ytx/config.xml",
                 "<Attributes>\n<Attribute Name=\"Width\" Val=\"640\"/>\n<Attribute Name=\"Height\" Val=\"360\"/>\n"
                 "</Attributes>\n");

    ChildProcess game("/usr/bin/env", {"-C", data.string(), "XDG_DATA_HOME=" + (folder.Path() / "home").string(),
                                       KS_EMBERTIDE_PATH, "-lobby", "127.0.0.1:1"});
    ASSERT_TRUE(game.Started());
    std::string line;

    // The menu is up with the shipped mission list.
    ASSERT_TRUE(game.WaitFor("DEMO menu", line, kLineMs));
    EXPECT_EQ(Values(line)["state"], "1") << line;

    // The mission loaded into play, with the menu's first character (the comrade) in slot 0: his
    // model, his rifle in hand and his health from the creature definitions.
    ASSERT_TRUE(game.WaitFor("DEMO game", line, kLineMs));
    auto values = Values(line);
    EXPECT_EQ(values["state"], "5") << line;
    EXPECT_EQ(values["type"], "96") << line;
    EXPECT_EQ(values["model"], "true") << line;
    EXPECT_EQ(values["weapon"], "AK47") << line;
    EXPECT_EQ(values["health"], "200") << line;

    // The spawners made their six walkers and six runners, each wearing its model; with all twelve
    // dead the spawners finished and the Kill objective was completed. The Hold objective then
    // sent the brutes, and once the hero had stood in its ring long enough the mission ended back
    // at the menu.
    ASSERT_TRUE(game.WaitFor("DEMO end", line, kLineMs));
    values = Values(line);
    EXPECT_EQ(values["state"], "1") << line;
    EXPECT_EQ(values["kills"], "12") << line;
    EXPECT_EQ(values["walkers"], "6") << line;
    EXPECT_EQ(values["runners"], "6") << line;
    EXPECT_EQ(values["completed"], "true") << line;
    EXPECT_EQ(values["finished"], "2") << line;
    EXPECT_EQ(values["held"], "true") << line;
    EXPECT_EQ(values["brutesSeen"], "true") << line;

    // Played again, the hero dies three times (two respawns, each a character of its own) and
    // the mission is lost back to the menu.
    ASSERT_TRUE(game.WaitFor("DEMO again", line, kLineMs));
    EXPECT_EQ(Values(line)["state"], "5") << line;
    ASSERT_TRUE(game.WaitFor("DEMO lost", line, kLineMs));
    values = Values(line);
    EXPECT_EQ(values["state"], "1") << line;
    EXPECT_EQ(values["deaths"], "3") << line;
    EXPECT_EQ(values["characters"], "3") << line;

    // Asked to stop at the menu, it stops cleanly.
    game.Terminate();
    EXPECT_EQ(game.Wait(kStopMs), 0);
}

} // namespace
} // namespace Keystone::Test
