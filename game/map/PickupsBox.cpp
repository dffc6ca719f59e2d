/*
 * Runs a breakable box through a cycle: enabled, opening, hittable, broken, dropping, hidden and
 * possibly back again. SetEnabledValue is the hub, since adding to a scene, restarting, fading out
 * and respawning all go through it, and it puts the box back to unopened. From there onUpdate
 * drives the rest by polling: it watches the opening animation, then the breakage, then the fading
 * pieces, and while the box is disabled it counts towards the respawn. SpawnPickups has two
 * halves, one that writes a random drop into a stream and one that checks and builds such a
 * stream, and the host runs both.
 */
#include "game/map/PickupsBox.h"

#include <algorithm>
#include <cmath>

#include "engine/geometry/MeshResource.h"
#include "engine/geometry/SkinModelInstance.h"
#include "engine/geometry/SkinModelManager.h"
#include "engine/kernel/FastCast.h"
#include "engine/kernel/Format.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Random.h"
#include "engine/physics/PhysicBody.h"
#include "engine/physics/PhysicManager.h"
#include "engine/scene/UserData.h"
#include "engine/scene/Scene.h"
#include "game/actors/Character.h"
#include "game/flow/Game.h"
#include "game/map/Map.h"
#include "game/map/Pickup.h"
#include "game/net/BitStream.h"
#include "game/net/NetworkManager.h"

using namespace Keystone;

namespace
{


// The remainder stays below 10000, and the callers scale it to what they need: times 0.036 it
// stays under 360 degrees, times 0.000025 it stays under 0.25.
float Draw()
{
    return static_cast<float>((Random() * Random()) % 10000);
}

// The writing and the reading half of SpawnPickups both ask this whether a subtype byte follows
// the type. The two must agree, or every later field of the stream would be read from the wrong
// place.
bool HasSubType(int32_t type)
{
    return type == PickupeableActor::ITEM_WEAPON || type == PickupeableActor::ITEM_POWER_UP ||
           type == PickupeableActor::ITEM_GRENADE;
}

// The limit is exclusive: 18 for weapons, 12 for power-ups, 4 for grenades. Any other type falls
// through to the grenade limit, so ask HasSubType first.
int32_t SubTypeLimit(int32_t type)
{
    return type == PickupeableActor::ITEM_WEAPON     ? PickupeableActor::kWeaponKeyCount
           : type == PickupeableActor::ITEM_POWER_UP ? PickupeableActor::kPowerUpTypeCount
                                                     : PickupeableActor::kGrenadeTypeCount;
}

constexpr int32_t kBodyMask = 58;
constexpr int32_t kHittableGroup = 4;
constexpr const char* kBoxModel = "Items/Pickup_box_1";
constexpr const char* kBoxBody = "Physic/Box";
constexpr const char* kBoxPieces = "models/Pickup_box_1/pickup_box_destroy.obj";
constexpr const char* kBoxBurst = "FX/Items/Pickup_box_explosion";

Resource* FindBoxResource(ResourceManager* manager, const char* name)
{
    return manager != nullptr ? manager->FindResource(name) : nullptr;
}

// The model's animation runs or stands still (its play flag); starting it plays the first one
// from its beginning.
void SetPlaying(SkinModelInstance* model, bool playing)
{
    if (model == nullptr)
        return;
    // Stopping only sets the time factor to zero and leaves the animation where it is; it is not
    // rewound until the next start.
    model->SetTimeFactor(playing ? 1.0f : 0.0f);
    if (playing)
        model->PlayAnim(0, 0.0f, 0, 0.0f);
}

} // namespace

