-- The demo's creatures (the walker 5, the runner 6, the brute 9), run once by the start script: the values a character of each type starts
-- with ("SetCreatureValues", run with the character as `this`), the skinned model it wears
-- ("LoadCreatureModel") and the points a player earns for hitting one ("EnemyScoreTable",
-- indexed by type + 1).

-- Per creature type: model (a "SkinModel" definition), weapon (a "Weapons" definition) and the
-- character's own attributes by name.
DemoCreatures = {
  -- The walker the demo's spawners make ("Zombie_Base"). Every creature here fights hand to hand
  -- ("Melee - Walking" or "Melee - Running": the AI type "None" would leave it standing where it
  -- was made, with no behaviour at all) and knows where the party is anywhere on the farm (its
  -- awareness reaches past the level's far corner even at the spawners' four fifths), so that it
  -- comes for a player who waits at the start as well as for one who walks out to it.
  [5] = {
    model = 'DemoWalker',
    weapon = 'DemoClaws',
    values = { Health = 60, Speed = 2.5, TurnRate = 3, AwarenessRadius = 250, MeleeRange = 1.5,
               MeleeDamage = 8, ShootRange = 1.5, CharSize = Vector2(0.6, 1.6), TeamID = 0, AIType = 2 },
    sounds = { call = 'audio/characters/creatures/walker/call.ogg',
               death = 'audio/characters/creatures/walker/death.ogg' },
  },
  -- The fast runner: frail, quick to close in and quick to strike. It chases the nearest player
  -- as the walker does, at twice its pace ("Melee - Running").
  [6] = {
    model = 'DemoRunner',
    weapon = 'DemoRunnerClaws',
    values = { Health = 35, Speed = 5.5, TurnRate = 6, AwarenessRadius = 250, MeleeRange = 1.4,
               MeleeDamage = 6, ShootRange = 1.4, CharSize = Vector2(0.5, 1.6), TeamID = 0, AIType = 3 },
    sounds = { call = 'audio/characters/creatures/runner/call.ogg',
               death = 'audio/characters/creatures/runner/death.ogg' },
  },
  -- The heavy brute: slow, hard to fell, and its blow hurts and throws back.
  [9] = {
    model = 'DemoBrute',
    weapon = 'DemoBruteFists',
    values = { Health = 300, Speed = 1.8, TurnRate = 2, Weight = 4, AwarenessRadius = 250,
               MeleeRange = 2.2, MeleeDamage = 25, ShootRange = 2.2, CharSize = Vector2(1.0, 2.2),
               TeamID = 0, AIType = 2 },
    sounds = { call = 'audio/characters/creatures/brute/call.ogg',
               death = 'audio/characters/creatures/brute/death.ogg' },
  },
  -- The heroes (96 to 104) are built in DemoHero below, each in the colour of its lobby
  -- preview and with the weapon its lobby description promises.
}

-- A playable character: the demo hero's body in the model of its lobby preview (the same
-- skeleton and animations in the character's colour), its starting weapon, and the hero's values
-- with the character's own on top.
local function DemoHero(model, weapon, own)
  local values = { Health = 200, Speed = 5, TurnRate = 8, ShootRange = 25, CharSize = Vector2(0.5, 1.8) }
  for name, value in pairs(own or {}) do
    values[name] = value
  end
  return {
    model = model,
    weapon = weapon,
    -- The pistol keeps the weapon wheel's first slot (the game's default weapon, with no end to
    -- its reserve); another starting weapon takes the second and is the one in hand.
    sidearm = weapon ~= 'Desert_Eagle' and 'Desert_Eagle' or nil,
    grenade = 'Grenade/Standard/1_Throwable',
    values = values,
    sounds = { death = 'audio/characters/players/all/death.ogg', step = 'audio/characters/steps/step_1.ogg' },
  }
