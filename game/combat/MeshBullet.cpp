#include "game/combat/MeshBullet.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "engine/kernel/FrameSteps.h"
#include "engine/kernel/Log.h"
#include "engine/physics/PhysicManager.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "game/actors/Character.h"
#include "game/actors/GameActor.h"
#include "game/combat/Weapon.h"
#include "game/flow/Game.h"
#include "game/map/Map.h"
#include "game/map/MapActor.h"
#include "game/net/BitStream.h"
#include "game/net/NetworkManager.h"

using namespace Keystone;

namespace
{

constexpr Vector3 kUp{0.0f, 1.0f, 0.0f};

// Lengths here are taken as the root of LengthSquared, inline: the flight step takes several a
// frame per projectile, and the call to Length shows in its profile.

// Unit length, or zero for a zero vector.
Vector3 UnitOf(const Vector3& v)
{
    const float length = std::sqrt(LengthSquared(v));
    return length > 0.0f ? v * (1.0f / length) : Vector3{};
}

// The unit direction from a to b; straight up when they coincide.
Vector3 DirectionFromTo(const Vector3& a, const Vector3& b)
{
    const Vector3 d = UnitOf(b - a);
    return LengthSquared(d) > 0.0f ? d : kUp;
}

// The reversed unit velocity, or up for a projectile at rest.
Vector3 BackOf(const Vector3& velocity)
{
    const Vector3 d = UnitOf(velocity);
    return LengthSquared(d) > 0.0f ? d * -1.0f : kUp;
}

Quaternion LookAlong(const Vector3& velocity, const Quaternion& otherwise)
{
    const Vector3 forward = UnitOf(velocity);
    if (LengthSquared(forward) <= 0.0f)
        return otherwise;
    // An up axis square to the flight: the world's up unless flying (almost) straight up.
    Vector3 side = Cross(kUp, forward);
    if (LengthSquared(side) < 1e-8f)
        side = Vector3{1.0f, 0.0f, 0.0f};
    const Vector3 up = UnitOf(Cross(forward, UnitOf(side)));
    return QuaternionFromForwardUp(forward, up);
}

// The projectiles in a scene, in the order they joined it: the frame's pass steps them. Never
// freed, so that a projectile ended after static destruction began still finds it.
std::vector<MeshBullet*>& ProjectilesInScene()
{
    static auto* list = new std::vector<MeshBullet*>();
    return *list;
}

void Unlist(MeshBullet* projectile)
{
    std::vector<MeshBullet*>& list = ProjectilesInScene();
    const auto at = std::find(list.begin(), list.end(), projectile);
    if (at != list.end())
        list.erase(at);
}

// The scene and its update in which the last pass ran.
const Scene* g_PassScene = nullptr;
uint64_t g_PassFrame = 0;

void ReleaseWeapon(Weapon*& weapon)
{
    Weapon* old = weapon;
    weapon = nullptr;
    if (old != nullptr)
        PluginNode::ReleaseNode(old);
}

} // namespace

MeshBullet::~MeshBullet()
{
    if (m_InSceneList)
        Unlist(this);
    if (m_Registered)
        UnregisterMeshProjectile(this);
    ReleaseWeapon(m_Weapon);
}

void MeshBullet::Launch(Weapon* weapon, float yaw, const Quaternion& rotation, const Vector3& velocity)
{
    if (weapon != nullptr)
        weapon->AddRef();
    ReleaseWeapon(m_Weapon);
    m_Weapon = weapon;
    m_LaunchYaw = yaw;
    m_LaunchRotation = rotation;
    m_Velocity = velocity;
    if (weapon != nullptr)
    {
        m_Acceleration = weapon->m_MeshAccel;
        m_ImpactsLeft = weapon->m_MeshImpactsResistance;
        SetMaxLifeTime(weapon->m_MeshLifeTime);
    }
}

void MeshBullet::SetOwner(PluginNode* owner, MeshBullet* projectile, int32_t networkID)
{
    if (projectile == nullptr)
        return;
    projectile->m_Owner.Assign(owner);
    auto* character = dynamic_cast<Character*>(owner);
    projectile->m_OwnerNetworkID = character != nullptr ? character->GetNetworkID() : -1;
    projectile->m_NetworkID = static_cast<uint32_t>(networkID);
    RegisterMeshProjectile(projectile);
    projectile->m_Registered = true;
}