void PickupsBox::Declare(const char* key)
{
    MapActor::Declare(key);
    Declarator d(this, key);
    d.Attr("InitialState", &PickupsBox::m_InitialState, false);
    // Writing "Enabled" runs the whole of SetEnabledValue, while "InitialState" is merely stored
    // and takes effect when the box is added to a scene or restarted.
    d.Attr("Enabled", &PickupsBox::m_Enabled, false, &PickupsBox::SetEnabledCB);
    d.Attr("ReSpawnTime", &PickupsBox::m_ReSpawnTime, -1.0f);
    d.Attr("Amount", &PickupsBox::m_Amount, 1.0f);
    d.Attr("AdditionalPerExtraPlayer", &PickupsBox::m_AdditionalPerExtraPlayer, 0.0f);
    d.Attr("Saveable", &PickupsBox::m_Saveable, true, &PickupsBox::SetSaveableCB);
    d.Group("Items Selection");
    // These four arrays run in parallel, one element per entry. The type at index i decides which
    // of the other three is read at i, and an entry whose type is 0 takes no part in the drop.
    d.Attr(VT_ENUM, "ItemType", &PickupsBox::m_ItemType, 0);
    d.Attr(VT_ENUM, "WeaponType", &PickupsBox::m_WeaponType, 0);
    d.Attr(VT_ENUM, "PowerUpType", &PickupsBox::m_PowerUpType, 0);
    d.Attr(VT_ENUM, "GrenadeType", &PickupsBox::m_GrenadeType, 0);
}

void PickupsBox::SetSaveableCB(const SValue& value, uint32_t)
{
    m_Saveable = value.ToBool();
    SetStoreable(m_Saveable);
}

void PickupsBox::SetBodyCollisionMask(int32_t mask)
{
    if (m_DestroyablePhysicBody != nullptr)
        m_DestroyablePhysicBody->Set("ColMask", SValue::FromInt(mask));
}

int32_t PickupsBox::DropCount(int32_t nearPlayers) const
{
    // The first near player is covered by the base amount. With Amount 2 and 0.5 per extra player,
    // four players give floor(1.5 + 2) = 3, and nobody near gives floor(-0.5 + 2) = 1.
    const float n = std::floor(static_cast<float>(nearPlayers - 1) * m_AdditionalPerExtraPlayer + m_Amount);
    // More designers' values than the 8-bit count holds: a negative count drops nothing.
    if (!(n > 0.0f))
        return 0;
    // The limit is applied before the conversion, so a huge float never reaches the integer cast
    // and the result fits the count byte of the message.
    return n > 255.0f ? 255 : static_cast<int32_t>(n);
}

void PickupsBox::SetEnabledCB(const SValue& value, uint32_t)
{
    SetEnabledValue(value.ToBool());
}

void PickupsBox::SetEnabledValue(bool enabled)
{
    // Must be worked out before m_Enabled is overwritten. Only a change from disabled to enabled
    // clears away the previous drop; enabling an enabled box leaves its pickups alone.
    const bool rising = enabled && !m_Enabled;
    m_Enabled = enabled;
    if (rising)
    {
        // The list holds serials rather than pointers, so a pickup that has left the scene in the
        // meantime is simply not found and is skipped.
        if (Scene* scene = GetScene())
            for (uint32_t id : m_DroppedPickups)
                if (auto* pickup = dynamic_cast<PickupeableActor*>(scene->FindObjectByID(id)))
                    pickup->Set("Enabled", SValue::FromBool(false));
        m_DroppedPickups.clear();
    }
    // A disabled box is hidden by a zero scale and stays in the scene, which lets onUpdate go on
    // counting its respawn time.
    SetScaleValue(enabled ? Vector3{1, 1, 1} : Vector3{0, 0, 0});
    Game* game = Game::Get();
    NetworkManager* network = NetworkManager::Get();
    // Only the server announces the change, and only during play. The id fills the low 32 bits and
    // the state is bit 32, so enabling id 7 sends 0x100000007. The cast to 32 bits first keeps a
    // negative id from spilling into the state.
    if (game != nullptr && game->GetState() == Game::GS_GAME && network != nullptr && network->IsServer())
        network->SendGameEvent(NetworkManager::GAME_EVENT_PICKUP_ENABLED,
                               static_cast<uint32_t>(m_NetworkID) |
                                   (static_cast<uint64_t>(enabled ? 1 : 0) << 32));
    if (ResourceInstance* lid = GetResource(1); lid != nullptr && Scriptable::FindAttribute(lid, "Enabled"))
        lid->Set("Enabled", SValue::FromBool(enabled));
    RestoreDestroyables();
    SetBodyCollisionGroup(0);
    m_Opened = false;
    m_IgnoreHits = true; // not hittable until it has opened
    if (enabled)
    {
        // Cleared on enabling only. A box that has just been disabled keeps the flag, so it cannot
        // drop a second time before it comes back.
        m_Spawned = false;
        SetPlaying(_Model(), true);
    }
    // The pieces stay out of sight until the box has opened.
    if (auto* pieces = dynamic_cast<MeshResourceInstance*>(m_DestroyableMesh[0]))
    {
        pieces->Set("Scale", SValue::FromVector3(Vector3{0, 0, 0}));
        pieces->Update();
    }
}

