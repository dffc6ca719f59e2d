-- "Render/Default": the game's frame, run by the renderer every frame with the renderer as
-- "this". It draws what the renderer's built-in default frame draws, step for step, so a
-- designer can copy it and change a step. What draws by layer reads the renderer's "Mask" and
-- colour-write mode as each Render() finds them.

local function Target(name)
  return gTextureManager and gTextureManager.Find(name) or nil
end

local post = gPostProcess
local quality = 5
if gConfig then
  quality = gConfig.GfxQuality
end

-- The shadow maps, drawn with the front faces turned (the light looks from the other side).
this.InvertFrontFace = true
this.RenderShadowmaps()
this.InvertFrontFace = false

-- The depth pass at the highest quality, red channel only, into the post-process's depth pair.
-- Without both targets it would draw into whatever target stands, so it is left out.
if quality > 3 then
  local colorDepth = Target('PP/ColorDepth')
  local depth = Target('PP/Depth')
  if colorDepth ~= nil and depth ~= nil then
    this.SetRenderTarget(colorDepth, 0, 0)
    this.SetDepthTarget(depth)
    this.ClearTarget(0)
    this.ClearDepthStencil()
    this.SetColorWrite(2)
    this.Mask = 1
    this.Render()
  end
end
this.SetColorWrite(1)

-- The scene on the back buffer, cleared to the vertical fog's colour.
this.SetClearColor(this.VerticalFogColor)
this.SetRenderTarget(nil, 0, 0)
this.SetDepthTarget(this.DepthBuffer)
this.ClearTarget(0)
this.ClearDepthStencil()

this.SetSceneStencil()
this.Mask = 1
this.Render()
this.ResolveTo(Target('RT/Refraction'))

this.SetOccludedStencil()
this.Mask = 16
this.Render()
this.RestoreStencil()

this.Mask = 2
this.Render()
this.Mask = 8
this.Render()
this.ResolveTo(Target('RT/Refraction'))
this.Mask = 32
this.Render()

this.RenderBillboards()
if post then
  post.Resolve()
  if post.EnableBloom then
    this.Mask = 128
    this.Render()
  end
  post.Render()
end
this.RenderGUI()