end
-- The comrade: steady with a rifle. The yankee: fast, with the big shotgun. The gentleman: the
-- pistol's calm aim from afar. The dragon: the quickest on his feet (the demo has no blade, so
-- his pistol). Their ghoul costumes (100 to 103) fight as they do. Santa: the pistol and his
-- grenades.
DemoCreatures[96] = DemoHero('Comunista', 'AK47', { ShootRange = 30 })
DemoCreatures[97] = DemoHero('Americano', 'Itaka', { Speed = 5.6, ShootRange = 15 })
DemoCreatures[98] = DemoHero('Ingles', 'Desert_Eagle')
DemoCreatures[99] = DemoHero('China', 'Desert_Eagle', { Speed = 6.2, TurnRate = 10 })
DemoCreatures[100] = DemoHero('ComunistaHalloween', 'AK47', { ShootRange = 30 })
DemoCreatures[101] = DemoHero('AmericanoHalloween', 'Itaka', { Speed = 5.6, ShootRange = 15 })
DemoCreatures[102] = DemoHero('InglesHalloween', 'Desert_Eagle')
DemoCreatures[103] = DemoHero('ChinaHalloween', 'Desert_Eagle', { Speed = 6.2, TurnRate = 10 })
DemoCreatures[104] = DemoHero('Santa', 'Desert_Eagle')

function SetCreatureValues(t)
  local creature = DemoCreatures[t]
  if creature == nil then
    return
  end
  for name, value in pairs(creature.values) do
    this[name] = value
  end
  if creature.sidearm ~= nil then
    this.Weapon = gWeaponManager[creature.sidearm]
  end
  this.Weapon = gWeaponManager[creature.weapon]
  if creature.grenade ~= nil then
    this.Grenade = gWeaponManager[creature.grenade]
  end
  this._L.Play3D = DemoVoice.Play3D
  this._L.Sounds = creature.sounds
end

-- The characters' voice set ("this._L.Play3D(name)": "ultra_attack_ready", "reload", the
-- players' phrases "regroup", "need_health", "need_backup", "join"): short calls of
-- audio/characters/players/voice at the character; a line without a call stays silent.
DemoVoice = {
  ultra_attack_ready = 'audio/characters/players/voice/ultra_attack_ready.ogg',
  reload = 'audio/characters/players/voice/reload.ogg',
  regroup = 'audio/characters/players/voice/ultra_attack_ready.ogg',
  need_health = 'audio/characters/players/voice/reload.ogg',
  need_backup = 'audio/characters/players/voice/reload.ogg',
  join = 'audio/characters/players/voice/ultra_attack_ready.ogg',
}
-- Plays a "Sound" definition once at the character (`this`); an unknown name plays nothing.
function DemoPlayAt(name)
  if name == nil then
    return
  end
  local sound = gSoundManager[name]
  if sound ~= nil then
    sound.Play3D(this.Pos)
  end
end
function DemoVoice.Play3D(name)
  DemoPlayAt(DemoVoice[name])
end

function LoadCreatureModel(t, v)
  local creature = DemoCreatures[t]
  if creature ~= nil then
    this.Model = creature.model
  end
end

EnemyScoreTable = {}
for i = 1, 128 do
  EnemyScoreTable[i] = 0
end
EnemyScoreTable[5 + 1] = 10
EnemyScoreTable[6 + 1] = 15
EnemyScoreTable[9 + 1] = 40

-- The hooks the actions call, with the character as `this` ("type" is the action's): the sounds
-- of its type's "sounds" (a creature's call as its swing winds up, the fall of any death, a step
-- as the hero sets off); no visual effects yet. A death drops no loot.
function LaunchActionFX(type, bone, key, duration)
  local sounds = this._L.Sounds
  if sounds == nil then
    return
  end
  if type == 13 then
    DemoPlayAt(sounds.death)
  elseif type == 6 and key == 1 then
    DemoPlayAt(sounds.call)
  elseif type == 1 then
    DemoPlayAt(sounds.step)
  end
end
function HasActionFX(type, bone, key, duration)
  return false
end
function StopActionFX(type, key, fade)
end
function Drop(mode, kind)
end