SkinModelInstance* PickupsBox::_Model() const
{
    return dynamic_cast<SkinModelInstance*>(GetResource(0));
}

void PickupsBox::SetOpened()
{
    m_Opened = true;
    m_IgnoreHits = false;
    // Freezes the model at the pose it has reached, which is the middle of its animation when
    // onUpdate makes the call.
    SetPlaying(_Model(), false);
    auto* pieces = dynamic_cast<MeshResourceInstance*>(m_DestroyableMesh[0]);
    if (pieces != nullptr)
        pieces->Set("Scale", SValue::FromVector3(Vector3{1, 1, 1}));
    // The body takes the shape of the pieces it stands for.
    auto* body = dynamic_cast<PhysicBodyInstance*>(m_DestroyablePhysicBody);
    // Without pieces, or when their master is not a mesh, the body keeps the size it already has.
    auto* mesh = pieces != nullptr ? FastCast<MeshResource>(pieces->GetMaster()) : nullptr;
    if (body != nullptr && mesh != nullptr)
    {
        float box[6] = {};
        mesh->GetBoundingBox(box);
        // The first three values are the minimum corner and the last three the maximum. A box
        // reaching from 0 to 1.2 in height gets a height of 1.2 and a centre at 0.6.
        body->Set("Size", SValue::FromVector3(Vector3{box[3] - box[0], box[4] - box[1], box[5] - box[2]}));
        body->Set("Pos", SValue::FromVector3(Vector3{(box[0] + box[3]) * 0.5f, (box[1] + box[4]) * 0.5f,
                                                     (box[2] + box[5]) * 0.5f}));
    }
    // A box can be told it has opened while it is disabled, and then its body must stay in group
    // 0.
    SetBodyCollisionGroup(m_Enabled ? kHittableGroup : 0);
    SetBodyCollisionMask(kBodyMask);
}

// Each part is filled in only where it is still null, so running this again does not replace what
// the level or an earlier call has set. onAddToScene calls it last, after the enabled state is
// known.
void PickupsBox::_SetDefaultResources()
{
    if (GetResource(0) == nullptr)
        if (Resource* model = FindBoxResource(SkinModelManager::Get(), kBoxModel))
        {
            Set("Resource", SValue::FromObject(model), 0);
            // Standing still, unless the box is already enabled: then it opens now, not only at
            // the next restart.
            SetPlaying(_Model(), m_Enabled);
        }
    if (m_DestroyablePhysicBody == nullptr)
        if (Resource* body = FindBoxResource(PhysicManager::Get(), kBoxBody))
            Set("DestroyablePhysicBody", SValue::FromObject(body));
    if (m_DestroyableMesh[0] == nullptr)
        if (Resource* mesh = FindBoxResource(MeshResourceManager::Get(), kBoxPieces))
        {
            Set("DestroyableMesh", SValue::FromObject(mesh), 0);
            if (m_DestroyableMesh[0] != nullptr)
                m_DestroyableMesh[0]->Set("Scale", SValue::FromVector3(Vector3{0, 0, 0}));
            // A box that comes with its own pieces bursts shortly after its last hit.
            m_Explodable = true;
            m_ExplodeDelay = 0.05f;
            if (Resource* burst = FindBoxResource(UserDataManager::Get(), kBoxBurst))
                Set("ToExplodeEffect", SValue::FromObject(burst));
            m_RepelFactor = 275.0f;
            // Both values are written because onAddToScene has already copied the initial health
            // into the current one by the time this runs. Setting only the first would leave the
            // old health in place until something copied it again.
            m_InitialHealth = 10.0f;
            m_Health = 10.0f;
        }
    if (auto* body = dynamic_cast<PhysicBodyInstance*>(m_DestroyablePhysicBody))
    {
        // A cube of 1.2 centred 0.6 up stands with its base at the box's origin. This applies to a
        // body set by the level too, and SetOpened replaces it with the measured size of the
        // pieces.
        body->Set("Size", SValue::FromVector3(Vector3{1.2f, 1.2f, 1.2f}));
        body->Set("Pos", SValue::FromVector3(Vector3{0.0f, 0.6f, 0.0f}));
        SetBodyCollisionGroup(m_Enabled ? kHittableGroup : 0);
        SetBodyCollisionMask(kBodyMask);
    }
}