Entity* MeshBullet::GetOwner()
{
    Entity* owner = m_Owner.Get();
    return owner != nullptr && !owner->IsDeleted() && owner->IsInScene() ? owner : nullptr;
}

bool MeshBullet::DecidesCollisions() const
{
    return Announces() || m_NetworkID == 0;
}

bool MeshBullet::Announces() const
{
    NetworkManager* network = NetworkManager::Get();
    const bool server = network != nullptr && network->IsServer();
    const bool connected = network != nullptr && network->IsConnected();
    if (!server && !connected)
        return true; // no network game
    const uint32_t slot = m_NetworkID >> 27;
    Game* game = Game::Get();
    if (game != nullptr && static_cast<int32_t>(slot) == game->GetLocalPlayerSlot())
        return true;
    const bool client = connected && !server;
    return !client && slot == kNoSlot;
}

void MeshBullet::_Announce(uint8_t kind, uint32_t actorID) const
{
    if (!Announces())
        return;
    if (NetworkManager* network = NetworkManager::Get())
        network->SendPacket(EncodePacket(kind, m_NetworkID, actorID));
}

std::vector<uint8_t> MeshBullet::EncodePacket(uint8_t kind, uint32_t projectileID, uint32_t actorID)
{
    uint8_t buffer[16];
    BitStream packet = BitStream::Writer(buffer, sizeof(buffer));
    packet.WriteU8(kPacketID);
    packet.WriteU8(kind);
    packet.WriteU32(projectileID);
    if (kind == kStuck)
        packet.WriteU32(actorID);
    packet.Finish();
    return std::vector<uint8_t>(buffer, buffer + packet.GetLength());
}

bool MeshBullet::_IsTouched(uint32_t serial) const
{
    return std::find(m_Touched.begin(), m_Touched.end(), serial) != m_Touched.end();
}

// ---------------------------------------------------------------------------------------------
// Scene

void MeshBullet::onAddToScene(Scene* scene)
{
    const float radius = m_Weapon != nullptr ? m_Weapon->m_MeshRadius : 0.0f;
    PhysicManager* physics = PhysicManager::Get();
    if (physics != nullptr && radius > 0.0f && DecidesCollisions())
    {
        // What overlaps the projectile where it starts is never struck: the hand that throws it,
        // a wall it is fired from.
        Entity* owner = GetOwner();
        const Vector2 centre{m_Pos.x, m_Pos.z};
        const Vector2 half{radius, radius};
        for (Entity* body : physics->Query2D(centre - half, centre + half, 255, 255))
        {
            if (body == nullptr || body == owner || body == this || _IsTouched(body->GetSerial()))
                continue;
            Matrix4 toLocal = body->GetWorldMatrix();
            if (!Matrix4Invert(toLocal))
                continue;
            const Vector3 local = Matrix4TransformPoint(toLocal, m_Pos);
            if (PointBoxDistanceSquared(local, body->GetBoundingBoxMin(), body->GetBoundingBoxMax()) <=
                radius * radius)
                m_Touched.push_back(body->GetSerial());
        }
    }
    if (!m_InSceneList)
    {
        ProjectilesInScene().push_back(this);
        m_InSceneList = true;
    }
    m_SteppedAhead = false;
    SetActivationTypeValue(ACTIVATION_ALWAYS_ACTIVE);
    EffectEntity::onAddToScene(scene);
    if (!IsEffectActive())
        Start();
}

void MeshBullet::onRemoveFromScene(Scene* scene)
{
    if (m_InSceneList)
    {
        Unlist(this);
        m_InSceneList = false;
    }
    m_SteppedAhead = false;
    ReleaseWeapon(m_Weapon);
    if (m_Registered)
    {
        UnregisterMeshProjectile(this);
        m_Registered = false;
    }
    EffectEntity::onRemoveFromScene(scene);
}

void MeshBullet::_Vanish()
{
    m_Dead = true;
    ReleaseWeapon(m_Weapon);
    Scene* scene = nullptr;
    if (SceneManager* scenes = SceneManager::Get())
        scene = scenes->GetCurrentScene();
    if (scene == nullptr || !IsInScene())
        return;
    if (IsVolatile())
        scene->RemoveVolatileObject(this);
    else
        scene->RemoveObject(this);
}

