// Helpers the level objects share (spawners, areas, checkpoints, triggers, teleporters): their
// timers, the players they watch and the scripts they run.
#pragma once

#include <cstdint>
#include <string>

#include "engine/kernel/Math.h"

class Character;
class Game;

namespace Keystone
{
class Entity;
class EntityRef;
class PluginNode;
} // namespace Keystone

namespace LevelObjects
{

// Level timers count microseconds of frame time and are compared in seconds: at least the limit.
inline bool TimerElapsedAtLeast(uint64_t microseconds, float limitSeconds)
{
    return double(microseconds) * 1e-6 >= double(limitSeconds);
}

// This frame's time in whole microseconds.
uint64_t FrameMicroseconds();

// The character of player slot 0 to 3 when it exists and is not being deleted, else null.
Character* PresentPlayer(int32_t slot);
// The same, and neither dead nor out of health.
Character* LivingPlayer(int32_t slot);

// Whether play runs: a game in GS_GAME, not paused.
bool IsPlaying();

// The mapping of world points into the entity's own frame (its "Pos", "Rot" and "Scale"
// undone), made once for a run of points.
class LocalFrame
{
public:
    explicit LocalFrame(const Keystone::Entity& entity);
    Keystone::Vector3 operator()(const Keystone::Vector3& world) const;

private:
    Keystone::Matrix4 m_ToLocal;
    bool m_Valid = false;
};

// One point in the entity's own frame.
Keystone::Vector3 ToLocal(const Keystone::Entity& entity, const Keystone::Vector3& world);

// Runs the level designer's text with the object as context (nothing for an empty text):
// yieldable as a coroutine, after the delay in seconds.
void RunLevelScript(const char* text, Keystone::PluginNode* context, bool yieldable, float delay);

// A link by name: the held entity while it lives, else the object of that name in the current
// scene (then held); null for an empty name or none found.
Keystone::Entity* ResolveLink(Keystone::EntityRef& ref, const std::string& name);

} // namespace LevelObjects
