-- An example of a level's camera commands, as a mission script writes them: the level places a
-- camera node named "Overview" (looking at the part of the map worth showing) and calls these
-- from its triggers. The demo mission does not run it.

CameraTour = CameraTour or {}

-- Blend from the following view to the overview in half a second (rate 2 per second).
function CameraTour.ShowOverview()
  gGame.GetCamera().SetCamera('Overview', 2)
end

-- Back to the view that follows the players, at once.
function CameraTour.FollowPlayers()
  gGame.GetCamera().SetCamera('', 0)
end

-- Something heavy landed nearby: a short shake.
function CameraTour.Quake()
  gGame.GetCamera().Shake(1, 0.1)
end

-- One of the players says what comes next.
function CameraTour.Announce(text)
  gGame.ShowPlayerNotice(text, 3)
end