void MeshBullet::_Die()
{
    Weapon* weapon = m_Weapon;
    if (weapon != nullptr)
    {
        if (!m_NoSubWeapon)
            Weapon::FireSubWeapon(weapon, m_Pos, m_LaunchRotation, m_OwnerNetworkID,
                                  static_cast<int32_t>(m_NetworkID));
        if (weapon->m_Effect != 0)
            Weapon::SpawnGameplayEffect(weapon, m_Pos, -1.0f, m_OwnerNetworkID, 0);
    }
    _Announce(kDied, 0);
    _Vanish();
}

// ---------------------------------------------------------------------------------------------
// Collisions

bool MeshBullet::_Ignored(Entity* struck, bool authority)
{
    if (struck == nullptr)
        return false;
    if (auto* victim = dynamic_cast<Character*>(struck))
    {
        auto* attacker = dynamic_cast<Character*>(GetOwner());
        if (Character::GetDamageFactorFrom(m_Weapon, attacker, victim) == 0.0f)
            return true;
    }
    return !authority && dynamic_cast<MapActor*>(struck) == nullptr;
}

void MeshBullet::Attach(MeshBullet* projectile, PluginNode* actor)
{
    if (projectile == nullptr)
        return;
    projectile->m_Stuck = true;
    if (auto* character = dynamic_cast<Character*>(actor); character != nullptr && !character->IsDeleted())
    {
        // Carried at its present place and turn, in the character's own frame.
        Matrix4 toLocal = Matrix4FromRotationTranslation(character->GetRot(), character->GetPos());
        if (Matrix4Invert(toLocal))
        {
            const Vector3 offset = Matrix4TransformPoint(toLocal, projectile->m_Pos);
            const Quaternion relative = MatrixToQuaternion(
                Matrix4Multiply(Matrix4FromRotationTranslation(projectile->m_Rot, Vector3{}), toLocal));
            character->AttachFX(offset, projectile, nullptr, relative, false);
            return;
        }
    }
    projectile->m_Velocity = Vector3{};
    projectile->m_Acceleration = Vector3{};
    projectile->m_HomingTarget = Vector3{};
    projectile->m_HomingFactor = 0.0f;
}

bool MeshBullet::OnCollision(Entity* struck, const Vector3& point, const Vector3& normal)
{
    (void)point;
    ++m_Contacts;
    Weapon* weapon = m_Weapon;
    if (weapon == nullptr)
        return true;
    bool accepted = false;
    if (auto* actor = dynamic_cast<GameActor*>(struck); actor != nullptr && !actor->IsDeleted())
        accepted = actor->OnHit(HIT_MESH, this, nullptr) != 0.0f;
    m_LastHitAccepted = accepted;
    if (!accepted)
    {
        Quaternion rotation;
        Weapon::GetImpactOrientation(rotation, UnitOf(m_Velocity), normal, weapon->m_ImpactOrientation);
        if (EffectEntity* impact = Weapon::SpawnImpactFX(weapon, m_Pos, rotation))
            impact->SetMaxLifeTime(5.0f);
    }
    const bool isCharacter = dynamic_cast<Character*>(struck) != nullptr;
    bool died = false;
    switch (weapon->m_MeshDieOnCollision)
    {
        case 1:
            return true;
        case 2:
            died = !isCharacter;
            break;
        default:
            break;
    }
    if (!weapon->m_MeshAttachOnCollision)
    {
        if (m_ImpactsLeft >= 0)
        {
            if (!isCharacter)
            {
                Attach(this, nullptr);
                _Announce(kStuck, 0);
            }
            else if (weapon->m_MeshDieOnCollision != 2)
            {
                if (m_ImpactsLeft > 0)
                    --m_ImpactsLeft;
                if (m_ImpactsLeft == 0)
                    died = true;
            }
            return died;
        }
        // Bounces off, at half the speed it came with.
        const float speed = std::sqrt(LengthSquared(m_Velocity));
        const Vector3 reflected = m_Velocity - normal * (2.0f * Dot(m_Velocity, normal));
        m_Velocity = UnitOf(reflected) * (speed * 0.5f);
        return false;
    }
    if (GetLifeTime() < weapon->m_MeshLifeTime)
        SetMaxLifeTime(weapon->m_MeshLifeTime);
    Attach(this, struck);
    auto* character = dynamic_cast<Character*>(struck);
    _Announce(kStuck, character != nullptr ? static_cast<uint32_t>(character->GetNetworkID()) : 0u);
    return died;
}