float PickupsBox::OnHit(int32_t kind, const void* hit, const void* extra)
{
    return m_Enabled ? MapActor::OnHit(kind, hit, extra) : 0.0f;
}

bool PickupsBox::SpawnPickups(BitStream* stream)
{
    // The respawn time is counted from the drop, so the seconds the pieces take to fade are part
    // of it.
    m_ItemTimer = 0;
    if (stream == nullptr)
    {
        if (!NetworkManager::HasAuthority())
            return false; // a client builds the host's packet 18 only
        int32_t nearPlayers = 0;
        if (Game* game = Game::Get())
            for (int32_t i = 0; i < Game::kPlayerSlotCount; ++i)
            {
                Character* c = game->GetPlayerSlot(i).character;
                if (c == nullptr || c->IsDeleted())
                    continue;
                const float dx = c->GetPos().x - m_Pos.x;
                const float dz = c->GetPos().z - m_Pos.z;
                // Within 30 units (30 squared is 900), measured on the ground plane only; a player
                // far above or below still counts.
                if (dx * dx + dz * dz < 900.0f)
                    ++nearPlayers;
            }
        const int32_t n = DropCount(nearPlayers);
        std::vector<int32_t> types, weapons, powerUps, grenades;
        for (int32_t i = 0; i < kEntryCount; ++i)
        {
            const int32_t type = m_ItemType[i];
            if (type <= 0 || type >= PickupeableActor::kItemTypeCount)
                continue;
            // An entry's subtype joins its list in the same step as its type. Any subtype list
            // chosen from below therefore has at least one element, which the remainder by its
            // size relies on.
            types.push_back(type);
            if (type == PickupeableActor::ITEM_WEAPON)
                weapons.push_back(m_WeaponType[i]);
            else if (type == PickupeableActor::ITEM_POWER_UP)
                powerUps.push_back(m_PowerUpType[i]);
            else if (type == PickupeableActor::ITEM_GRENADE)
                grenades.push_back(m_GrenadeType[i]);
        }
        if (types.empty())
            return true; // nothing to drop, nothing sent
        // The pickups' own stream; the packet id goes in front when it is sent.
        uint8_t buffer[2048];
        BitStream out = BitStream::Writer(buffer, sizeof(buffer));
        out.WriteI32(m_NetworkID);
        const std::size_t afterID = out.GetLength();
        out.WriteU8(static_cast<uint8_t>(n));
        const float base = Draw() * 0.036f;
        NetworkManager* network = NetworkManager::Get();
        for (int32_t k = 0; k < n; ++k)
        {
            // The id travels in the message, so every machine gives the same pickup the same
            // network id.
            out.WriteU32(network != nullptr ? network->TakeDropID() : 0);
            // Entries of the same type add to its chance: two weapon entries and one money entry
            // make a weapon twice as likely. Which weapon it is comes from a second draw over the
            // weapon entries alone.
            const int32_t type = types[static_cast<std::size_t>(Random()) % types.size()];
            out.WriteU8(static_cast<uint8_t>(type));
            const std::vector<int32_t>& list = type == PickupeableActor::ITEM_WEAPON     ? weapons
                                               : type == PickupeableActor::ITEM_POWER_UP ? powerUps
                                                                                         : grenades;
            if (HasSubType(type))
                out.WriteU8(static_cast<uint8_t>(list[static_cast<std::size_t>(Random()) % list.size()]));
            // Spreads the drop evenly round the box from a random starting angle: four pickups
            // with a base of 10 degrees land at 10, 100, 190 and 280.
            const float angle =
                (static_cast<float>(k) * 360.0f / static_cast<float>(n) + base) * Keystone::kDegToRad;
            // Each axis has its own radius factor, 0.75 plus less than 0.25. Times the range of 4,
            // the offset stays inside the limits the quantised floats are written with.
            const float r1 = 0.75f + Draw() * 0.000025f;
            const float r2 = 0.75f + Draw() * 0.000025f;
            out.WriteQuantizedFloat(std::cos(angle) * r1 * kDropRange, -kDropRange, kDropRange);
            out.WriteQuantizedFloat(std::sin(angle) * r2 * kDropRange, -kDropRange, kDropRange);
        }
        out.Finish();
        Game* game = Game::Get();
        if (game != nullptr && game->IsNetworkGame())
            out.SendAsPacket(NetworkManager::PACKET_PICKUP);
        // The host builds exactly what it sent.
        BitStream in(buffer, out.GetLength());
        // The building half starts at the count, so the box's own id in front has to be skipped.
        // Reading the quantised offsets back also gives the host the same rounded positions as its
        // clients.
        in.SetReadPosition(afterID);
        return SpawnPickups(&in);
    }
    // The whole list is read and checked first: a bad message builds nothing at all.
    struct Drop
    {
        uint32_t id = 0;
        uint8_t type = 0;
        uint8_t subType = 0;
        float x = 0.0f;
        float z = 0.0f;
    };
    uint8_t n = 0;
    if (!stream->ReadU8(n))
        return false;
    std::vector<Drop> drops(n);
    for (Drop& d : drops)
    {
        if (!stream->ReadU32(d.id) || !stream->ReadU8(d.type))
            return false;
        if (d.type == 0 || d.type >= PickupeableActor::kItemTypeCount)
            return false;
        if (HasSubType(d.type) && (!stream->ReadU8(d.subType) || d.subType >= SubTypeLimit(d.type)))
            return false;
        if (!stream->ReadQuantizedFloat(d.x, -kDropRange, kDropRange) ||
            !stream->ReadQuantizedFloat(d.z, -kDropRange, kDropRange))
            return false;
        // A dropped pickup's id must be free: a placed actor keeps its own, and one list never
        // names an id twice.
        if (d.id == 0 || Map::FindGameActor(static_cast<int32_t>(d.id)) != nullptr)
            return false;
        // Entries not read yet still have id 0, which was refused just above, so comparing with
        // the whole list cannot give a false match.
        for (const Drop& other : drops)
            if (&other != &d && other.id == d.id)
                return false;
    }
    for (const Drop& d : drops)
    {
        auto* pickup = dynamic_cast<PickupeableActor*>(
            Game::CreatePickupActor(Format("ZTemp/%s/pickups", GetName().c_str())));
        // A pickup that cannot be created is passed over; the others are still built and the call
        // still succeeds.
        if (pickup == nullptr)
            continue;
        pickup->Set("InitialState", SValue::FromBool(false));
        pickup->SetNetworkID(static_cast<int32_t>(d.id));
        pickup->Set("ItemType", SValue::FromInt(d.type));
        if (d.type == PickupeableActor::ITEM_WEAPON)
            pickup->Set("WeaponType", SValue::FromInt(d.subType));
        else if (d.type == PickupeableActor::ITEM_POWER_UP)
            pickup->Set("PowerUpType", SValue::FromInt(d.subType));
        else if (d.type == PickupeableActor::ITEM_GRENADE)
            pickup->Set("GrenadeType", SValue::FromInt(d.subType));
        pickup->Set("InitialState", SValue::FromBool(true));
        pickup->Set("Saveable", SValue::FromBool(false));
        pickup->SetDropped(true);
        // This is the object's serial, which SetEnabledValue looks up in the scene, and not the
        // network id set above.
        m_DroppedPickups.push_back(pickup->GetSerial());
        pickup->SetPosValue(m_Pos + Vector3{d.x, 0.0f, d.z});
    }
    return true;
}

