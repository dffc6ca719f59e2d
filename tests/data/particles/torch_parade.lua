-- A torch carried across the yard: the level's bearer takes the designer's fire and sword trail
-- (resources/ParticleSystem.xml) along the path "TorchTrack"; two seconds in, the fire goes out,
-- and a second and a half later it is lit again. The trail follows the bearer the whole way.

TorchParade = TorchParade or {}

-- Runs as the level's script: one step a frame until the walk is over (seconds long).
function TorchParade.Walk(name, seconds)
  local bearer = gSceneManager.Create(name, 'Actor')
  bearer.ActivationType = 'Always Active'
  local track = gPathManager.Find('TorchTrack')
  bearer.Pos = track.GetPointAt(0)
  bearer.Resource[0] = gParticleManager.Find('Torch/Fire')
  bearer.Resource[1] = gParticleManager.Find('Torch/Trail')
  local fire = bearer.Resource[0]
  local time, out, relit = 0, false, false
  while time < seconds do
    Sleep(0)
    time = time + gApplication.GetDT()
    bearer.Pos = track.GetPointAt(math.min(time / seconds, 1))
    if not out and time >= 2 then
      fire.Enabled = false
      out = true
    elseif out and not relit and time >= 3.5 then
      fire.Enabled = true
      relit = true
    end
  end
  TorchParade.Done = name
end