bool MeshBullet::_RadiusTests(float radius, bool authority, bool& died, FoundAhead& ahead, PhysicsHold& hold)
{
    // The ground.
    if (Map::GetCurrentMap() != nullptr && m_Pos.y < Map::GetTerrainHeight(m_Pos.x, m_Pos.z))
    {
        hold.LetGo();
        died = OnCollision(nullptr, m_Pos, kUp);
        if (died)
            return true;
    }
    // Nothing in the box asked ahead and no contact since: neither loop below has a body to look
    // at (the common case, a projectile in open air).
    const bool emptyAhead = ahead.made && ahead.contacts == m_Contacts && ahead.count == 0;
    std::span<Entity* const> found;
    std::vector<Entity*> many; // only when the buffer is too small
    PhysicManager* physics = emptyAhead ? nullptr : PhysicManager::Get();
    if (physics != nullptr)
    {
        const Vector2 centre{m_Pos.x, m_Pos.z};
        const Vector2 half{radius, radius};
        if (!ahead.made || ahead.contacts != m_Contacts)
            ahead.count = physics->Query2DInto(centre - half, centre + half, 32, 0xFFFF, ahead.entities);
        if (ahead.count <= FoundAhead::kCapacity)
            found = std::span<Entity* const>(ahead.entities, ahead.count);
        else
        {
            many = physics->Query2D(centre - half, centre + half, 32, 0xFFFF);
            found = many;
        }
    }
    // Bodies to look at: their answers and contacts are game code.
    if (!found.empty())
        hold.LetGo();
    Entity* owner = found.empty() ? nullptr : GetOwner();
    // Another effect (a shield) ends the projectile, whatever it makes of the contact.
    for (Entity* body : found)
    {
        if (body == nullptr || body == owner || body == this || dynamic_cast<EffectEntity*>(body) == nullptr)
            continue;
        OnCollision(body, body->GetPos(), DirectionFromTo(m_Pos, body->GetPos()));
        died = true;
        return true;
    }
    for (Entity* body : found)
    {
        auto* character = dynamic_cast<Character*>(body);
        if (character == nullptr || body == owner || character->IsDeleted())
            continue;
        Matrix4 toLocal = character->GetWorldMatrix();
        if (!Matrix4Invert(toLocal))
            continue;
        const Vector3 local = Matrix4TransformPoint(toLocal, m_Pos);
        const float r = character->OnHit(HIT_RADIUS_QUERY, nullptr, nullptr);
        const Vector3& low = character->GetBoundingBoxMin();
        const Vector3& high = character->GetBoundingBoxMax();
        bool struck = false;
        if (!(r > 0.0f))
            struck = PointBoxDistanceSquared(local, low, high) <= radius * radius;
        else
        {
            const float reach = r + radius;
            struck = local.x * local.x + local.z * local.z <= reach * reach &&
                     ((m_Weapon != nullptr && m_Weapon->m_MeshBulletCollision2D) ||
                      (local.y >= low.y && local.y <= high.y));
        }
        if (!struck || _IsTouched(character->GetSerial()))
            continue;
        m_Touched.push_back(character->GetSerial());
        if (_Ignored(character, authority))
            continue;
        if (OnCollision(character, character->GetPos(), DirectionFromTo(m_Pos, character->GetPos())))
            died = true;
        if (died || m_Weapon == nullptr)
            return true;
    }
    if (m_EndNow)
    {
        hold.LetGo();
        if (!m_LastHitAccepted)
            OnCollision(nullptr, m_Pos, kUp);
        died = true;
        return true;
    }
    return died;
}

// ---------------------------------------------------------------------------------------------
// Flight

void MeshBullet::_Orient()
{
    const Vector3 spin = m_Weapon->m_MeshRotationSpeed;
    if (spin.x != 0.0f || spin.y != 0.0f || spin.z != 0.0f)
    {
        const Quaternion base =
            m_Weapon->m_MeshSpeedOriented ? LookAlong(m_Velocity, m_LaunchRotation) : m_LaunchRotation;
        const Quaternion turn = QuaternionFromEulerDegrees(spin.x * m_Age, spin.y * m_Age, spin.z * m_Age);
        SetRotValue(QuaternionMultiply(turn, base));
    }
    else if (m_Weapon->m_MeshSpeedOriented)
        SetRotValue(LookAlong(m_Velocity, m_Rot));
}