void PickupsBox::onUpdate()
{
    MapActor::onUpdate();
    const float seconds = Game::GetFrameSeconds();
    if (!m_Enabled)
    {
        // The timer stands still while the lock is on, so the wait carries on afterwards from
        // where it stopped.
        if (m_ObjectiveLocked)
            return;
        if (NetworkManager::HasAuthority())
        {
            m_ItemTimer += static_cast<int64_t>(static_cast<double>(seconds) * 1e6);
            // Zero or a negative time, the default being -1, means the box does not come back by
            // itself. Clients do not count at all.
            if (m_ReSpawnTime > 0.0f &&
                static_cast<double>(m_ItemTimer) * 1e-6 > static_cast<double>(m_ReSpawnTime))
                SetEnabledCB(SValue::FromBool(true), 0);
        }
        return;
    }
    if (!m_Opened)
        if (SkinModelInstance* model = _Model())
        {
            // Hittable once the opening animation is half-way through.
            if (model->GetAnimTime(0) >= 0.5f * model->GetAnimDuration(0))
                SetOpened();
        }
    if (!IsBroken())
        return;
    m_ItemTimer += static_cast<int64_t>(static_cast<double>(seconds) * 1e6);
    // Gone once its pieces have faded out.
    if (m_DestroyableMesh[0] != nullptr)
        if (Scriptable* material = m_DestroyableMesh[0]->Get("Material").AsObject();
            material != nullptr && Scriptable::FindAttribute(material, "Alpha") != nullptr &&
            material->Get("Alpha").ToFloat() < 0.1f)
            SetEnabledCB(SValue::FromBool(false), 0);
    // The flag is set whatever the call returns, so a drop is tried once per life. If the pieces
    // faded in this same frame the box is already disabled, but the flag is untouched by that and
    // the drop still happens.
    if (NetworkManager::HasAuthority() && !m_Spawned)
    {
        SpawnPickups(nullptr);
        m_Spawned = true;
    }
}

