#include "tests/support/GameRuns.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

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

-- Each command answers the step run once a frame until it says it is done.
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
  return function()
    frames = frames + 1
    if gGame.State == 5 and frames < 18000 then
      -- Every walker this machine has seen, by network id.
      gGame.CharactersRunScript('if this.CreatureType == 5 then FightWalkers[this.NetworkID] = true end')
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
function commands.echo(text)
  io.stdout:write('NET echo ' .. text .. '\n')
  io.stdout:flush()
  return nil
end

local queue = {}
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

void AppendText(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::app | std::ios::binary);
    out << text;
}

// A Lua long string holding `text` (a path of the test's temporary folder).
std::string LuaLongString(const std::string& text)
{
    std::string level = "=";
    while (text.find("]" + level + "]") != std::string::npos)
        level += "=";
    return "[" + level + "[" + text + "]" + level + "]";
}

} // namespace

GameRuns::GameRuns(GamePrograms programs, int hangGuardMs)
    : m_Programs(std::move(programs)), m_Group(hangGuardMs)
{
}

bool GameRuns::StartDirectory()
{
    m_Directory = m_Group.Start("lobbyd", m_Programs.lobbyd, {"--listen", "127.0.0.1:0", "--idle-exit", "120"},
                                m_Folder.Path());
    m_Commands.resize(m_Group.Size());
    std::string line;
    if (!m_Group.WaitFor(m_Directory, "listening on 127\\.0\\.0\\.1:[0-9]+$", &line))
        return false;
    m_Port = static_cast<uint16_t>(std::stoul(line.substr(line.rfind(':') + 1)));
    return m_Port != 0;
}

std::size_t GameRuns::StartGame(const GameStart& start)
{
    namespace fs = std::filesystem;
    const fs::path folder = m_Folder.Path() / start.name;
    const fs::path run = folder / "run";
    const fs::path home = start.home.empty() ? folder / "home" : start.home;
    fs::create_directories(run);
    fs::copy(m_Programs.data, run / "base", fs::copy_options::recursive);
    // Its identity: the directory refuses a second sign-in of one id, and the tables name it.
    if (start.userId != 0)
        WriteAll(home / "Ytx" / "online" / "identity.txt",
                 "id " + std::to_string(start.userId) + "\nname " + start.name + "\n");
    const fs::path commands = folder / "commands.txt";
    WriteAll(commands, "");
    // The driver joins the shipped data as a designer's script would: a yieldable script
    // resource that the start script runs once the menu is up.
    WriteAll(run / "base" / "scripts" / "net_driver.lua",
             "local commandsPath = " + LuaLongString(commands.string()) + "\n" + kNetDriver);
    AppendText(run / "base" / "resources" / "Script.xml",
               "<Script><Att Name=\"Name\" Val=\"net_driver\"/><Att Name=\"TypeName\" Val=\"Script\"/>"
               "<Att Name=\"FileName\" Val=\"scripts/net_driver.lua\"/><Att Name=\"Yieldable\" Val=\"1\"/>"
               "</Script>\n");
    AppendText(run / "base" / "scripts" / "start.lua", "\ngScriptManager.Run('net_driver')\n");
    const std::size_t game =
        m_Group.Start(start.name, m_Programs.game, {"-lobby", start.lobby.empty() ? DirectoryAddress() : start.lobby},
                      run, {"XDG_DATA_HOME=" + home.string()});
    m_Commands.resize(m_Group.Size());
    m_Commands[game] = commands;
    return game;
}

void GameRuns::Command(std::size_t game, const std::string& line)
{
    ASSERT_LT(game, m_Commands.size());
    ASSERT_FALSE(m_Commands[game].empty()) << m_Group.Name(game) << " takes no commands";
    // One write of a whole line: the driver takes only lines that ended.
    AppendText(m_Commands[game], line + "\n");
}

std::string GameRuns::Value(const std::string& line, const std::string& key)
{
    std::istringstream in(line);
    std::string word;
    while (in >> word)
    {
        if (word.rfind(key + "=", 0) == 0)
            return word.substr(key.size() + 1);
    }
    return {};
}

} // namespace Keystone::Test
