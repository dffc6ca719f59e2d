/*
 * Runs a lobby directory and several games as processes of one group, and steers each game through
 * text. StartDirectory comes first, because the port it reads is the address StartGame hands out
 * by default. PrepareRun lays out a private data copy and home for each run; StartGame adds the
 * Lua driver and an empty command file to it before launching the process. From then on Command
 * appends lines to that file, the driver looks for new ones every frame, advances one step at a
 * time and prints "NET" lines, and Value picks single fields out of those. The list of command
 * files runs parallel to the group's members, so one index serves both.
 */
#include "tests/support/GameRuns.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/DemoShaderCache.h"

namespace Keystone::Test
{

namespace
{

// The driver, after a first line naming its command file ("local commandsPath = ...").
constexpr const char* kNetDriver = R"(
-- Drives this run for the test: one frame per Sleep(0), commands from the file the test appends
-- to, reports on the standard output.
local net = gNetworkManager
local function say(step, values)
  local line = 'NET ' .. step
  for _, pair in ipairs(values) do
    line = line .. ' ' .. pair[1] .. '=' .. tostring(pair[2])
  end
  io.stdout:write(line .. '\n')
  io.stdout:flush()
end
local function frame() gScriptManager.Sleep(0) end

-- The complete lines the test appended since the last look.
local taken = 0
local function newCommands()
  local lines = {}
  local file = io.open(commandsPath, 'rb')
  if file == nil then return lines end
  file:seek('set', taken)
  local text = file:read('*a') or ''
  file:close()
  for line in text:gmatch('([^\n]*)\n') do
    lines[#lines + 1] = line
    taken = taken + #line + 1
  end
  return lines
end

-- The table sorted by id; true too when every ping this machine measures was measured.
local function players()
  local entries = {}
  local measured = true
  local role = net.GetRole()
  local host = net.GetHostID()
  local me = net.GetLocalID()
  for i = 0, net.GetPlayerCount() - 1 do
    local id = net.GetPlayerID(i)
    local ping = net.GetPlayerPing(i)
    if id ~= me and (role == 1 or id == host) and ping < 0 then measured = false end
    entries[#entries + 1] = {id = id, text = id .. ':' .. net.GetPlayerName(i) .. ':' .. net.GetPlayerState(i) ..
                                           ':' .. ping}
  end
  table.sort(entries, function(a, b)
    if #a.id ~= #b.id then return #a.id < #b.id end
    return a.id < b.id
  end)
  local texts = {}
  for _, entry in ipairs(entries) do texts[#texts + 1] = entry.text end
  return table.concat(texts, ','), measured
end

-- Each command answers the step run once a frame until it says it is done. The lines waiting
-- behind the running one: a step that lasts "until the next command" ends once one waits.
local queue = {}
local commands = {}
function commands.host()
  net.Host(false)
  return function()
    local lobby = net.GetLobby()
    if lobby == '0' or lobby == '' then return false end
    say('hosted', {{'lobby', lobby}})
    return true
  end
end
function commands.join(lobby)
  local frames = 0
  return function()
    if frames % 30 == 0 then net.RequestLobbyList() end
    frames = frames + 1
    for i = 0, net.GetLobbyCount() - 1 do
      if net.GetLobbyID(i) == lobby then
        say('joining', {{'lobby', lobby}, {'members', net.GetLobbyMembers(i)}})
        net.JoinGame(lobby)
        return true
      end
    end
    return false
  end
end
commands['table'] = function(count)
  return function()
    local text, measured = players()
    if net.GetPlayerCount() ~= tonumber(count) or not measured then return false end
    say('table', {{'role', net.GetRole()}, {'count', net.GetPlayerCount()}, {'lag', net.GetLag()},
                  {'players', text}})
    return true
  end
end
-- Waits until the table holds the player of that id in that state (1 joined, 2 ready).
function commands.player(argument)
  local id, wanted = argument:match('^(%S+)%s+(%S+)$')
  return function()
    for i = 0, net.GetPlayerCount() - 1 do
      if tostring(net.GetPlayerID(i)) == id and net.GetPlayerState(i) == tonumber(wanted) then
        say('player', {{'id', id}, {'state', wanted}})
        return true
      end
    end
    return false
  end
end
function commands.leave()
  net.Leave()
  say('left', {{'role', net.GetRole()}})
  return nil
end
function commands.start()
  net.StartGame()
  return nil
end
-- Waits for play, then tells the four slots as this machine has them.
function commands.play()
  return function()
    if gGame.State ~= 5 then return false end
    local slots = {}
    for i = 0, 3 do slots[#slots + 1] = net.GetSlot(i) end
    local hero = gGame.GetLocalPlayer()
    -- The creatures reach the start within seconds: the hero stands unhurt until it has walked,
    -- so that the checks before the fight find it alive, and the creatures stand where they were
    -- made until the fight, so that a hit's health is the only change the others have to show.
    if hero ~= nil then hero.Invulnerable = true end
    gAIManager.Enabled = false
    say('game', {{'state', gGame.State}, {'local', hero and hero.NetworkID or 0}, {'slots', table.concat(slots, ',')}})
    return true
  end
end
-- Plays until the mission ends; with "kill", every creature of a spawner dies each half second.
-- Watches the objective named second (if any) for its completion.
function commands.fight(argument)
  local mode, watched = argument:match('^(%S*)%s*(%S*)$')
  local frames = 0
  local completed = false
  FightWalkers = {}
  gAIManager.Enabled = true
  return function()
    frames = frames + 1
    if gGame.State == 5 and frames < 18000 then
      -- Every walker and runner (the Kill objective's creatures) this machine has seen, by
      -- network id.
      gGame.CharactersRunScript('if this.CreatureType == 5 or this.CreatureType == 6 then FightWalkers[this.NetworkID] = true end')
      -- The local player fires ahead every half second, its shots carried to the others. It
      -- stands unhurt through the fight: the creatures chase the players, and the run is about
      -- the objectives agreeing, not about who outlives whom.
      local hero = gGame.GetLocalPlayer()
      if hero ~= nil then hero.Invulnerable = true end
      if hero ~= nil and frames % 30 == 15 then hero.RunAction(7, hero.GetYaw()) end
      if mode == 'kill' and frames % 30 == 0 then
        gGame.CharactersRunScript('if this.GetSpawner() ~= nil and this.Health > 0 then this.Kill() end')
      end
      local objective = watched ~= '' and gSceneManager.Find(watched) or nil
      completed = completed or (objective ~= nil and objective.Completed == true)
      return false
    end
    local ids = {}
    for id in pairs(FightWalkers) do ids[#ids + 1] = id end
    table.sort(ids)
    say('ended', {{'state', gGame.State}, {'menu', gGame.GetMenuState()}, {'frames', frames},
                  {'completed', completed}, {'walkers', table.concat(ids, ',')}})
    return true
  end
end
-- What this machine has of the character of a network id: {x, z, health}, or nil without one;
-- and whether that answer is ready. Scripts handed to the characters run at the scripts' next
-- update (never inside the driver's own), so a look asked in one frame is read in a later one,
-- as values, not the character itself (which may be gone by then).
local asked, askedFor = 0, nil
local function character(id)
  local n = tonumber(id) or -1
  local ready = askedFor == n and DriverSwept == asked
  local found = DriverFound
  if ready or askedFor ~= n then
    asked = asked + 1
    askedFor = n
    DriverFound = nil
    gGame.CharactersRunScript('DriverSwept = ' .. asked .. ' if this.NetworkID == ' .. n ..
                              ' then local p = this.Pos DriverFound = {x = p.x, z = p.z, health = this.Health} end')
  end
  if not ready then return nil, false end
  return found, true
end
local function place(value) return string.format('%.2f', value) end
-- Moves the local player (dx, dz) over 20 frames, holds it there 10 more, then tells where it
-- stands (few frames: a sanitized host stepping every creature runs slowly).
function commands.walk(argument)
  local dx, dz = argument:match('^(%S+)%s+(%S+)$')
  dx, dz = tonumber(dx), tonumber(dz)
  local sx, sy, sz = nil, nil, nil
  local frames = 0
  return function()
    local hero = gGame.GetLocalPlayer()
    if hero == nil then return false end
    if sx == nil then
      local p = hero.Pos
      sx, sy, sz = p.x, p.y, p.z
    end
    frames = frames + 1
    local t = math.min(frames / 20, 1)
    hero.Pos = Vector3(sx + dx * t, sy, sz + dz * t)
    if frames < 30 then return false end
    hero.Invulnerable = false
    local p = hero.Pos
    say('walked', {{'id', hero.NetworkID}, {'fromx', place(sx)}, {'fromz', place(sz)}, {'x', place(p.x)},
                   {'z', place(p.z)}})
    return true
  end
end
-- Waits until the character of that id stands within a unit of (x, z) on this machine (a copy
-- steers until it is within half a unit of the place its owner reported, in quarter units).
function commands.seen(argument)
  local id, x, z = argument:match('^(%S+)%s+(%S+)%s+(%S+)$')
  x, z = tonumber(x), tonumber(z)
  return function()
    local found = character(id)
    if found == nil or (found.x - x) * (found.x - x) + (found.z - z) * (found.z - z) > 1 then return false end
    say('seen', {{'id', id}, {'x', place(found.x)}, {'z', place(found.z)}})
    return true
  end
end
-- A walker's claws strike the character of that id (every half second until its health has
-- gone down); tells its health after.
function commands.hurt(id)
  local frames = 0
  local before = nil
  local n = tonumber(id) or -1
  return function()
    local found = character(id)
    if found == nil then return false end
    before = before or found.health
    if found.health < before then
      say('hurt', {{'id', id}, {'health', place(found.health)}})
      return true
    end
    frames = frames + 1
    if frames % 30 ~= 1 then return false end
    -- Both run at the scripts' next update, one after the other: the walker is fresh.
    gGame.CharactersRunScript('if this.CreatureType == 5 and this.Health > 0 then DriverHitter = this end')
    gGame.CharactersRunScript('if this.NetworkID == ' .. n .. ' and DriverHitter ~= nil then local p = this.Pos ' ..
                              'gShootManager.Explode(Vector3(p.x, p.y, p.z - 1), gWeaponManager.DemoClaws, ' ..
                              'DriverHitter) DriverHitter = nil end')
    return false
  end
end
-- Waits until the character of that id has that health (to a hundredth) on this machine.
function commands.health(argument)
  local id, value = argument:match('^(%S+)%s+(%S+)$')
  return function()
    local found = character(id)
    if found == nil or place(found.health) ~= place(tonumber(value)) then return false end
    say('health', {{'id', id}, {'health', place(found.health)}})
    return true
  end
end
-- Waits until the character of that id is in the game and alive on this machine.
function commands.alive(id)
  return function()
    local found = character(id)
    if found == nil or found.health <= 0 then return false end
    say('alive', {{'id', id}, {'health', place(found.health)}})
    return true
  end
end
-- Waits until no character of that id is in the game here (a dead character leaves the scene).
function commands.gone(id)
  return function()
    local found, ready = character(id)
    if not ready or found ~= nil then return false end
    say('gone', {{'id', id}})
    return true
  end
end
-- Holds push-to-talk (this game's microphone is the test's tone); once a chunk of its voice went
-- out it says so. It lets go when the next command comes, and ends once what it recorded went out.
function commands.talk()
  local said = false
  net.HoldTalk(true)
  return function()
    local me = net.GetLocalID()
    if not said and net.IsSpeaking(me) then
      said = true
      say('talking', {{'id', me}})
    end
    if not said or #queue == 0 then return false end
    net.HoldTalk(false)
    return not net.IsSpeaking(me)
  end
end
-- Waits until the voice of the player of that id is heard here; tells which players of the
-- table are heard (or, this machine's own, sent) then.
function commands.hears(id)
  return function()
    if not net.IsSpeaking(id) then return false end
    local ids = {}
    for i = 0, net.GetPlayerCount() - 1 do
      local player = net.GetPlayerID(i)
      if net.IsSpeaking(player) then ids[#ids + 1] = player end
    end
    table.sort(ids)
    say('hears', {{'id', id}, {'speaking', table.concat(ids, ',')}})
    return true
  end
end
-- The local player fires ahead every half second until the next command comes; then tells how
-- many shots it asked for.
function commands.fire()
  local frames, shots = 0, 0
  return function()
    local hero = gGame.GetLocalPlayer()
    if hero == nil then return false end
    frames = frames + 1
    if frames % 30 == 1 then
      hero.RunAction(7, hero.GetYaw())
      shots = shots + 1
    end
    if #queue == 0 then return false end
    say('fired', {{'id', hero.NetworkID}, {'shots', shots}})
    return true
  end
end
-- Waits until the character of that network id is seen shooting here (its action 7 running, as
-- the machine that steers it said).
function commands.shooting(id)
  local n = tonumber(id) or -1
  DriverShooting = false
  return function()
    if DriverShooting then
      say('shooting', {{'id', id}})
      return true
    end
    gGame.CharactersRunScript('if this.NetworkID == ' .. n .. ' and this.IsRunningAction(7) then DriverShooting = true end')
    return false
  end
end
-- Waits until the main menu shows that state (its pages open over frames after a request).
function commands.menu(wanted)
  return function()
    local state = gGame.GetMenuState()
    if state ~= tonumber(wanted) then return false end
    say('menu', {{'state', state}, {'game', gGame.State}})
    return true
  end
end
function commands.echo(text)
  io.stdout:write('NET echo ' .. text .. '\n')
  io.stdout:flush()
  return nil
end

local step = nil
local last = ''
-- The main page's entry ends any session: host and join only once the intro has given way to it.
while gGame.GetMenuState() ~= 2 do frame() end
say('ready', {{'id', net.GetLocalID()}})
while true do
  for _, line in ipairs(newCommands()) do queue[#queue + 1] = line end
  if step == nil and #queue > 0 then
    local line = table.remove(queue, 1)
    local name, argument = line:match('^(%S+)%s*(.*)$')
    local command = name and commands[name]
    if command == nil then
      say('unknown', {{'command', line}})
    else
      step = command(argument)
    end
  end
  if step ~= nil and step() then step = nil end
  local popup = net.GetPopup()
  local state = 'role=' .. net.GetRole() .. ' count=' .. net.GetPlayerCount() .. ' connecting=' ..
                (net.IsConnecting() and 1 or 0) .. ' popup=' .. (popup == '' and 'none' or popup)
  if state ~= last then
    last = state
    io.stdout:write('NET state ' .. state .. '\n')
    io.stdout:flush()
  end
  frame()
end
)";

// Serves two kinds of file: the shipped script files that StartGame extends before the launch, and
// the command file that grows while the driver reads it. It only ever adds at the end, which the
// driver relies on: it remembers how many bytes it has taken and seeks there. After "host\n" that
// count is 4 + 1 = 5, and the next command has to begin at byte 5.
void AppendText(const std::filesystem::path& path, const std::string& text)
{
    // Binary mode keeps a newline a single byte on every platform. The driver reads the file as
    // raw bytes and splits at the newline, so a translated line end would leave a carriage return
    // on the command's argument, and a lobby id would no longer compare equal.
    std::ofstream out(path, std::ios::app | std::ios::binary);
    // The stream flushes and closes as it goes out of scope, so the text has been handed to the
    // system by the time the function returns, and a running driver can find it at its next look.
    out << text;
}

// A Lua long string holding `text` (a path of the test's temporary folder).
std::string LuaLongString(const std::string& text)
{
    // A long string takes no escapes, so quotes and backslashes in a path pass through unchanged;
    // only its own closing bracket could end it early. A plain path such as /tmp/a therefore
    // becomes [=[/tmp/a]=].
    std::string level = "=";
    // Lengthens the delimiter until the text does not contain it. For /tmp/a]=]b the first try is
    // found in the text, the level grows to two signs, and the result is [==[/tmp/a]=]b]==]. The
    // loop ends because a finite text cannot hold ever longer delimiters.
    while (text.find("]" + level + "]") != std::string::npos)
        level += "=";
    // Both brackets must carry the same number of equal signs, since Lua closes a long string only
    // at the matching level.
    return "[" + level + "[" + text + "]" + level + "]";
}

} // namespace

// Starts no process; it only keeps the program paths and passes the hang guard on to the group.
// The port stays 0 until StartDirectory has succeeded, so DirectoryAddress gives nothing usable
// before that.
GameRuns::GameRuns(GamePrograms programs, int hangGuardMs)
    : m_Programs(std::move(programs)), m_Group(hangGuardMs)
{
}

// Launches the directory and blocks until it has printed its address or the group gives up
// waiting. Call it before any StartGame that leaves its lobby address empty, since that address is
// built from the port stored here.
bool GameRuns::StartDirectory()
{
    // Port 0 leaves the choice to the system, so test runs side by side on one machine do not
    // compete for a fixed port. The real number is known only from the program's output.
    m_Directory = m_Group.Start("lobbyd", m_Programs.lobbyd, {"--listen", "127.0.0.1:0", "--idle-exit", "120"},
                                m_Folder.Path());
    // Gives the new member its place in the command list. The place stays an empty path, which is
    // how Command recognises a program without a driver.
    m_Commands.resize(m_Group.Size());
    std::string line;
    // The pattern asks for at least one digit and for the line to end right after the digits. That
    // is what lets the parsing below take everything behind the last colon as the port.
    if (!m_Group.WaitFor(m_Directory, "listening on 127\\.0\\.0\\.1:[0-9]+$", &line))
        return false;
    m_Port = static_cast<uint16_t>(std::stoul(line.substr(line.rfind(':') + 1)));
    // A reported port of 0 counts as a failed start, because no game could connect to it.
    return m_Port != 0;
}

// Builds what StartGame and StartPlayer have in common: <name>/run/base with the data and, unless
// the caller gave one, <name>/home. Each name can be used for one run only, since the copy does
// not overwrite and throws when it meets a file already there. The identity is written only for a
// userId other than 0, and the settings only when width and height are both above 0; a width alone
// changes nothing.
GameRuns::RunFolders GameRuns::PrepareRun(const GameStart& start)
{
    namespace fs = std::filesystem;
    RunFolders folders;
    // Everything of one run lies below this folder, so runs with different names share no files
    // unless they are given the same home.
    folders.folder = m_Folder.Path() / start.name;
    folders.run = folders.folder / "run";
    // A home given by the caller is used as it stands, so what an earlier run left there is still
    // present for this one. With userId 0 and no window size, nothing in this function writes to
    // it.
    folders.home = start.home.empty() ? folders.folder / "home" : start.home;
    // The run folder has to exist before the copy, which creates the base folder itself but not
    // the parents above it.
    fs::create_directories(folders.run);
    // Every run needs a copy of its own because StartGame appends to the script list and the start
    // script inside it. On shared data those additions would pile up, and each game would run the
    // drivers of the others.
    fs::copy(m_Programs.data, folders.run / "base", fs::copy_options::recursive);
    // The level's shaders as the warm-up run compiled them, where the tests have one: each game
    // would otherwise compile them all afresh, minutes of a small machine's processors.
    CopySharedDemoShaderCache(folders.run / "base");
    // Its identity: the directory refuses a second sign-in of one id, and the tables name it.
    if (start.userId != 0)
        WriteAll(folders.home / "Ytx" / "online" / "identity.txt",
                 "id " + std::to_string(start.userId) + "\nname " + start.name + "\n");
    // A small window, as a player's settings file gives it: the software rasteriser draws a
    // ninth of the default frame's pixels.
    if (start.width > 0 && start.height > 0)
        WriteAll(folders.home / "Ytx" / "config.xml",
                 "<Attributes>\n<Attribute Name=\"Width\" Val=\"" + std::to_string(start.width) +
                     "\"/>\n<Attribute Name=\"Height\" Val=\"" + std::to_string(start.height) +
                     "\"/>\n</Attributes>\n");
    // The callers use these paths further: run is handed to the group with the program, and home
    // goes into the environment.
    return folders;
}

// Points the program at the same home in which PrepareRun wrote the identity and settings; with
// any other path the game would not find them. Games and StartPlayer programs get the same
// environment, so both have the tone as their microphone.
std::vector<std::string> GameRuns::Environment(const RunFolders& folders) const
{
    return {"XDG_DATA_HOME=" + folders.home.string(), "KS_CAPTURE_TONE=440"};
}

// Adds the driver to a prepared run and launches the game on it. All files are written before the
// process starts, because the game loads its script list and start script from this copy. The
// returned index is valid for Command as well as for the group.
std::size_t GameRuns::StartGame(const GameStart& start)
{
    // Has to come first: the script files changed below exist only once the data has been copied.
    const RunFolders folders = PrepareRun(start);
    const std::filesystem::path& run = folders.run;
    // The command file lies beside the run folder, not in the data copy. Its path reaches the
    // driver as the first line of the generated script, and the same path is kept for Command.
    const std::filesystem::path commands = folders.folder / "commands.txt";
    // The file starts empty because the driver reads from byte 0, and would take any complete line
    // already in it as a command.
    WriteAll(commands, "");
    // The driver joins the shipped data as a designer's script would: a yieldable script
    // resource that the start script runs once the menu is up.
    WriteAll(run / "base" / "scripts" / "net_driver.lua",
             "local commandsPath = " + LuaLongString(commands.string()) + "\n" + kNetDriver);
    // The entry's name is the one the start script passes to Run, so the two must change together.
    // It has to be yieldable because the driver loops without end and hands back each frame
    // through Sleep(0). It is added at the very end of the file, so the list must accept a further
    // entry there.
    AppendText(run / "base" / "resources" / "Script.xml",
               "<Script><Att Name=\"Name\" Val=\"net_driver\"/><Att Name=\"TypeName\" Val=\"Script\"/>"
               "<Att Name=\"FileName\" Val=\"scripts/net_driver.lua\"/><Att Name=\"Yieldable\" Val=\"1\"/>"
               "</Script>\n");
    // The leading newline keeps the call on a line of its own even if the shipped script does not
    // end with one; otherwise it could run into the last statement or be swallowed by a comment.
    AppendText(run / "base" / "scripts" / "start.lua", "\ngScriptManager.Run('net_driver')\n");
    // An empty lobby field falls back to the directory's address, which needs a successful
    // StartDirectory beforehand. An address given by the caller is passed on unchanged.
    const std::size_t game = m_Group.Start(start.name, m_Programs.game,
                                           {"-lobby", start.lobby.empty() ? DirectoryAddress() : start.lobby},
                                           run, Environment(folders));
    // Growing the list first makes the new index valid for the assignment below. The entries of
    // members started earlier keep their places and values.
    m_Commands.resize(m_Group.Size());
    // Recording the path is what opens this member to Command; entries left empty are refused
    // there.
    m_Commands[game] = commands;
    return game;
}

// Uses the same preparation as StartGame but leaves the data copy without a driver. The lobby
// field of the start is not read here, so a program that should meet at the directory needs
// DirectoryAddress among its arguments.
std::size_t GameRuns::StartPlayer(const GameStart& start, const std::string& program,
                                  const std::vector<std::string>& arguments)
{
    const RunFolders folders = PrepareRun(start);
    // The arguments go through exactly as given; unlike StartGame, nothing is added to them.
    const std::size_t player = m_Group.Start(start.name, program, arguments, folders.run, Environment(folders));
    // Keeps the list as long as the group while leaving this member's path empty, so that sending
    // it a command fails the test rather than writing a file nobody reads.
    m_Commands.resize(m_Group.Size());
    return player;
}

// Returns as soon as the line is written, without waiting for the driver to run it; the test waits
// for the matching report through the group. Lines sent while a step is still running queue up in
// order. For talk and fire the next line is also the signal to finish, so sending one early cuts
// them short.
void GameRuns::Command(std::size_t game, const std::string& line)
{
    // The ASSERT macros need a function returning void, and on failure they leave only this
    // function: nothing is written, but the calling test goes on unless it checks for the failure
    // itself. The index is tested first because the next check reads the list with it.
    ASSERT_LT(game, m_Commands.size());
    // An empty path marks the directory and the programs of StartPlayer, which have no driver.
    ASSERT_FALSE(m_Commands[game].empty()) << m_Group.Name(game) << " takes no commands";
    // One write of a whole line: the driver takes only lines that ended.
    AppendText(m_Commands[game], line + "\n");
}

// Gives the text behind the first word that starts with "key=". For "NET table role=1 count=2
// lag=40" and the key "count" that is "2". Numbers come back as text, for the caller to convert.
std::string GameRuns::Value(const std::string& line, const std::string& key)
{
    // Splitting at white space means a value ends at its first space. This is why the run's name,
    // which appears inside the players field, must not contain one.
    std::istringstream in(line);
    std::string word;
    while (in >> word)
    {
        // Searching backwards from position 0 can match only at the start of the word. In "NET
        // walked id=5 fromx=1.00 fromz=2.00 x=4.00 z=2.00" the key "x" therefore passes over fromx
        // and gives 4.00. The equal sign in the comparison keeps a key from matching a longer one
        // that begins the same way.
        if (word.rfind(key + "=", 0) == 0)
            return word.substr(key.size() + 1);
    }
    // A missing key and a key with nothing after the equal sign both give an empty string, so the
    // caller cannot tell them apart from the result.
    return {};
}

} // namespace Keystone::Test