void MeshBullet::_Move(float dt, float speedSquaredAtStart)
{
    const float radius = m_Weapon->m_MeshRadius;
    const float near = radius > 0.1f ? radius * radius : 0.5f;
    if (m_HomingFactor > 0.0f && LengthSquared(m_HomingTarget - m_Pos) < near)
        m_HomingFactor = 0.0f; // arrived: no more homing
    // Square roots and divisions wait for each other on every projectile of every frame: each
    // is taken only where a step needs it.
    if (m_HomingFactor > 0.0f && m_HomingTime > kHomingStep)
    {
        const float speedAtStart = std::sqrt(speedSquaredAtStart);
        while (m_HomingFactor > 0.0f && m_HomingTime > kHomingStep)
        {
            const Vector3 wanted = UnitOf(m_HomingTarget - m_Pos) * speedAtStart;
            m_Velocity += (wanted - m_Velocity) * m_HomingFactor;
            m_HomingTime -= kHomingStep;
        }
    }
    Vector3 position = m_Pos + m_Velocity * dt;
    // Along the flight: a projectile at rest has no direction to speed up in.
    if (m_Acceleration.z != 0.0f)
    {
        const float speed = std::sqrt(LengthSquared(m_Velocity));
        if (speed > 0.0f)
        {
            const float along = dt * m_Acceleration.z / speed;
            m_Velocity.x += m_Velocity.x * along;
            m_Velocity.z += m_Velocity.z * along;
        }
    }
    m_Velocity.y += dt * m_Acceleration.y;
    SetPosValue(position);
}

void MeshBullet::Update()
{
    // The entity's own update, as an effect's, in the shots' step instead of the effects'.
    KS_FRAME_STEP("shots");
    _StepFrameAhead();
    GameActor::Update();
    m_SteppedAhead = false;
}

void MeshBullet::_StepFrameAhead()
{
    Scene* scene = GetScene();
    if (scene == nullptr || !m_InSceneList)
        return;
    const uint64_t frame = scene->GetUpdateCount();
    if (g_PassScene == scene && g_PassFrame == frame)
        return;
    g_PassScene = scene;
    g_PassFrame = frame;
    // Those that take a step in this update, as Entity::Update decides it: the active ones, while
    // no scene loads. The scene updates every object of its lists once a frame.
    bool loading = false;
    if (SceneManager* manager = SceneManager::Get())
    {
        if (Scene* current = manager->GetCurrentScene())
            loading = current->IsLoading();
    }
    std::vector<MeshBullet*> pass;
    pass.reserve(ProjectilesInScene().size());
    for (MeshBullet* projectile : ProjectilesInScene())
    {
        const bool steps = !loading && projectile->GetScene() == scene && projectile->IsActive();
        projectile->m_SteppedAhead = steps;
        if (steps)
            pass.push_back(projectile);
    }
    UpdateFlights(pass);
}

void MeshBullet::onUpdate()
{
    if (m_SteppedAhead)
    {
        // The frame's pass made this step.
        m_SteppedAhead = false;
        return;
    }
    PhysicsHold hold;
    _Step(hold);
}

void MeshBullet::UpdateFlights(std::span<MeshBullet* const> projectiles)
{
    PhysicsHold hold;
    for (MeshBullet* projectile : projectiles)
        projectile->_Step(hold);
}

