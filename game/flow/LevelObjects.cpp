/*
 * Gives level objects their frame time, player lookups, point mapping, script runs and links by
 * name. The singletons are fetched afresh on each call and may be absent, in which case the answer
 * is null, false or no action. LivingPlayer narrows what PresentPlayer returns, and ToLocal builds
 * a LocalFrame for a single point, so a loop over many points should keep one LocalFrame instead.
 */
#include "game/flow/LevelObjects.h"

#include "engine/scene/Entity.h"
#include "engine/scene/EntityRef.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "engine/script/ScriptManager.h"
#include "game/actors/Character.h"
#include "game/flow/Game.h"

using namespace Keystone;

namespace LevelObjects
{

uint64_t FrameMicroseconds()
{
    // A frame of 1/60 s gives 16666, its fraction dropped. A negative or NaN time fails the test
    // below and gives 0, since converting such a value to unsigned can be undefined.
    const double us = double(Game::GetFrameSeconds()) * 1e6;
    return us > 0.0 ? static_cast<uint64_t>(us) : 0;
}

Character* PresentPlayer(int32_t slot)
{
    Game* game = Game::Get();
    if (game == nullptr || slot < 0 || slot >= Game::kPlayerSlotCount)
        return nullptr;
    Character* c = game->GetPlayerSlot(slot).character;
    return c != nullptr && !c->IsDeleted() ? c : nullptr;
}

Character* LivingPlayer(int32_t slot)
{
    Character* c = PresentPlayer(slot);
    return c != nullptr && !c->IsDead() && c->GetHealth() > 0.0f ? c : nullptr;
}

bool IsPlaying()
{
    Game* game = Game::Get();
    return game != nullptr && game->GetState() == Game::GS_GAME && !game->IsPaused();
}

LocalFrame::LocalFrame(const Entity& entity)
{
    // From the entity's own fields, so a place set this frame counts before its matrix is
    // rebuilt; an all-zero rotation stands for none.
    const Quaternion& q = entity.GetRot();
    const bool none = q.x == 0.0f && q.y == 0.0f && q.z == 0.0f && q.w == 0.0f;
    // Holds the entity-to-world matrix only until the next line inverts it in place; m_Valid
    // records whether that worked.
    m_ToLocal = ComposeTransform(none ? Quaternion{} : q, entity.GetScale(), entity.GetPos());
    m_Valid = Matrix4Invert(m_ToLocal);
}

Vector3 LocalFrame::operator()(const Vector3& world) const
{
    // A degenerate scale has no inside: every point is sent far away.
    return m_Valid ? Matrix4TransformPoint(m_ToLocal, world) : Vector3{1e30f, 1e30f, 1e30f};
}

Vector3 ToLocal(const Entity& entity, const Vector3& world)
{
    return LocalFrame(entity)(world);
}

void RunLevelScript(const char* text, PluginNode* context, bool yieldable, float delay)
{
    if (text == nullptr || *text == '\0')
        return;
    if (ScriptManager* scripts = ScriptManager::Get())
        scripts->Run(text, context, yieldable, delay);
}

Entity* ResolveLink(EntityRef& ref, const std::string& name)
{
    if (Entity* held = ref.Get())
        return held;
    if (name.empty())
        return nullptr;
    SceneManager* scenes = SceneManager::Get();
    Scene* scene = scenes != nullptr ? scenes->GetCurrentScene() : nullptr;
    Entity* found = scene != nullptr ? scene->FindObject(name.c_str()) : nullptr;
    if (found != nullptr)
        ref.Assign(found);
    return found;
}

} // namespace LevelObjects