-- Actions: what each type plays for its actions (animation numbers in the order of the model's
-- description: the creatures' 0 idle, 1 walk, 2 attack; the hero's below) and how it dies:
-- without a death animation the body stays a second and is gone, so a fallen player comes back.
do
  local A = gActionsManager
  local IDLE, MOVE, MELEE, SHOOT, GRENADE, CHANGE, DIE, RELOAD, ULTRA = 0, 1, 6, 7, 8, 10, 13, 22, 23
  -- idles and walks: the animation lists, or the one animation of each.
  local function common(t, idles, walks)
    A.RegisterModel(t)
    local idle = A.RegisterAction(IDLE, t)
    for _, animation in ipairs(idles) do
      idle.AddAnimation(animation)
    end
    idle.LoopedAnim = true
    idle.AddCouple(MOVE) idle.AddCouple(MELEE) idle.AddCouple(SHOOT)
    local walk = A.RegisterAction(MOVE, t)
    for _, animation in ipairs(walks) do
      walk.AddAnimation(animation)
    end
    walk.LoopedAnim = true
    walk.Priority = 2
    walk.AddCouple(IDLE) walk.AddCouple(SHOOT)
    local die = A.RegisterAction(DIE, t)
    die.Priority = 10
    die.SetParam(0, 1)
  end
  -- The creatures' blow: the strike comes `strike` seconds into the attack animation, and the
  -- next may follow `cooldown` seconds later.
  local function creature(t, strike, cooldown)
    common(t, { 0 }, { 1 })
    local swing = A.RegisterAction(MELEE, t)
    swing.AddAnimation(2)
    swing.Priority = 5
    swing.SetParam(0, strike)
    swing.SetParam(2, 60)
    swing.AddCouple(IDLE)
    swing.Cooldown = cooldown
  end
  creature(5, 0.4, 0.8)
  creature(6, 0.2, 0.5)
  creature(9, 0.8, 1.6)
  -- An action of the hands' channel, over standing and walking.
  local function hands(t, id, animation, priority)
    local action = A.RegisterAction(id, t)
    action.AddAnimation(animation)
    action.Priority = priority
    action.Channel = 1
    action.AddCouple(IDLE) action.AddCouple(MOVE)
    return action
  end
  -- The hero's body (models/demo_hero): 0 idle, 1 walk, 2 walk_back, 3 walk_left, 4 walk_right,
  -- 5 attack, 6 throw, 7 blocked. A player's idle lists its standing with a long gun, with the
  -- pistol ("Desert_Eagle"), with the minigun, and with the line of fire blocked; its walk the
  -- first of the four walks (forward, backward, to the left, to the right) for each of those
  -- weapons, then the blocked overlay; its shot the attack for each. The hero stands, walks and
  -- fires alike with every weapon.
  local HERO_IDLE, HERO_WALK, HERO_ATTACK, HERO_THROW, HERO_BLOCKED = 0, 1, 5, 6, 7
  for t = 96, 104 do
    common(t, { HERO_IDLE, HERO_IDLE, HERO_IDLE, HERO_BLOCKED }, { HERO_WALK, HERO_WALK, HERO_WALK, HERO_BLOCKED })
    local shot = hands(t, SHOOT, HERO_ATTACK, 4)
    shot.AddAnimation(HERO_ATTACK)
    shot.AddAnimation(HERO_ATTACK)
    shot.SetParam(0, 0.25)
    -- The grenade (F, the right mouse button or the right shoulder): the throw animation's
    -- events put the grenade in the left hand and let it fly.
    hands(t, GRENADE, HERO_THROW, 5)
    -- Switching to the other weapon of the wheel, and reloading (an empty clip asks for it, the
    -- weapon's "ReloadTime" sets how long).
    hands(t, CHANGE, HERO_IDLE, 4)
    hands(t, RELOAD, HERO_IDLE, 4)
    -- The special attack (Shift once the ultra charge is full): its camera flies the type's
    -- "Attack_power_A_Cam.cam" round the hero, whose action keys call DemoUltra below.
    local ultra = A.RegisterAction(ULTRA, t)
    ultra.AddAnimation(HERO_ATTACK)
    ultra.Priority = 8
  end
  A.SortActions()
  A.Initialize()
end

-- The hero's special attack, called by the action keys of its camera flight with the hero as
-- `this`: the flight starts with a jolt, and half a second in the blast ("DemoUltraBlast", an
-- explosion of 12 units round the hero) fells every walker near enough, each a kill of the
-- hero's for the kill combo.
DemoUltra = {}
function DemoUltra.Begin()
  gGame.GetCamera().Shake(0.3, 0.2)
end
function DemoUltra.Blast()
  DemoPlayAt('audio/weapons/explosions/explosion.ogg')
  this.ShootUltra(gWeaponManager['DemoUltraBlast'])
end