// Whatever runs here while the hold is kept is plain flight: reads of the projectile, its weapon
// and the session, the physics lock's own queries, the effect's clock, the move. Everything
// else lets go of the hold first.
void MeshBullet::_Step(PhysicsHold& hold)
{
    if (m_Weapon == nullptr || m_Dead)
        return;
    Weapon* weapon = m_Weapon;
    const float dt = Game::GetFrameSeconds();
    // The projectile's own age decides its end; the effect's clock runs only short of it.
    const float remaining = GetRemainingLifeTime();
    if (!IsEffectActive() || remaining <= 0.0f || remaining > dt)
    {
        if (!_StepEffectClock(dt))
        {
            hold.LetGo();
            _StepEffect(dt);
        }
    }
    if (IsDeleted())
        return;
    m_Age += dt;
    m_HomingTime += dt;
    bool died = false;
    if (m_Age > weapon->m_MeshLifeTime)
    {
        if (!weapon->m_MeshDieOnLifeEnds)
        {
            hold.LetGo();
            _Vanish();
            return;
        }
        died = true;
    }
    if (m_PendingAttach)
    {
        hold.LetGo();
        m_PendingAttach = false;
        Attach(this, m_PendingAttachID != 0 ? Map::FindGameActor(m_PendingAttachID) : nullptr);
    }
    const Vector3 velocityAtStart = m_Velocity;
    const float speedSquaredAtStart = LengthSquared(velocityAtStart);
    if (!m_Stuck)
    {
        const bool authority = DecidesCollisions();
        PhysicManager* physics = PhysicManager::Get();
        // From the copy taken above (the same vector): read from the member, the compiler packs
        // the neighbouring pointer's bits into the multiply, which makes denormal operands and a
        // slow microcode path on every frame.
        const Vector3 next = m_Pos + velocityAtStart * dt;
        bool collided2D = false;
        bool finished = false;
        if (weapon->m_MeshBulletCollision2D && physics != nullptr)
        {
            PhysicManager::RaycastResult result;
            Entity* struck = physics->RaycastClosest2D(Vector2{m_Pos.x, m_Pos.z}, Vector2{next.x, next.z}, 32,
                                                       0xFFFF, &result, nullptr);
            if (struck != nullptr && struck != this)
            {
                hold.LetGo();
                if (!_Ignored(struck, authority))
                {
                    died = OnCollision(struck, Vector3{result.point.x, m_Pos.y, result.point.y},
                                       BackOf(m_Velocity));
                    collided2D = true;
                    finished = died;
                }
            }
        }
        // Read before any contact: a contact may let go of the weapon.
        const float radius = weapon->m_MeshRadius;
        // The distance flown, squared, against the diameter squared.
        const bool radiusTests =
            radius > 0.0f && m_Age * m_Age * speedSquaredAtStart > 4.0f * radius * radius;
        FoundAhead ahead;
        if (!finished && m_Weapon != nullptr && !m_Stuck && physics != nullptr)
        {
            PhysicManager::RaycastResult result;
            // Both rays and the radius tests' box query under the hold; the contacts below run
            // without it.
            hold.Take(*physics);
            // What flies in group 32, else the ground (group 128).
            Entity* struck =
                physics->RaycastClosestEitherLocked(m_Pos, next, 32, 0xFFFF, 0xFFFF, 128, &result, nullptr);
            if (radiusTests)
            {
                const Vector2 centre{m_Pos.x, m_Pos.z};
                const Vector2 half{radius, radius};
                ahead.count =
                    physics->Query2DIntoLocked(centre - half, centre + half, 32, 0xFFFF, ahead.entities);
                ahead.made = true;
                ahead.contacts = m_Contacts;
            }
            if (struck == this)
                struck = nullptr;
            if (m_EndNow)
            {
                // Its owner saw it die: whatever this contact makes of it, it ends here.
                hold.LetGo();
                OnCollision(struck, m_Pos, BackOf(m_Velocity));
                died = true;
                finished = true;
            }
            else if (struck != nullptr)
            {
                hold.LetGo();
                if (!_Ignored(struck, authority))
                {
                    // Bounces turn about the surface's own normal; a ray that gives none turns
                    // the projectile back along its path.
                    Vector3 normal = result.hit ? UnitOf(result.normal) : Vector3{};
                    if (LengthSquared(normal) <= 0.0f || collided2D)
                        normal = BackOf(m_Velocity);
                    died = OnCollision(struck, result.hit ? result.point : m_Pos, normal);
                    finished = died;
                }
            }
        }
        if (!finished && m_Weapon != nullptr && !m_Stuck && radiusTests)
            finished = _RadiusTests(radius, authority, died, ahead, hold);
        if (!died && m_Weapon != nullptr && !m_Stuck)
        {
            // Most projectiles neither spin nor turn along their flight: no call for them.
            const Vector3& spin = m_Weapon->m_MeshRotationSpeed;
            if (m_Weapon->m_MeshSpeedOriented || spin.x != 0.0f || spin.y != 0.0f || spin.z != 0.0f)
                _Orient();
            _Move(dt, speedSquaredAtStart);
        }
    }
    if (died && !m_Dead)
    {
        hold.LetGo();
        _Die();
    }
}