bool PickupsBox::IsBroken() const
{
    const DestroyableMeshHelper& mesh = m_Destroyables[0];
    if (mesh.GetMesh() != nullptr)
        return mesh.IsAllBroken();
    return m_Health <= 0.0f; // a box without its mesh breaks once its health has gone
}

void PickupsBox::onAddToScene(Scene* scene)
{
    if (Game* game = Game::Get())
        game->RegisterItem(this);
    MapActor::onAddToScene(scene);
    SetActivationTypeValue(ACTIVATION_ALWAYS_ACTIVE);
    // Goes through the full enable rule rather than setting the field, so scale, collision group
    // and opening state all match the initial state.
    SetEnabledCB(SValue::FromBool(m_InitialState), 0);
    m_Health = m_InitialHealth;
    SetDestroyableCB(SValue::FromBool(true), 0);
    _SetDefaultResources();
}

void PickupsBox::onRemoveFromScene(Scene* scene)
{
    if (Game* game = Game::Get())
        game->UnRegisterItem(this);
    MapActor::onRemoveFromScene(scene);
}

void PickupsBox::Restart()
{
    SetEnabledCB(SValue::FromBool(m_InitialState), 0);
    MapActor::Restart();
}

void PickupsBox::SaveUserXML(IXMLElement* element)
{
    // A disabled box has zero scale; restoring it first keeps that hidden state from being the
    // scale the base class finds when it saves.
    SetScaleValue(Vector3{1, 1, 1});
    MapActor::SaveUserXML(element);
}
