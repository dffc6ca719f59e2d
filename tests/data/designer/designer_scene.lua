-- A designer's yard at dusk: the crate, the pool, the sky and the smoke defined in the designer's
-- definitions (resources/Material.xml, Mesh.xml) placed and given their materials here. The
-- player's figure stands behind a wall; a creature stands in the open. The sky's colours and the
-- water line are the level map's own.

DesignerScene = DesignerScene or {}

-- An actor of the name at the place, drawing the mesh through the material.
local function Place(name, mesh, material, pos)
  local actor = gSceneManager.Create(name, 'Actor')
  actor.Pos = pos
  actor.Resource[0] = gMeshResourceManager.Find(mesh)
  actor.Resource[0].Material = gMaterialManager.Find(material)
  return actor
end

function DesignerScene.Build()
  -- The dome goes round the camera: its faces stay within the view's depth.
  Place('Sky', 'Designer/Dome', 'Designer/Sky', gSceneManager.Find('GameCam').Pos)
  Place('Crate', 'Designer/CrateBox', 'Designer/Crate', Vector3(-6, 1, -2))
  Place('Pool', 'Designer/Pool', 'Designer/Water', Vector3(5, 0.1, -3))
  Place('Smoke', 'Designer/Puff', 'Designer/Smoke', Vector3(-3, 1, -11))
  Place('Wall', 'Designer/Wall', 'Designer/Crate', Vector3(0, 2, 4))
  Place('Player', 'Designer/Figure', 'Designer/Skin', Vector3(0, 1, 7))
  Place('Creature', 'Designer/Figure', 'Designer/Skin', Vector3(2.5, 1, -12))
end

-- The player seen through walls, in its team's colour.
function DesignerScene.MarkPlayer()
  local look = gSceneManager.Find('Player').Resource[0].Material
  look.RenderOccluded = true
  look.RenderOccludedColor = Vector3(0, 1, 0)
end

-- The creature frozen half way: the freeze look laid over its own.
function DesignerScene.Freeze(factor)
  local look = gSceneManager.Find('Creature').Resource[0].Material
  look.BlendMaterial = gMaterialManager.Find('Designer/Freeze')
  look.Factor = factor
end
