-- The yard's level script: a pool of blood where the last fight ended, drying up in three
-- seconds, and the crate the players take cover behind (its mesh from the level's meshes).
-- The marks shots leave on the crate are the game's own: nothing here places them.

Yard = Yard or {}

function Yard.Start()
  local pool = gSceneManager.Create('YardPool', 'GroundMesh')
  pool.Pos = Vector3(4, 0, 2)
  pool.Size = Vector2(2, 2)
  pool.Color = Vector4(0.5, 0, 0, 1)
  pool.Material = gMaterialManager.Find('Yard/Blood')
  pool.LifeTime = 3

  local crate = gSceneManager.Create('YardCrate', 'MapActor')
  crate.NetworkID = 71
  crate.Pos = Vector3(-2, 0, 4)
  crate.Destroyable = true
  crate.Resource[0] = gMeshResourceManager.Find('meshes/yardcrate.obj')
end
