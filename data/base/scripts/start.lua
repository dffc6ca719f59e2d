-- Run once by the game at start-up ("RunScript('start')"), after the configuration is read and
-- the menu is up: the rules of play the game asks the scripts for, and the mission list.

-- Kill combos: a combo ends this many seconds after its latest kill and is worth
-- combo * combo * ComboPointsFactor points.
KILL_COMBO_TIME = 2
ComboPointsFactor = 10

-- When a dead player of a network game may come back: the game clock (seconds) at which the
-- respawn is allowed. Survival games make the wait longer.
gGameplay = gGameplay or {}
function gGameplay.RespawnTime(clock, lives, survival)
  if survival == 1 then
    return clock + 10
  end
  return clock + 5
end

-- A mission's own script, run when play starts, and its clean-up when play ends. The demo
-- mission has none.
function LoadSceneScript()
  -- Level scripts: the level's rules in "scenes/<scene>.script" beside its scene file (none
  -- is fine); only a plain scene name is taken, never a path.
  local scene = gGame.Scene
  if type(scene) == 'string' and scene:match('^[%w_%-]+$') then
    dofile('scenes/' .. scene .. '.script')
  end
end
function FinalizeLua()
end

-- The missions: scene name, then the letters of the modes that may play it
-- (C cooperative, D deathmatch, T team deathmatch, F capture the flag, S survival, X timed survival).
-- The demo serves twice: as the co-operative mission, and as the survival and timed survival map.
gGame.SetMapList(StructFromTable({
  'demo', 'C',
  'demo', 'SX',
}))

-- The texts of the language the player chose (English until one is chosen): all four scripts,
-- as choosing a language runs them.
if MapTexts == nil or MenuTexts == nil then
  dofile('loc/texts_en.script')
  dofile('loc/objectives_en.script')
  dofile('loc/menu_en.script')
  dofile('loc/map_list_en.script')
end

-- Demo content: the creature definitions (values, models, weapons, scores).
dofile('scripts/creatures.lua')
