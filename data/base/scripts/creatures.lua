-- The demo's creatures, run once by the start script: the values a character of each type starts
-- with ("SetCreatureValues", run with the character as `this`), the skinned model it wears
-- ("LoadCreatureModel") and the points a player earns for hitting one ("EnemyScoreTable",
-- indexed by type + 1).

-- Per creature type: model (a "SkinModel" definition), weapon (a "Weapons" definition) and the
-- character's own attributes by name.
DemoCreatures = {
  -- The walker the demo's spawners make ("Zombie_Base").
  [5] = {
    model = 'DemoWalker',
    weapon = 'DemoClaws',
    values = { Health = 60, Speed = 2.5, TurnRate = 3, AwarenessRadius = 40, MeleeRange = 1.5,
               MeleeDamage = 8, ShootRange = 1.5, CharSize = Vector2(0.6, 1.6), TeamID = 0 },
  },
  -- The hero: every playable type (96 to 103) is this one in the demo.
  [96] = {
    model = 'DemoHero',
    weapon = 'Desert_Eagle',
    values = { Health = 200, Speed = 5, TurnRate = 8, ShootRange = 25, CharSize = Vector2(0.5, 1.8) },
  },
}
for t = 97, 103 do
  DemoCreatures[t] = DemoCreatures[96]
end

function SetCreatureValues(t)
  local creature = DemoCreatures[t]
  if creature == nil then
    return
  end
  for name, value in pairs(creature.values) do
    this[name] = value
  end
  this.Weapon = gWeaponManager[creature.weapon]
  -- A character made with the default type never changed type, so nobody chose its model yet.
  if this.Model == nil then
    this.Model = creature.model
  end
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
