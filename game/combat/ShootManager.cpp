/*
 * Simulates and draws shots in flight: bullets, their trails and ejected cases, beams and sprays
 * live in fixed ring arrays, where a new shot takes over an old slot instead of allocating. Firing
 * code claims a record through AddBullet, AddBeam or AddSpray; Update then ages the records, casts
 * the hit rays and reports to actors through OnHit. Render walks the same arrays, groups
 * neighbouring slots of equal material into runs, and DrawGeometry emits the triangles of one run
 * for the pass held in m_Pass. A per-slot flag says whether a slot is worth visiting, while the
 * record's remaining life says whether it is live. Records hold counted weapon references, so they
 * must be given up through the free and reset methods, not just overwritten.
 */
#include "game/combat/ShootManager.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <utility>

#include "engine/kernel/Format.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Noise.h"
#include "engine/kernel/Plugins.h"
#include "engine/kernel/Random.h"
#include "engine/physics/PhysicManager.h"
#include "engine/render/ImmediateRenderer.h"
#include "engine/render/Material.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/RenderTypes.h"
#include "engine/render/Renderer.h"
#include "engine/resources/Resource.h"
#include "engine/scene/Entity.h"
#include "engine/scene/EntityRef.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "game/actors/Character.h"
#include "game/actors/GameActor.h"
#include "game/combat/EffectEntity.h"
#include "game/combat/MeshBullet.h"
#include "game/combat/Weapon.h"
#include "game/combat/WeaponInstance.h"
#include "game/flow/Game.h"
#include "game/map/FiredDecal.h"
#include "game/map/Map.h"
#include "game/map/MapActor.h"

using namespace Keystone;

namespace
{

constexpr float kPi = 3.14159265f;
constexpr int32_t kTriangleList = PRIM_TRIANGLELIST;

void ReleaseWeapon(Weapon*& weapon)
{
    // The slot is emptied before the reference is dropped, so code that runs during the release
    // finds null there and not a pointer that may be dying.
    Weapon* old = weapon;
    weapon = nullptr;
    if (old != nullptr)
        PluginNode::ReleaseNode(old);
}

// The same clear-then-release order for other counted node types. The node passed must hold a
// reference this code took, and a null one is left alone.
template <class T>
void ReleaseCounted(T*& node)
{
    T* old = node;
    node = nullptr;
    if (old != nullptr)
        PluginNode::ReleaseNode(old);
}

void TakeWeapon(Weapon*& slot, Weapon* weapon)
{
    // The new reference is taken before the old one goes. If slot and weapon are the same object
    // with a single reference left, the other order would destroy it before it is stored again.
    if (weapon != nullptr)
        weapon->AddRef();
    ReleaseWeapon(slot);
    slot = weapon;
}

void StopEffect(EffectEntity* effect, float fade)
{
    // The caller still needs to hold its reference here: an effect may already be deleted in the
    // scene while the pointer is kept, and then there is nothing left to stop.
    if (effect != nullptr && !effect->IsDeleted())
        effect->_Stop(fade);
}

// The immediate renderer as a geometry sink.
class ImmediateSink : public IShotGeometrySink
{
public:
    // The renderer is looked up on each call and not cached, so the sink has no state of its own
    // and its calls do nothing while there is no renderer.
    void Begin(int32_t primitiveType) override
    {
        if (ImmediateRenderer* immediate = ImmediateRenderer::Get())
            immediate->Begin(primitiveType);
    }
    void Color(float r, float g, float b, float a) override
    {
        if (ImmediateRenderer* immediate = ImmediateRenderer::Get())
            immediate->Color(r, g, b, a);
    }
    void TexCoord(float u, float v) override
    {
        if (ImmediateRenderer* immediate = ImmediateRenderer::Get())
            immediate->TexCoord0(u, v);
    }
    void Vertex(const Vector3& p) override
    {
        if (ImmediateRenderer* immediate = ImmediateRenderer::Get())
            immediate->Vertex3(p);
    }
    void End() override
    {
        if (ImmediateRenderer* immediate = ImmediateRenderer::Get())
            immediate->End();
    }
    void TexCoord1(float u, float v) override
    {
        if (ImmediateRenderer* immediate = ImmediateRenderer::Get())
            immediate->TexCoord(1, u, v);
    }
    void BreakStrip() override
    {
        if (ImmediateRenderer* immediate = ImmediateRenderer::Get())
            immediate->BreakStrip();
    }
};

// The default target of _Sink when no other sink has been set.
ImmediateSink g_ImmediateSink;

// Hands every shoot manager, and every start of one, its own claim generation.
std::atomic<uint64_t> g_ClaimGenerations{0};

// The runs this thread fills: for each ring (bullets, cases, trails) the next slot (unmasked),
// how many slots of its run are left and its run number, for the manager whose generation it
// holds; `marked` once the bullet run's mark names that number.
struct ThreadRuns
{
    // Generations are handed out from 1 upwards, so the initial 0 matches no manager and a
    // thread's first claim resets its runs.
    uint64_t generation = 0;
    // Indexed by ring: 0 bullets, 1 cases, 2 trails. The slot number keeps growing past the ring
    // size and is masked only when it is used.
    uint32_t next[3] = {};
    uint32_t left[3] = {};
    uint32_t lap[3] = {};
    bool marked = false;
};
thread_local ThreadRuns t_Runs;

Resource* FindMaterialByName(const char* name)
{
    // The resource returned carries no reference taken here; a caller that keeps it adds one, as
    // the binding in onAllPluginsInit does.
    if (auto* materials = dynamic_cast<ResourceManager*>(Plugins::Get(MaterialManager::ClassKey)))
        return materials->FindResource(name);
    return nullptr;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Network object ids

int32_t NewNetworkObjectID(int32_t slot)
{
    // The cast turns a negative slot into a huge unsigned number, so -1 and anything above 7 share
    // index 8, next to the eight player slots 0 to 7.
    const uint32_t index = static_cast<uint32_t>(slot) > 7u ? 8u : static_cast<uint32_t>(slot);
    static uint32_t s_Fallback[9] = {};
    Game* game = Game::Get();
    uint32_t& counter =
        game != nullptr ? game->SlotIDCounter(static_cast<int32_t>(index)) : s_Fallback[index];
    // Each index owns a block of 2^27 ids and steps through it by 64. Slot 2 with its counter at 0
    // gets 2 * 134217728 + 64 = 268435520. The counter wraps inside its block, so slots never run
    // into each other's ids, and the largest result, 1207959551 at most, still fits an int32_t.
    counter = (counter + 64u) % (1u << 27);
    return static_cast<int32_t>(index * (1u << 27) + counter);
}

// Gives a slot only for the local player's own id. Any other owner, -1 included, yields -1, which
// NewNetworkObjectID maps to its shared ninth block.
int32_t SlotOfOwner(int32_t owner)
{
    Game* game = Game::Get();
    if (game != nullptr && owner != -1 && owner == game->GetLocalPlayerID())
        return game->GetLocalPlayerSlot();
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Life cycle

ShootManager::ShootManager()
{
    // One fixed box stands for all shots together; it is not refitted as records move.
    const Vector3 minimum{-10000.0f, -10000.0f, -10000.0f};
    const Vector3 maximum{10000.0f, 10000.0f, 10000.0f};
    ComputeBoxCorners(minimum, maximum, m_Box);
    m_RenderMask = kRenderMask;
    m_SortKey = kSortKey;
    // A fresh number per manager keeps a thread from using runs it claimed from an earlier
    // manager, even if the new one sits at the same address.
    m_ClaimGeneration = g_ClaimGenerations.fetch_add(1, std::memory_order_relaxed) + 1;
}

ShootManager::~ShootManager()
{
    // ClearAll gives back what the ring records hold but leaves the delayed shots alone, so their
    // weapon references are released separately below.
    ClearAll();
    for (DelayedShot& shot : m_DelayedShots)
        ReleaseWeapon(shot.weapon);
    m_DelayedShots.clear();
    ReleaseCounted(m_LaserMaterial);
    ReleaseCounted(m_CaseMaterial);
    if (m_DecalIB != nullptr)
        m_DecalIB->Destroy();
}

void ShootManager::Declare(const char* key)
{
    PluginNode::Declare(key);
    Declarator d(this, key);
    d.Attr("Debug", &ShootManager::m_Debug, false);
    // The signature string has to match the parameters of Explode: a point, the weapon object and
    // the owner object.
    d.Func<&ShootManager::Explode>("Explode", "(VECTOR3,OBJECT,OBJECT)", "VOID");
}

void ShootManager::onCreate()
{
    SetUpdatePriority(kUpdatePriority);
}

void ShootManager::onInit()
{
    PluginNode::onInit();
    SetTypeName(ClassKey);
    SetName(ClassKey);
    m_RenderMask = kRenderMask;
    m_SortKey = kSortKey;
    // Zero puts all three packed lap numbers back to the first run. The ring records are not
    // touched here.
    m_RunCounter.store(0);
    // The counters start again: no thread's runs claimed before are its own any more.
    m_ClaimGeneration = g_ClaimGenerations.fetch_add(1, std::memory_order_relaxed) + 1;
    // Beams and sprays claim single slots through _Claim, so after a start their first record is
    // slot 1 and slot 0 is reached only when the ring comes round.
    m_BeamCounter.store(1);
    m_SprayCounter.store(1);
    m_Pass = PASS_LASERS;
    m_TickAccumulatorUs = 0;
    m_DecalWrite = 0;
}

void ShootManager::onAllPluginsInit()
{
    Renderer* renderer = Renderer::Get();
    if (renderer != nullptr && renderer->GetDefaultRenderScene() != nullptr)
        renderer->GetDefaultRenderScene()->AddObject(this);
    // Looks a material up by name and swaps it into the slot, adding the new reference before the
    // old one is released so that binding the same material again cannot destroy it. A name that
    // is not found leaves the slot null, and the pass that uses it draws nothing.
    auto bind = [](Resource*& slot, const char* name)
    {
        Resource* material = FindMaterialByName(name);
        if (material != nullptr)
            material->AddRef();
        ReleaseCounted(slot);
        slot = material;
    };
    bind(m_LaserMaterial, "FX/Weapons/Laser");
    bind(m_CaseMaterial, "FX/Weapons/BulletCase");
    // The test keeps a second call from replacing a buffer that already exists. Without a renderer
    // a plain RenderBuffer of the same size is made, so FillDecalIB still has an object to map.
    if (m_DecalIB == nullptr)
    {
        m_DecalIB = renderer != nullptr ? renderer->CreateIndexBuffer(kDecalIndexCount, CF_DYNAMIC, nullptr)
                                        : new RenderBuffer(RenderBuffer::kIndexBuffer, kDecalIndexCount, 0,
                                                           CF_DYNAMIC, nullptr);
    }
}

void ShootManager::onPreUninit()
{
    if (m_DecalIB != nullptr)
    {
        m_DecalIB->Destroy();
        // Nulling the pointer matters: the destructor destroys the buffer again if it finds one
        // here.
        m_DecalIB = nullptr;
    }
    ReleaseCounted(m_LaserMaterial);
    ReleaseCounted(m_CaseMaterial);
}

void ShootManager::onUninit()
{
    // Leaves the scene joined in onAllPluginsInit, so that it no longer refers to this object once
    // it is shut down.
    if (m_Scene != nullptr)
        m_Scene->RemoveObject(this);
    PluginNode::onUninit();
}

void ShootManager::SetCaseMaterial(Resource* material)
{
    // Taking the new reference first makes it harmless to pass the material that is already set.
    // Null is allowed and switches off the drawing of cases.
    if (material != nullptr)
        material->AddRef();
    ReleaseCounted(m_CaseMaterial);
    m_CaseMaterial = material;
}

// ---------------------------------------------------------------------------------------------
// Rings

uint32_t ShootManager::_Claim(std::atomic<uint32_t>& counter, uint32_t mask)
{
    // The mask must be a power of two less one. With a mask of 63, count 65 becomes slot 1. The
    // counter may overflow freely, since 2^32 is a multiple of the ring size and the slot sequence
    // goes on without a jump.
    return counter.fetch_add(1, std::memory_order_relaxed) & mask;
}

uint32_t ShootManager::_RunOf(uint32_t slot)
{
    // Undoes the numbering in _ClaimShot, where run n starts at kFirstSlot + n * kClaimRun. The
    // masked subtraction sends slots below kFirstSlot to the last run, which is the one that wraps
    // round the end of the ring.
    return ((slot - kFirstSlot) & (kBulletCount - 1)) / kClaimRun;
}

// The bullet run mark one claim holds, given back when it goes.
class ShootManager::RunTaken
{
public:
    RunTaken() = default;
    // Gives the mark back when the claim leaves its scope. AddBullet relies on this: the mark
    // stays held until the whole record is written, on each way out.
    ~RunTaken()
    {
        if (m_Mark != nullptr)
            m_Mark->busy.store(0, std::memory_order_release);
    }
    RunTaken(const RunTaken&) = delete;
    RunTaken& operator=(const RunTaken&) = delete;

    // Takes the mark unless another claim holds it.
    bool TryTake(RunMark& mark)
    {
        // The exchange never waits; a busy mark simply answers false. Acquire here pairs with the
        // release stores below, so the new holder sees the weapon table as the last holder left
        // it.
        if (mark.busy.exchange(1, std::memory_order_acquire) != 0)
            return false;
        m_Mark = &mark;
        return true;
    }
    void Give()
    {
        // Needs a mark to be held, since m_Mark is not tested. Nulling it afterwards keeps the
        // destructor from clearing a mark that another thread may have taken by then.
        m_Mark->busy.store(0, std::memory_order_release);
        m_Mark = nullptr;
    }

private:
    // Null while no mark is held. It has room for one mark, so a held one must be given back
    // before another is taken.
    RunMark* m_Mark = nullptr;
};

// Hands out one bullet slot and, if wanted, a case and a trail slot. A thread claims whole runs of
// kClaimRun slots with an atomic add and then serves its shots from them without touching the
// shared counter. On return the mark of the bullet's run is held in taken, and the caller must
// keep it while it changes the run's weapon references.
void ShootManager::_ClaimShot(bool withCase, bool withTrail, uint32_t (&slots)[3], RunTaken& taken)
{
    ThreadRuns& runs = t_Runs;
    if (runs.generation != m_ClaimGeneration)
    {
        runs = ThreadRuns{};
        runs.generation = m_ClaimGeneration;
    }
    const bool wanted[3] = {true, withCase, withTrail};
    // Takes this claim's slots from the runs; the next claim's records were last written by
    // whichever thread had their run a lap ago: fetched for writing now, they arrive while this
    // claim computes.
    const auto takeSlots = [this, &runs, &wanted, &slots]()
    {
        for (int ring = 0; ring < 3; ++ring)
        {
            if (wanted[ring])
            {
                // Every ring is masked with the bullet ring's size here, so the case and trail
                // rings have to be of that same size for the slot to index them correctly.
                slots[ring] = runs.next[ring] & (kBulletCount - 1);
                ++runs.next[ring];
                --runs.left[ring];
            }
        }
        if (runs.left[0] != 0)
        {
            const BulletRecord* next = &m_Bullets[runs.next[0] & (kBulletCount - 1)];
            // The second argument asks for the memory with intent to write, and the next line
            // fetches the part of the record that starts 64 bytes in.
            __builtin_prefetch(next, 1);
            __builtin_prefetch(reinterpret_cast<const char*>(next) + 64, 1);
        }
        if (wanted[1] && runs.left[1] != 0)
            __builtin_prefetch(&m_Cases[runs.next[1] & (kCaseCount - 1)], 1);
        if (wanted[2] && runs.left[2] != 0)
            __builtin_prefetch(&m_Trails[runs.next[2] & (kTrailCount - 1)], 1);
    };
    // A case or trail run this thread left part-used while the ring came round (the thread
    // stopped firing a while) belongs to a later lap now: dropped. These records hold no
    // references: a claim held up for a whole lap between this test and its writes overwrites a
    // newer case or trail, as a claim of a full ring always could.
    if ((wanted[1] && runs.left[1] != 0) || (wanted[2] && runs.left[2] != 0))
    {
        const uint64_t counter = m_RunCounter.load(std::memory_order_relaxed);
        for (int ring = 1; ring < 3; ++ring)
        {
            const uint64_t current = (counter >> kRingShifts[ring]) & kFieldMasks[ring];
            // The masked difference counts the runs handed out since this one, itself included,
            // and stays right when the field wraps. If a ring had 8 runs, a run of lap 3 would be
            // reused by lap 11; it is dropped once the counter stands at 10, as 10 - 3 = 7, which
            // is a little before that reuse.
            if (((current - runs.lap[ring]) & kFieldMasks[ring]) >= kRunCount - 1)
                runs.left[ring] = 0;
        }
    }
    // Most claims: every run the shot wants has slots left and the bullet run is still ours.
    if (runs.marked && runs.left[0] != 0 && (!withCase || runs.left[1] != 0) && (!withTrail || runs.left[2] != 0))
    {
        RunMark& mark = m_BulletMarks[runs.lap[0] & (kRunCount - 1)];
        if (taken.TryTake(mark))
        {
            // The lap is compared only while the mark is held. Tested before, it could change
            // between the test and the writes.
            if (mark.lap == runs.lap[0])
            {
                takeSlots();
                return;
            }
            // The mark has to go back before the loop below tries again: taken holds only one, and
            // a mark overwritten in it would stay busy for good.
            taken.Give();
        }
    }
    for (int ring = 0; ring < 3; ++ring)
    {
        if (!wanted[ring])
            continue;
        if (runs.left[ring] == 0)
        {
            // The other rings this shot wants whose runs ran out come along in the same add.
            uint64_t add = 0;
            for (int other = ring; other < 3; ++other)
            {
                if (wanted[other] && runs.left[other] == 0)
                    add += uint64_t(1) << kRingShifts[other];
            }
            const uint64_t claimed = m_RunCounter.fetch_add(add, std::memory_order_relaxed);
            for (int other = ring; other < 3; ++other)
            {
                if (wanted[other] && runs.left[other] == 0)
                {
                    // The add returns the counter as it was before, so the old field value is the
                    // number of the run just claimed; the first claim after a start gets 0.
                    runs.lap[other] = static_cast<uint32_t>((claimed >> kRingShifts[other]) & kFieldMasks[other]);
                    runs.next[other] = kFirstSlot + runs.lap[other] * kClaimRun;
                    runs.left[other] = kClaimRun;
                    if (other == 0)
                        runs.marked = false;
                }
            }
        }
        // Bullet runs are marked: the run's weapon references change only under its mark.
        while (ring == 0)
        {
            RunMark& mark = m_BulletMarks[runs.lap[0] & (kRunCount - 1)];
            if (taken.TryTake(mark))
            {
                if (!runs.marked)
                {
                    mark.lap = runs.lap[0];
                    runs.marked = true;
                    break;
                }
                if (mark.lap == runs.lap[0])
                    break;
                taken.Give();
            }
            // The ring came round and another thread claimed this run again (it writes in it,
            // or it marked the run): the run is theirs. A fresh run still held by a claim of an
            // earlier lap is left to that claim.
            const uint64_t claimed = m_RunCounter.fetch_add(1, std::memory_order_relaxed);
            runs.lap[0] = static_cast<uint32_t>(claimed & kFieldMasks[0]);
            runs.next[0] = kFirstSlot + runs.lap[0] * kClaimRun;
            runs.left[0] = kClaimRun;
            runs.marked = false;
        }
    }
    takeSlots();
}

// Counts a bullet's use of a weapon inside its run. The weapon itself gets one reference per run
// however many bullets share it: eight bullets of one weapon cost one AddRef and a holder count of
// 8, which spares the weapon's shared counter. AddBullet holds the new weapon before it drops the
// old, so the table needs room for one entry more than the run has bullets.
void ShootManager::_HoldWeapon(RunWeapons& run, Weapon* weapon)
{
    for (uint32_t i = 0; i < run.weaponCount; ++i)
    {
        if (run.weapons[i] == weapon)
        {
            ++run.holders[i];
            return;
        }
    }
    weapon->AddRef();
    run.weapons[run.weaponCount] = weapon;
    run.holders[run.weaponCount] = 1;
    ++run.weaponCount;
}

// Takes one holder off the weapon and releases the run's reference with the last one. A weapon
// that is not listed is ignored.
void ShootManager::_DropWeapon(RunWeapons& run, Weapon* weapon)
{
    for (uint32_t i = 0; i < run.weaponCount; ++i)
    {
        if (run.weapons[i] != weapon)
            continue;
        if (--run.holders[i] == 0)
        {
            // The last entry fills the gap, so the list stays dense: A, B, C without A becomes C,
            // B. The table is put in order before the release, which comes last because it may
            // destroy the weapon.
            const uint32_t last = --run.weaponCount;
            run.weapons[i] = run.weapons[last];
            run.holders[i] = run.holders[last];
            run.weapons[last] = nullptr;
            run.holders[last] = 0;
            PluginNode::ReleaseNode(weapon);
        }
        return;
    }
}

// Turns the record into an empty one. The reference must have been counted through _HoldWeapon for
// the run this slot lies in, and the bullet has to be an element of m_Bullets, as its slot is
// worked out from its address.
void ShootManager::_FreeBullet(BulletRecord& bullet)
{
    // A life of -1 is what _UpdateBullets takes as a freed record.
    bullet.lifeLeft = -1.0f;
    bullet.owner = -1;
    if (Weapon* weapon = bullet.weapon)
    {
        bullet.weapon = nullptr;
        _DropWeapon(m_RunWeapons[_RunOf(SlotOf(&bullet))], weapon);
    }
    // Only the link is cut. The trail is a record of its own and goes on fading after its bullet
    // is gone.
    bullet.trail = nullptr;
    // Id 0 means no material; Render and _DrawBullets both end a run of equal materials at such a
    // record.
    bullet.materialID = 0;
}

void ShootManager::_FreeSpray(SprayRecord& spray)
{
    spray.owner = -1;
    spray.timeLeft = -1.0f;
    // Source and target point at positions owned elsewhere and are just forgotten, while weapon
    // and tracking are counted and have to be released.
    spray.source = nullptr;
    spray.target = nullptr;
    ReleaseWeapon(spray.weapon);
    ReleaseCounted(spray.tracking);
}

// Claims and fills a bullet, plus a case if caseOrigin is given and a trail if the weapon has one.
// The result points into the ring, so it must not be deleted and may be taken over by a later
// shot. The owner is -1 on return and is the caller's to set. Returns null only for a null weapon.
BulletRecord* ShootManager::AddBullet(Weapon* weapon, const Vector3& from, const Vector3& to, float divisor,
                                      const Vector3* caseOrigin)
{
    if (weapon == nullptr)
        return nullptr;
    const bool withTrail = weapon->m_BulletTrailMaterial != nullptr && weapon->m_BulletTrailLifeTime > 0.0f;
    // Every random number the bullet needs, drawn in the order of the steps below with one step
    // of the shared generator (weapons claim from several threads at once). No draw for a weapon
    // without a random speed part. Drawn before the slot is claimed: the generator's atomic step
    // then waits for no store into the records.
    const bool randomSpeed = weapon->m_BulletSpeedRand != 0.0f;
    const bool disperse = weapon->m_Dispersion > 0.0f;
    int32_t draws[8];
    // Each random number uses two draws: one number for the speed, two for the case and one for
    // the spread, which makes at most 8 and fills the array exactly. A further random step needs a
    // larger array and a larger count here.
    const int32_t drawCount = (randomSpeed ? 2 : 0) + (caseOrigin != nullptr ? 4 : 0) + (disperse ? 2 : 0);
    RandomBlock(draws, drawCount);
    uint32_t slots[3] = {};
    RunTaken taken;
    _ClaimShot(caseOrigin != nullptr, withTrail, slots, taken);
    const uint32_t slot = slots[0];
    // Flags stay set once the ring is full: a line that is only read is not bounced between
    // the claiming threads.
    if (m_BulletFlags[slot] == 0)
        m_BulletFlags[slot] = 1;
    BulletRecord& bullet = m_Bullets[slot];
    // The oldest bullet gives its slot up; the fields it leaves are all written below. A slot
    // that held the same weapon keeps its reference, and so does a run whose other bullets hold it.
    if (bullet.weapon != weapon)
    {
        RunWeapons& run = m_RunWeapons[_RunOf(slot)];
        _HoldWeapon(run, weapon);
        Weapon* old = bullet.weapon;
        bullet.weapon = weapon;
        if (old != nullptr)
            _DropWeapon(run, old);
    }
    bullet.materialID = Weapon::MaterialIDOf(weapon->m_BulletMaterial);
    bullet.position = from;
    int32_t nextDraw = 0;
    const auto unit = [&draws, &nextDraw]()
    {
        // Multiplies two draws and keeps the last four digits: 123 * 456 = 56088 gives 6088 and so
        // 0.6088. With draws that are not negative the result lies in 0 to 0.9999.
        const int32_t value = (draws[nextDraw] * draws[nextDraw + 1]) % 10000;
        nextDraw += 2;
        return static_cast<float>(value) * 0.0001f;
    };
    const auto signedUnit = [&draws, &nextDraw]()
    {
        // The same four digits spread over -1 to just under 1: 6088 becomes 6088 * 0.0002 - 1 =
        // 0.2176.
        const int32_t value = (draws[nextDraw] * draws[nextDraw + 1]) % 10000;
        nextDraw += 2;
        return static_cast<float>(value) * 0.0002f - 1.0f;
    };
    // The random part only adds speed: a base of 20 with a random part of 5 and a draw of 0.6
    // gives 23.
    bullet.speed =
        randomSpeed ? weapon->m_BulletSpeedRand * unit() + weapon->m_BulletSpeed : weapon->m_BulletSpeed;
    bullet.direction = Vector3Normalized(to - from);
    bullet.owner = -1;
    bullet.trail = nullptr;
    if (caseOrigin != nullptr)
    {
        const uint32_t caseSlot = slots[1];
        if (m_CaseFlags[caseSlot] == 0)
            m_CaseFlags[caseSlot] = 1;
        BulletCaseRecord& shell = m_Cases[caseSlot];
        shell.lifeLeft = 5.0f;
        shell.position = *caseOrigin;
        // The case takes its heading before the spread below turns the bullet, so it follows the
        // aim and not the scattered shot.
        shell.yaw = std::atan2(bullet.direction.x, bullet.direction.z);
        shell.shell = static_cast<uint8_t>(weapon->m_Shell);
        // These two draws must stay separate statements in this order, as each takes the next pair
        // from the array.
        const float u = 1.0f + 0.5f * unit();
        const float rise = 3.0f + unit();
        // The sideways part is perpendicular to the shot on the ground plane: a shot along +z
        // throws the case towards +x at 0.5 to 0.75, while it rises at 3 to 4.
        shell.velocity = Vector3{0.5f * u * bullet.direction.z, rise, -0.5f * u * bullet.direction.x};
    }
    if (disperse)
    {
        // The spread turns the direction about the vertical axis only; its y part is kept as it
        // was.
        float angle = std::atan2(bullet.direction.z, bullet.direction.x);
        if (angle < 0.0f)
            angle += 2.0f * kPi;
        // A divisor of 1 (most shots) divides exactly: the division waits on the draw, and the
        // sine and cosine wait on it.
        const float half = signedUnit() * 0.5f;
        // The weapon's dispersion is the full width of the fan in degrees. With 10 and a divisor
        // of 1 the shot turns by -5 to +5 degrees, with a divisor of 2 by half that. The divisor
        // must not be 0 for a weapon that disperses.
        angle += (divisor == 1.0f ? half : half / divisor) * weapon->m_Dispersion * Keystone::kDegToRad;
        bullet.direction.x = std::cos(angle);
        bullet.direction.z = std::sin(angle);
    }
    bullet.hitConsumed = 0;
    // Life follows from the base speed, not the randomised one. Range 30 at speed 20 gives 1.5
    // seconds, so a bullet that drew speed 23 flies 34.5. Without a range or a speed the bullet
    // lives one second.
    bullet.lifeLeft = weapon->m_Range > 0.0f && weapon->m_BulletSpeed > 0.0f
                          ? weapon->m_Range / weapon->m_BulletSpeed
                          : 1.0f;
    bullet.hits = 0;
    if (withTrail)
    {
        const uint32_t trailSlot = slots[2];
        if (m_TrailFlags[trailSlot] == 0)
            m_TrailFlags[trailSlot] = 1;
        TrailRecord& trail = m_Trails[trailSlot];
        // Both ends start at the muzzle. _UpdateBullets moves only the head, so the trail
        // stretches from the firing point to the bullet.
        trail.head = from;
        trail.tail = from;
        trail.totalLife = weapon->m_BulletTrailLifeTime;
        trail.lifeLeft = weapon->m_BulletTrailLifeTime;
        trail.width = weapon->m_BulletTrailSize;
        trail.materialID = Weapon::MaterialIDOf(weapon->m_BulletTrailMaterial);
        bullet.trail = &trail;
    }
    return &bullet;
}

// Claims and fills a beam, leaving owner and tracked positions for the caller. The record stays in
// the ring, and a null weapon gives null.
BeamRecord* ShootManager::AddBeam(const Vector3& aim, const Vector3& source, Weapon* weapon, float divisor)
{
    if (weapon == nullptr)
        return nullptr;
    Vector3 clamped = aim;
    const Vector3 offset = aim - source;
    const float distance = Length(offset);
    // An aim beyond the range is pulled back along the same line: 20 away with a range of 10
    // scales the offset by 0.5. The distance test guards the division when both points coincide.
    if (distance > weapon->m_Range && distance > 0.0f)
        clamped = source + offset * (weapon->m_Range / distance);
    const uint32_t slot = _Claim(m_BeamCounter, kBeamCount - 1);
    m_BeamFlags[slot] = 1;
    BeamRecord& beam = m_Beams[slot];
    // The slot may still belong to an older beam; its references and hit effects have to be given
    // up before the fields are written again.
    if (beam.timeLeft > 0.0f || beam.weapon != nullptr)
        _ResetBeam(beam);
    _SetBeamSource(Weapon::MasterOf(weapon->m_BeamMaterial), beam);
    TakeWeapon(beam.weapon, weapon);
    beam.source = source;
    // The spread of a beam is a shift of its end point in world units on each axis, unlike the
    // angle used for bullets, and a divisor of 0 means none. It is added after the range limit, so
    // the end may lie slightly beyond the range.
    const float jitter = divisor != 0.0f ? weapon->m_Dispersion / divisor : 0.0f;
    beam.end = clamped;
    beam.end.x += jitter * RandomSigned();
    beam.end.y += jitter * RandomSigned();
    beam.end.z += jitter * RandomSigned();
    beam.timeLeft =
        weapon->m_TriggerType == Weapon::TRIGGER_CONTINUOUS ? kContinuousTime : weapon->m_BeamDuration;
    Game* game = Game::Get();
    // A random fraction of a second on top of the clock gives beams fired in the same frame
    // different noise patterns in _DrawBeam.
    beam.phase = static_cast<float>(game != nullptr ? game->GetGameClockSeconds() : 0.0) +
                 static_cast<float>(Random() % 1000) * 0.001f;
    return &beam;
}

// The record comes back with a weapon and a time only. Until the caller has set both source and
// target, _UpdateSprays lets it age without hitting anything.
SprayRecord* ShootManager::AddSpray(Weapon* weapon)
{
    if (weapon == nullptr)
        return nullptr;
    const uint32_t slot = _Claim(m_SprayCounter, kSprayCount - 1);
    m_SprayFlags[slot] = 1;
    SprayRecord& spray = m_Sprays[slot];
    if (spray.timeLeft > 0.0f || spray.weapon != nullptr)
        _FreeSpray(spray);
    TakeWeapon(spray.weapon, weapon);
    spray.timeLeft =
        weapon->m_TriggerType == Weapon::TRIGGER_CONTINUOUS ? kContinuousTime : weapon->m_SprayDuration;
    return &spray;
}

// Offers the blast to every active actor in the registry, with no distance test here: each
// receiver gets the point and the weapon in the hit and works out its own answer. The sub-weapon,
// the gameplay effect and the sound follow after the hits.
void ShootManager::ApplyExplosion(Weapon* weapon, const Vector3& point, int32_t owner, bool playSound)
{
    if (weapon == nullptr)
        return;
    {
        ExplosionHit hit{point, weapon, owner};
        ScopedLock guard(Map::GetRegistryLock());
        // A receiver may leave the registry while it is hit: walk a copy, skipping actors gone.
        const std::vector<GameActor*> actors = Map::CopyGameActors();
        for (GameActor* actor : actors)
        {
            if (actor->IsActive())
                actor->OnHit(HIT_EXPLOSION, &hit, nullptr);
        }
    }
    if (weapon->GetSubWeapon() != nullptr)
    {
        const int32_t networkID = NewNetworkObjectID(SlotOfOwner(owner));
        Weapon::FireSubWeapon(weapon, point, Quaternion{}, owner, networkID);
    }
    if (weapon->m_Effect != 0)
        Weapon::SpawnGameplayEffect(weapon, point, -1.0f, owner, 0);
    if (playSound)
        Weapon::PlaySoundLink(weapon->m_ShootSound, &point);
}

// The scripted way in. An object that is not a weapon ends the call, and an owner that is not a
// game actor becomes id 0.
void ShootManager::Explode(const Vector3& point, Scriptable* weaponObject, Scriptable* ownerObject)
{
    auto* weapon = dynamic_cast<Weapon*>(weaponObject);
    if (weapon == nullptr)
        return;
    auto* ownerActor = dynamic_cast<GameActor*>(ownerObject);
    const int32_t owner = ownerActor != nullptr ? ownerActor->GetNetworkID() : 0;
    // The sound is switched off in this call because it is played at the end of this method;
    // passing true would play it twice.
    ApplyExplosion(weapon, point, owner, false);
    if (EffectEntity* flash = Weapon::SpawnFlashFX(weapon, point, Quaternion{}))
        flash->SetMaxLifeTime(5.0f);
    Weapon::PlaySoundLink(weapon->m_ShootSound, &point);
}

// Creates a bullet that is an entity in the scene and not a ring record. Null comes back if the
// weapon, its mesh template, the current scene or the MeshBullet prototype is absent.
MeshBullet* ShootManager::LaunchMeshBullet(const Vector3& from, Weapon* weapon, const Vector3& to)
{
    if (weapon == nullptr)
        return nullptr;
    // Height is dropped, so the heading and the forward speed depend on the ground direction
    // alone, however high the target is.
    const Vector3 flat{to.x - from.x, 0.0f, to.z - from.z};
    const Vector3 u = Vector3Normalized(flat);
    float heading = std::atan2(flat.z, flat.x);
    if (heading < 0.0f)
        heading += 2.0f * kPi;
    // Converts an angle measured from +x towards +z into a yaw measured from +z, in degrees. A
    // target along +z has a heading of 90 degrees and gets yaw 0; one along +x has heading 0 and
    // gets yaw 90.
    const float yaw = 90.0f - 57.29578f * heading;
    Resource* meshTemplate = Weapon::MasterOf(weapon->m_MeshTemplate);
    if (meshTemplate == nullptr)
        return nullptr;
    SceneManager* scenes = SceneManager::Get();
    Scene* scene = scenes != nullptr ? scenes->GetCurrentScene() : nullptr;
    PluginNode* prototype = Plugins::Get(MeshBullet::ClassKey);
    if (scene == nullptr || prototype == nullptr)
        return nullptr;
    auto* bullet = dynamic_cast<MeshBullet*>(prototype->Create());
    if (bullet == nullptr)
        return nullptr;
    static std::atomic<uint32_t> s_Counter{0};
    // The running counter keeps two names apart even when the weapon and the random number are the
    // same.
    bullet->SetName(Format("ZTemp%s/%u_%u", weapon->GetName().c_str(), static_cast<uint32_t>(Random()),
                           s_Counter.fetch_add(1) + 1));
    const Quaternion rotation = QuaternionFromEulerDegrees(yaw, 0.0f, 0.0f);
    bullet->SetPosValue(from);
    bullet->SetRotValue(rotation);
    bullet->SetTemplate(meshTemplate);
    // The random part: a random direction scaled per axis.
    Vector3 r = Vector3Normalized(Vector3{RandomSigned(), RandomSigned(), RandomSigned()});
    r = Vector3{r.x * weapon->m_MeshSpeedRand.x, r.y * weapon->m_MeshSpeedRand.y,
                r.z * weapon->m_MeshSpeedRand.z};
    const Vector3& speed = weapon->m_MeshSpeed;
    // Speed z is the forward speed along the ground direction and y the upward speed; the x part
    // of the weapon's speed is not used.
    const Vector3 straight{speed.z * u.x + r.x, speed.y + r.y, speed.z * u.z + r.z};
    Vector3 velocity = straight;
    const float gravity = std::fabs(weapon->m_MeshAccel.y);
    // For a parabolic weapon speed y and z are read as apex height and ground distance instead.
    // The lower limit on gravity keeps the division for the flight time away from zero; below it
    // the straight velocity stands.
    if (weapon->m_MeshVelocityType == Weapon::MESH_PARABOLIC && gravity >= 0.1f)
    {
        // An arc of the given apex height over the given ground distance.
        const float apex = std::fabs(RandomUnit() * weapon->m_MeshSpeedRand.y + speed.y);
        const float distance = std::fabs(RandomUnit() * weapon->m_MeshSpeedRand.z + speed.z);
        // Apex 5 under gravity 10 gives an upward speed of sqrt(100) = 10 and a flight of 2
        // seconds back to the starting height. For distance 20 the forward speed is then 10, or 8
        // if a forward acceleration of 2 covers 4 of the distance.
        const float up = std::sqrt(2.0f * apex * gravity);
        const float flight = 2.0f * up / gravity;
        const float forward =
            flight > 0.01f ? (distance - 0.5f * weapon->m_MeshAccel.z * flight * flight) / flight : distance;
        velocity = Vector3{forward * u.x, up, forward * u.z};
    }
    bullet->Launch(weapon, yaw, rotation, velocity);
    if (weapon->m_MeshVelocityType == Weapon::MESH_TARGET)
        bullet->SetHoming(to, std::clamp(weapon->m_MeshOrientSpeed, 0.001f, 1.0f));
    scene->AddVolatileObject(bullet); // the scene owns it from here
    return bullet;
}

void ShootManager::QueueDelayedShot(const Quaternion& rotation, const Vector3& point, Weapon* weapon,
                                    int32_t owner, float delay, int32_t networkID)
{
    if (weapon == nullptr)
        return;
    // The queue holds this reference until _UpdateDelayedShots has fired the shot or the
    // destructor empties the queue. The weapon therefore outlives the wait even if its other users
    // let go.
    weapon->AddRef();
    DelayedShot shot;
    shot.weapon = weapon;
    shot.delay = delay;
    shot.point = point;
    shot.rotation = rotation;
    shot.owner = owner;
    shot.networkID = networkID;
    m_DelayedShots.push_back(shot);
}

// Empties all five rings and gives back the references held by bullets, beams and sprays. Queued
// delayed shots survive this call and still fire.
void ShootManager::ClearAll()
{
    std::memset(m_BulletFlags, 0, sizeof(m_BulletFlags));
    std::memset(m_CaseFlags, 0, sizeof(m_CaseFlags));
    std::memset(m_TrailFlags, 0, sizeof(m_TrailFlags));
    std::memset(m_BeamFlags, 0, sizeof(m_BeamFlags));
    std::memset(m_SprayFlags, 0, sizeof(m_SprayFlags));
    for (BulletRecord& bullet : m_Bullets)
        _FreeBullet(bullet);
    for (TrailRecord& trail : m_Trails)
    {
        // Trails and cases hold no references, so resetting their life is enough.
        trail.lifeLeft = -1.0f;
        trail.materialID = 0;
    }
    for (BeamRecord& beam : m_Beams)
        _ResetBeam(beam);
    for (SprayRecord& spray : m_Sprays)
        _FreeSpray(spray);
    for (BulletCaseRecord& shell : m_Cases)
        shell.lifeLeft = 0.0f;
}

// Appends indices to the shared dynamic buffer, binds it and returns the position of the first
// one, or kDecalFailed. The returned start is valid until the buffer wraps, so a draw has to use
// it soon.
int32_t ShootManager::FillDecalIB(uint32_t count, const uint16_t* indices)
{
    if (count > kDecalIndexCount)
    {
        KS_LOG(ERROR, ShootManager::FillDecalIB, 110, "%s", "count > Index buffer size");
        return kDecalFailed;
    }
    // Data is never split over the end. If 20 indices follow position 90 of a buffer of 100, they
    // go to 0 and the last 10 places stay unused.
    if (m_DecalWrite + count > kDecalIndexCount)
        m_DecalWrite = 0;
    if (m_DecalIB == nullptr || (count > 0 && indices == nullptr))
        return kDecalFailed;
    // At position 0 the old content is discarded, so a wrap need not wait for draws still reading
    // it. Elsewhere the no-overwrite flag promises that earlier ranges are left alone, which holds
    // because the position only moves forward until the wrap.
    const int32_t flags = kMapWrite | (m_DecalWrite == 0 ? kMapDiscard : kMapNooverwrite);
    void* target = m_DecalIB->Map(m_DecalWrite, m_DecalWrite + count, flags);
    if (target == nullptr)
        return kDecalFailed; // nothing copied: the write position stays
    if (count > 0)
        std::memcpy(target, indices, count * sizeof(uint16_t));
    m_DecalIB->Unmap();
    const int32_t start = static_cast<int32_t>(m_DecalWrite);
    m_DecalWrite += count;
    if (Renderer* renderer = Renderer::Get())
        renderer->SetIndexBuffer(m_DecalIB);
    return start;
}

// ---------------------------------------------------------------------------------------------
// Beam records

void ShootManager::_ResetBeam(BeamRecord& beam)
{
    beam.owner = -1;
    beam.timeLeft = -1.0f;
    ReleaseWeapon(beam.weapon);
    ReleaseCounted(beam.material);
    ReleaseCounted(beam.tracking);
    beam.trackedSource = nullptr;
    beam.trackedEnd = nullptr;
    beam.firstCharacterHit = nullptr;
    _ClearBeamHits(beam);
}

void ShootManager::_ClearBeamHits(BeamRecord& beam)
{
    // Effects are told to fade before their references go, since the release may be the last one
    // and leave nothing to stop.
    StopEffect(beam.endEffect, 1.0f);
    ReleaseCounted(beam.endEffect);
    for (BeamRecord::HitPair& pair : beam.hitPairs)
    {
        StopEffect(pair.effect, 1.0f);
        ReleaseCounted(pair.target);
        ReleaseCounted(pair.effect);
    }
    beam.hitPairs.clear();
}

void ShootManager::_AddBeamHit(PluginNode* target, EffectEntity* effect, BeamRecord& beam)
{
    if (target == nullptr || effect == nullptr)
        return;
    // The pair keeps target and effect alive together; _PruneBeamHits and _ClearBeamHits release
    // both again.
    target->AddRef();
    effect->AddRef();
    beam.hitPairs.push_back({target, effect});
}

// Keeps a pair only while its target is alive, its effect is still running and the latest pass hit
// the target again. Other pairs are released, with their effect faded out where there is one.
void ShootManager::_PruneBeamHits(BeamRecord& beam, const std::vector<PluginNode*>& stillHit)
{
    std::size_t i = 0;
    while (i < beam.hitPairs.size())
    {
        BeamRecord::HitPair& pair = beam.hitPairs[i];
        const bool targetAlive = pair.target != nullptr && !pair.target->IsDeleted();
        const bool effectGone = pair.effect == nullptr || pair.effect->IsDeleted();
        bool keep = false;
        if (targetAlive && !effectGone)
            keep = std::find(stillHit.begin(), stillHit.end(), pair.target) != stillHit.end();
        if (keep)
        {
            ++i;
            continue;
        }
        if (!(targetAlive && effectGone))
            StopEffect(pair.effect, 1.0f);
        ReleaseCounted(pair.target);
        ReleaseCounted(pair.effect);
        // The index stays put after a removal, because the pair moved here has not been looked at
        // yet. Order in the list does not matter.
        pair = beam.hitPairs.back(); // the last pair takes the place and is examined next
        beam.hitPairs.pop_back();
    }
}

void ShootManager::_SetBeamSource(Scriptable* material, BeamRecord& beam)
{
    ReleaseCounted(beam.material);
    // A null or an object that is not a Material leaves the beam without one; such a beam still
    // hits but is skipped when drawing.
    if (auto* resource = dynamic_cast<Material*>(material))
    {
        resource->AddRef();
        beam.material = resource;
    }
}

void ShootManager::_SetBeamEnd(BeamRecord& beam, const Vector3& point)
{
    // Changes the end through this method keep the effect at the beam's tip in the same place as
    // the drawn end.
    beam.end = point;
    if (beam.endEffect != nullptr && !beam.endEffect->IsDeleted())
        beam.endEffect->Set("Pos", SValue::FromVector3(point));
}

// ---------------------------------------------------------------------------------------------
// Update

void ShootManager::Update()
{
    Game* game = Game::Get();
    if (game != nullptr && game->IsPaused())
        return;
    const float frame = Game::GetFrameSeconds();
    float dt = frame;
    // Bullets, trails, beams, sprays and delayed shots run on this scaled time, while cases and
    // the damage tick use the plain frame time.
    if (game != nullptr)
        dt *= game->GetBulletsSpeedFactor() * game->GetGameplaySpeedFactor();
    // Adding 0.5 rounds to the nearest microsecond: a frame of 1/60 second counts as 16667.
    m_TickAccumulatorUs += static_cast<uint64_t>(static_cast<double>(frame) * 1000000.0 + 0.5);
    const bool tick = m_TickAccumulatorUs >= kDamageTickUs;
    // The surplus is dropped, so there is at most one tick a frame, however long the frame was.
    // With a threshold of 100000 and frames of 16667, the sixth frame reaches 100002 and ticks.
    if (tick)
        m_TickAccumulatorUs = 0;
    // Bullets go first because they move the heads of their trails.
    _UpdateBullets(dt);
    _UpdateTrails(dt);
    _UpdateBeams(dt, tick);
    _UpdateSprays(dt, tick);
    _UpdateCases(frame);
    _UpdateDelayedShots(dt);
}

// Ends a bullet with its closing effects. These need the weapon and the position, so they come
// before _FreeBullet.
void ShootManager::_KillBullet(uint32_t slot)
{
    m_BulletFlags[slot] = 0;
    BulletRecord& bullet = m_Bullets[slot];
    if (Weapon* weapon = bullet.weapon)
    {
        // An actor that accepted the hit suppresses this impact effect. A bullet that ran out of
        // life, met a wall or was refused by its target shows it, if the weapon asks for it.
        if (bullet.hitConsumed == 0 && weapon->m_BulletImpactsOnLifeEnds)
        {
            const Quaternion rotation = QuaternionFromForwardUp(bullet.direction, Vector3{0.0f, 1.0f, 0.0f});
            if (EffectEntity* effect = Weapon::SpawnImpactFX(weapon, bullet.position, rotation))
                effect->SetMaxLifeTime(20.0f);
        }
        if (weapon->m_Effect != 0)
            Weapon::SpawnGameplayEffect(weapon, bullet.position, -1.0f, bullet.owner, 0);
    }
    _FreeBullet(bullet);
}

// Moves each live bullet and tests it against the ground first, then against the physics world. A
// hit only raises the hit count and places the bullet; the record is killed in the next update,
// and until then _DrawBullets hides it.
void ShootManager::_UpdateBullets(float dt)
{
    Game* game = Game::Get();
    const bool hasMap = Map::GetCurrentMap() != nullptr;
    PhysicManager* physics = PhysicManager::Get();
    for (uint32_t slot = 0; slot < kBulletCount; ++slot)
    {
        if (m_BulletFlags[slot] == 0)
            continue;
        BulletRecord& bullet = m_Bullets[slot];
        if (bullet.lifeLeft <= -1.0f)
            continue;
        bullet.lifeLeft -= dt;
        if (bullet.hits != 0 || bullet.lifeLeft <= 0.0f || bullet.weapon == nullptr)
        {
            _KillBullet(slot);
            continue;
        }
        Weapon* weapon = bullet.weapon;
        const Vector3 old = bullet.position;
        bullet.position = bullet.position + bullet.direction * (bullet.speed * dt);
        if (bullet.trail != nullptr)
            bullet.trail->head = bullet.position;
        // The ground: the bullet stops where it was and its sub-weapon fires there.
        if (hasMap && Map::GetTerrainHeight(bullet.position.x, bullet.position.z) >= bullet.position.y)
        {
            bullet.hits += 1;
            bullet.position = old;
            if (bullet.trail != nullptr)
                bullet.trail->head = old;
            const Vector3 normal = Map::GetTerrainNormal(bullet.position.x, bullet.position.z);
            const int32_t networkID = NewNetworkObjectID(SlotOfOwner(bullet.owner));
            Quaternion rotation;
            Weapon::GetImpactOrientation(rotation, Vector3Normalized(bullet.direction), normal,
                                         weapon->m_ImpactOrientation);
            Weapon::FireSubWeapon(weapon, bullet.position, rotation, bullet.owner, networkID);
            continue;
        }
        if (physics == nullptr)
            continue;
        // The ray runs from the last position to the front of the drawn bullet, one bullet length
        // ahead, so nothing between two frames is jumped over. It works on the ground plane: y is
        // left out and z takes its place.
        const Vector3 reach = bullet.position + bullet.direction * weapon->m_BulletSize.y;
        PhysicManager::RaycastResult result;
        EntityRef struck(physics->RaycastClosest2D(Vector2{old.x, old.z}, Vector2{reach.x, reach.z}, 32,
                                                   0xFFFF, &result, nullptr));
        Entity* entity = struck.Get();
        const bool alive = entity != nullptr && !entity->IsDeleted();
        if (alive)
        {
            if (auto* victim = dynamic_cast<Character*>(entity))
            {
                Character* attacker = nullptr;
                // The attacker is looked for among the player slots first and among the other
                // actors second. Owner -1 has none, and the damage factor is then asked for with a
                // null attacker.
                PlayerSlot* slotOfOwner =
                    game != nullptr ? game->FindPlayerSlotByOwner(bullet.owner) : nullptr;
                if (slotOfOwner != nullptr)
                    attacker = slotOfOwner->character;
                else if (bullet.owner != -1)
                    attacker = dynamic_cast<Character*>(Map::FindGameActor(bullet.owner));
                if (Character::GetDamageFactorFrom(weapon, attacker, victim) == 0.0f)
                    continue; // friendly: the bullet flies on
            }
        }
        if (!result.hit && !alive)
            continue;
        bullet.hits += 1;
        if (result.hit)
        {
            // The 2D hit point is (x, z) in the result's x and y.
            bullet.position = Vector3{result.point.x, old.y, result.point.y};
            if (bullet.trail != nullptr)
                bullet.trail->head = bullet.position;
        }
        else
            bullet.position = old;
        if (auto* actor = dynamic_cast<GameActor*>(entity); actor != nullptr && alive)
            bullet.hitConsumed = actor->OnHit(HIT_BULLET, &bullet, nullptr) != 0.0f ? 1 : 0;
    }
}

void ShootManager::_UpdateTrails(float dt)
{
    for (uint32_t slot = 0; slot < kTrailCount; ++slot)
    {
        if (m_TrailFlags[slot] == 0)
            continue;
        TrailRecord& trail = m_Trails[slot];
        trail.lifeLeft -= dt;
        // Clearing the flag is enough to retire a trail; the slot is filled again by a later
        // claim.
        if (trail.lifeLeft <= 0.0f)
            m_TrailFlags[slot] = 0;
    }
}

namespace
{

// The ids of three 2D multi-hit rays, sorted, each once.
std::vector<uint32_t> SortedUnique(std::vector<uint32_t> ids)
{
    std::sort(ids.begin(), ids.end());
    // Removing duplicates needs the sorted order. It also means that hits are dealt by ascending
    // id and not by distance.
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

void AppendIDs(std::vector<uint32_t>& ids, PhysicManager& physics, const Vector3& from, const Vector3& to)
{
    const std::vector<ID> found =
        physics.RaycastMulti2D(Vector2{from.x, from.z}, Vector2{to.x, to.z}, 32, 0xFFFF, nullptr);
    for (const ID& id : found)
        ids.push_back(id.value);
}

bool IsAlive(const Entity* entity)
{
    return entity != nullptr && !entity->IsDeleted();
}

Scene* CurrentScene()
{
    SceneManager* scenes = SceneManager::Get();
    return scenes != nullptr ? scenes->GetCurrentScene() : nullptr;
}

// The impact effect (20 s at most) and the gameplay effect of a beam or spray at its end.
void SpawnEndEffects(Weapon* weapon, const Vector3& end, const Vector3& d, int32_t owner)
{
    Quaternion rotation;
    // The surface normal passed is the shot direction turned by 90 degrees on the ground plane, as
    // no real surface is known at the end point.
    Weapon::GetImpactOrientation(rotation, Vector3Normalized(d), Vector3{-d.z, 0.0f, d.x},
                                 weapon->m_ImpactOrientation);
    if (EffectEntity* impact = Weapon::SpawnImpactFX(weapon, end, rotation))
        impact->SetMaxLifeTime(20.0f);
    if (weapon->m_Effect != 0)
        Weapon::SpawnGameplayEffect(weapon, end, -1.0f, owner, 0);
}

} // namespace

// Ages the beams, shortens continuous ones at walls and deals damage when due: on each damage tick
// for a continuous weapon, once for the others.
void ShootManager::_UpdateBeams(float dt, bool tick)
{
    PhysicManager* physics = PhysicManager::Get();
    Scene* scene = CurrentScene();
    std::vector<PluginNode*> stillHit;
    for (uint32_t slot = 0; slot < kBeamCount; ++slot)
    {
        if (m_BeamFlags[slot] == 0)
            continue;
        BeamRecord& beam = m_Beams[slot];
        if (beam.timeLeft < 0.0f)
            continue;
        const float old = beam.timeLeft;
        beam.timeLeft -= dt;
        Weapon* weapon = beam.weapon;
        const bool continuous = weapon != nullptr && weapon->m_TriggerType == Weapon::TRIGGER_CONTINUOUS;
        const Vector3 source = beam.trackedSource != nullptr ? *beam.trackedSource : beam.source;
        // A continuous beam stops just short of the first wall on its way; characters do not stop it.
        Entity* struck = nullptr;
        if (continuous && physics != nullptr)
        {
            PhysicManager::RaycastResult result;
            struck = physics->RaycastClosest2D(Vector2{source.x, source.z}, Vector2{beam.end.x, beam.end.z},
                                               32, 1, &result, nullptr);
            auto* character = dynamic_cast<Character*>(struck);
            if (result.hit && !(character != nullptr && IsAlive(character)))
            {
                const Vector3 wall{result.point.x, source.y, result.point.y};
                // The end is moved back by a tenth of the distance: a wall 10 away ends the beam
                // at 9, at the height of the source.
                _SetBeamEnd(beam, wall + (source - wall) * 0.1f);
            }
        }
        beam.firstCharacterHit = nullptr;
        // A single beam starts with its time equal to the duration, so only its first update
        // passes this test: with 0.5 seconds and steps of 0.02, 0.5 is due and 0.48 is not.
        const bool due = weapon != nullptr && (continuous ? tick : old >= weapon->m_BeamDuration);
        if (due)
        {
            if (physics == nullptr || !physics->IsEnabled())
                continue; // no rays while physics is off: the beam waits, freeing too
            const Vector3 d = beam.end - source;
            float across = std::sqrt(d.x * d.x + d.z * d.z);
            // Stands in for a beam without horizontal length, so the division below is defined.
            // Written as a negation, the test catches a NaN too.
            if (!(across > 0.0f))
                across = 1.0f;
            const float halfWidth = weapon->m_BeamWidth.x * 0.5f;
            // A vector across the beam, half its width long. For a beam along +z with width 1 it
            // is (-0.5, 0, 0), and the three rays cover the middle and both edges.
            const Vector3 side{-d.z / across * halfWidth, 0.0f, d.x / across * halfWidth};
            std::vector<uint32_t> ids;
            AppendIDs(ids, *physics, source, beam.end);
            AppendIDs(ids, *physics, source - side, beam.end - side);
            AppendIDs(ids, *physics, source + side, beam.end + side);
            // The beam was already pulled back from what it struck, so the three rays may no
            // longer reach that object; it is added by hand to be hit as well.
            if (IsAlive(struck))
                ids.push_back(struck->GetSerial());
            stillHit.clear();
            for (uint32_t id : SortedUnique(std::move(ids)))
            {
                // Each id is looked up just before its hit, so an object that an earlier hit took
                // out of the scene is skipped.
                Entity* object = scene != nullptr ? scene->FindObjectByID(id) : nullptr;
                if (object == nullptr)
                    continue;
                stillHit.push_back(object);
                // Ids are visited in ascending order, so this is the struck character with the
                // lowest id, not necessarily the nearest one.
                if (beam.firstCharacterHit == nullptr)
                    beam.firstCharacterHit = dynamic_cast<Character*>(object);
                if (auto* actor = dynamic_cast<GameActor*>(object))
                {
                    actor->OnHit(HIT_BEAM, &beam, nullptr);
                    // The weapon is read again from the record because OnHit receives the beam and
                    // may have ended it.
                    if (beam.weapon != nullptr)
                        SpawnEndEffects(beam.weapon, beam.end, d, beam.owner);
                }
            }
            _PruneBeamHits(beam, stillHit);
        }
        if (beam.timeLeft < 0.0f)
        {
            m_BeamFlags[slot] = 0;
            _ResetBeam(beam);
        }
    }
}

void ShootManager::_UpdateSprays(float dt, bool tick)
{
    PhysicManager* physics = PhysicManager::Get();
    Scene* scene = CurrentScene();
    for (uint32_t slot = 0; slot < kSprayCount; ++slot)
    {
        if (m_SprayFlags[slot] == 0)
            continue;
        SprayRecord& spray = m_Sprays[slot];
        if (spray.timeLeft < 0.0f)
            continue;
        const float old = spray.timeLeft;
        spray.timeLeft -= dt;
        Weapon* weapon = spray.weapon;
        const bool continuous = weapon != nullptr && weapon->m_TriggerType == Weapon::TRIGGER_CONTINUOUS;
        // The same timing as for beams: on the damage tick for a continuous weapon, otherwise on
        // the first update only.
        const bool due = weapon != nullptr && (continuous ? tick : old >= weapon->m_SprayDuration);
        if (due && spray.source != nullptr && spray.target != nullptr)
        {
            if (physics == nullptr || !physics->IsEnabled())
                continue; // the spray waits for physics, freeing too
            _SprayPass(spray, *physics, scene);
        }
        if (spray.timeLeft < 0.0f)
        {
            m_SprayFlags[slot] = 0;
            _FreeSpray(spray);
        }
    }
}

void ShootManager::_ScorchDecal(Weapon* weapon, Entity* actor, const Vector3& point)
{
    FiredDecal* decal = CreateTempDecal(Weapon::MasterOf(weapon->m_Decal));
    if (decal == nullptr)
        return;
    decal->Set("Radius", SValue::FromFloat(weapon->m_DecalRadius));
    decal->SetPosValue(point);
    decal->SetTarget(actor);
}

// Hits the actors inside a fan from source to target, up to the first obstacle. Source and target
// must not be null, which _UpdateSprays checks.
void ShootManager::_SprayPass(SprayRecord& spray, PhysicManager& physics, Scene* scene)
{
    Weapon* weapon = spray.weapon;
    const Vector3 source = *spray.source;
    const Vector3 target = *spray.target;
    const Vector3 d = target - source;
    float length = Length(d);
    // With source and target in one place, n becomes a zero vector instead of a division by zero.
    if (!(length > 0.0f))
        length = 1.0f;
    const Vector3 n = d * (1.0f / length);
    // A fan whose half-width at the target is the spread.
    const float spread = (1.0f - weapon->GetDispersionCos()) * std::sqrt(d.x * d.x + d.z * d.z);
    const Vector3 side{-n.z * spread, 0.0f, n.x * spread};
    // What stands first in the way: nothing behind it is reached.
    PhysicManager::RaycastResult blockHit;
    Entity* blocker = physics.RaycastClosest2D(Vector2{source.x, source.z}, Vector2{target.x, target.z}, 32,
                                               5, &blockHit, nullptr);
    const bool blockerAlive = IsAlive(blocker);
    const Vector3 limit = blockerAlive ? blocker->GetPos() : target;
    const auto groundDistanceSquared = [&source](const Vector3& p)
    {
        const float x = p.x - source.x;
        const float z = p.z - source.z;
        return x * x + z * z;
    };
    // Distances are compared squared, which gives the same order without square roots.
    const float reach = groundDistanceSquared(limit);
    std::vector<uint32_t> ids;
    AppendIDs(ids, physics, source, target);
    AppendIDs(ids, physics, source, target - side);
    AppendIDs(ids, physics, source, target + side);
    for (uint32_t id : SortedUnique(std::move(ids)))
    {
        bool consumed = false;
        Entity* object = scene != nullptr ? scene->FindObjectByID(id) : nullptr;
        auto* actor = dynamic_cast<GameActor*>(object);
        if (actor != nullptr && IsAlive(actor) &&
            (groundDistanceSquared(actor->GetPos()) < reach || object == blocker))
            consumed = actor->OnHit(HIT_SPRAY, &spray, nullptr) != 0.0f;
        // Runs for each id that did not consume the spray, including objects that are not actors
        // or stand behind the blocker, and places the effects at the target point.
        if (!consumed && spray.weapon != nullptr)
            SpawnEndEffects(spray.weapon, target, d, spray.owner);
        if (spray.weapon == nullptr)
            return; // a hit ended the spray's weapon
    }
    // Only a living MapActor in the way gets a scorch mark. It is put at the ray's hit point, with
    // the height varied a little around the target's.
    if (weapon->m_Decal != nullptr && blockHit.hit && blockerAlive &&
        dynamic_cast<MapActor*>(blocker) != nullptr)
        _ScorchDecal(weapon, blocker,
                     Vector3{blockHit.point.x, target.y + 0.3f * RandomSigned(), blockHit.point.y});
}

void ShootManager::_UpdateCases(float t)
{
    if (t == 0.0f)
        return;
    const bool hasMap = Map::GetCurrentMap() != nullptr;
    for (uint32_t slot = 0; slot < kCaseCount; ++slot)
    {
        if (m_CaseFlags[slot] == 0)
            continue;
        BulletCaseRecord& shell = m_Cases[slot];
        if (!(shell.lifeLeft > 0.0f))
            continue;
        shell.lifeLeft -= t;
        shell.position = shell.position + shell.velocity * t;
        // Without a map there is no ground, and the cases simply fall until their time is up.
        const float ground = hasMap ? Map::GetTerrainHeight(shell.position.x, shell.position.z) : 0.0f;
        if (hasMap && ground > shell.position.y)
        {
            shell.position.y = ground + 0.01f;
            // The case bounces back with a fifth of its speed: falling at 5 it rises at 1. It was
            // lifted just above the ground first, so it does not count as below it at once.
            shell.velocity.y *= -0.20000005f;
            shell.velocity.x *= 0.2f;
            shell.velocity.z *= 0.2f;
            shell.lifeLeft -= 1.0f; // each bounce costs a second
        }
        else
            shell.velocity.y -= 9.8f * t;
        if (shell.lifeLeft <= 0.0f)
            m_CaseFlags[slot] = 0;
    }
}

void ShootManager::_UpdateDelayedShots(float dt)
{
    std::vector<DelayedShot> shots;
    // Firing may queue new shots. Taking the list away first means that the loop never walks a
    // vector that is growing under it.
    shots.swap(m_DelayedShots); // shots queued while these fire wait for the next frame
    for (DelayedShot& shot : shots)
    {
        shot.delay -= dt;
        if (shot.delay <= 0.0f)
        {
            Weapon::_FireSubWeaponNow(shot.weapon, shot.point, shot.rotation, shot.owner, shot.networkID);
            ReleaseWeapon(shot.weapon);
        }
        else
            m_DelayedShots.push_back(shot);
    }
}

// ---------------------------------------------------------------------------------------------
// Drawing

const Matrix4* ShootManager::GetWorldMatrix(Matrix4& scratch)
{
    // Vertices are emitted in world coordinates, so the manager itself needs no transform.
    scratch = Matrix4::Identity();
    return &scratch;
}

Resource* ShootManager::_FindMaterial(uint32_t id)
{
    // A source that has been set replaces the material manager completely, even when it finds
    // nothing.
    if (m_MaterialSource)
        return m_MaterialSource(id);
    if (auto* materials = dynamic_cast<ResourceManager*>(Plugins::Get(MaterialManager::ClassKey)))
        return materials->FindResourceByID(id);
    return nullptr;
}

IShotGeometrySink& ShootManager::_Sink()
{
    return m_Sink != nullptr ? *m_Sink : g_ImmediateSink;
}

void ShootManager::_RenderRun(Resource* resource, int32_t firstSlot)
{
    auto* material = dynamic_cast<Material*>(resource);
    if (material == nullptr)
        return;
    material->SetIdleTime(0.0f);
    // DrawGeometry reads its part number as the slot a run starts at, which is why the first slot
    // is passed along.
    material->Render(nullptr, this, firstSlot);
}

// Draws the passes one after another. m_Pass has to be set before the runs of a pass are rendered,
// because DrawGeometry picks the record type from it. The cull mode is overridden for the whole
// method and put back to -1 at the end.
void ShootManager::Render()
{
    Renderer* renderer = Renderer::Get();
    if (renderer != nullptr)
        renderer->Set("ForceCullMode", SValue::FromInt(0));
    // Bullets: one run per stretch of equal materials.
    m_Pass = PASS_BULLETS;
    uint32_t current = 0xffffffffu;
    for (uint32_t slot = 0; slot < kBulletCount; ++slot)
    {
        // A slot with the current material was already drawn by the run before it. This relies on
        // _DrawBullets ending its run at the same slot where this loop starts a new one; if the
        // two rules differ, bullets are drawn twice or not at all.
        if (m_BulletFlags[slot] == 0 || m_Bullets[slot].materialID == current)
            continue;
        const BulletRecord& bullet = m_Bullets[slot];
        if (bullet.lifeLeft < 0.0f || bullet.weapon == nullptr || bullet.materialID == 0)
        {
            // Forgetting the material makes the next live bullet start a run again, even if its
            // material is the one drawn before the gap.
            current = 0xffffffffu;
            continue;
        }
        if (Resource* material = _FindMaterial(bullet.materialID))
        {
            material->LoadIfNeeded();
            _RenderRun(material, static_cast<int32_t>(slot));
            current = bullet.materialID;
        }
    }
    // Trails.
    m_Pass = PASS_TRAILS;
    current = 0xffffffffu;
    for (uint32_t slot = 0; slot < kTrailCount; ++slot)
    {
        if (m_TrailFlags[slot] == 0 || m_Trails[slot].materialID == current)
            continue;
        const TrailRecord& trail = m_Trails[slot];
        if (trail.lifeLeft < 0.0f || trail.materialID == 0)
        {
            current = 0xffffffffu;
            continue;
        }
        if (Resource* material = _FindMaterial(trail.materialID))
        {
            if (!material->IsLoaded())
                material->RequestLoad();
            _RenderRun(material, static_cast<int32_t>(slot));
            current = trail.materialID;
        }
    }
    // Beams: runs of equal materials.
    m_Pass = PASS_BEAMS;
    Resource* currentBeam = nullptr;
    for (uint32_t slot = 0; slot < kBeamCount; ++slot)
    {
        if (m_BeamFlags[slot] == 0)
            continue;
        const BeamRecord& beam = m_Beams[slot];
        if (beam.timeLeft < 0.0f)
        {
            currentBeam = nullptr;
            continue;
        }
        // Beams are compared by resource and not by id, after a deleted material has been replaced
        // by its successor of the same name.
        Resource* material = beam.weapon != nullptr ? _BeamMaterial(beam) : nullptr;
        if (material == nullptr || material == currentBeam)
            continue;
        if (!material->IsLoaded())
            material->RequestLoad();
        _RenderRun(material, static_cast<int32_t>(slot));
        currentBeam = material;
    }
    // Bullet cases: one run draws them all.
    m_Pass = PASS_CASES;
    if (m_CaseMaterial != nullptr)
    {
        // Looks only for the first case still flagged and alive. _DrawCases goes on from there to
        // the end of the ring, so the loop stops after one run.
        for (uint32_t slot = 0; slot < kCaseCount; ++slot)
        {
            if (m_CaseFlags[slot] != 0 && m_Cases[slot].lifeLeft >= 0.0f)
            {
                if (!m_CaseMaterial->IsLoaded())
                    m_CaseMaterial->RequestLoad();
                _RenderRun(m_CaseMaterial, static_cast<int32_t>(slot));
                break;
            }
        }
    }
    // DrawGeometry emits nothing in this pass; _DrawLasers sets its material up and sends its
    // triangles itself.
    m_Pass = PASS_LASERS;
    _DrawLasers();
    if (renderer != nullptr)
        renderer->Set("ForceCullMode", SValue::FromInt(-1));
}

void ShootManager::DrawGeometry(int32_t part)
{
    // A negative part would turn into a huge slot number in the cast below.
    if (part < 0)
        return;
    const uint32_t first = static_cast<uint32_t>(part);
    switch (m_Pass)
    {
        case PASS_BULLETS:
            _DrawBullets(first);
            break;
        case PASS_TRAILS:
            _DrawTrails(first);
            break;
        case PASS_CASES:
            _DrawCases(first);
            break;
        case PASS_BEAMS:
            _DrawBeams(first);
            break;
        default:
            break;
    }
}

void ShootManager::_DrawBullets(uint32_t first)
{
    if (first >= kBulletCount)
        return;
    IShotGeometrySink& sink = _Sink();
    const uint32_t id = m_Bullets[first].materialID;
    sink.Begin(kTriangleList);
    sink.Color(1.0f, 1.0f, 1.0f, 1.0f);
    for (uint32_t slot = first; slot < kBulletCount; ++slot)
    {
        if (m_BulletFlags[slot] == 0)
            continue;
        const BulletRecord& bullet = m_Bullets[slot];
        // Another material ends the run, and Render starts the next one there. Slots with a
        // cleared flag are passed over before this test and do not end it.
        if (bullet.materialID != id)
            break;
        if (bullet.lifeLeft < 0.0f || bullet.weapon == nullptr || bullet.materialID == 0 || bullet.hits != 0)
            continue;
        const Vector3 n = Vector3Normalized(bullet.direction);
        const float width = bullet.weapon->m_BulletSize.x;
        const float length = bullet.weapon->m_BulletSize.y;
        const Vector3 side = Vector3{n.z, 0.0f, -n.x} * width;
        const Vector3& p = bullet.position;
        sink.TexCoord(0.0f, 0.0f);
        // One triangle per bullet: its point lies at the bullet's position and its wide end one
        // length ahead. The weapon's width is applied to both sides, so the wide end measures
        // twice that value.
        sink.Vertex(p - side + n * length);
        sink.TexCoord(1.0f, 0.0f);
        sink.Vertex(p + side + n * length);
        sink.TexCoord(0.5f, 1.0f);
        sink.Vertex(p);
    }
    sink.End();
}

void ShootManager::_DrawTrails(uint32_t first)
{
    if (first >= kTrailCount)
        return;
    IShotGeometrySink& sink = _Sink();
    const uint32_t id = m_Trails[first].materialID;
    sink.Begin(kTriangleList);
    for (uint32_t slot = first; slot < kTrailCount; ++slot)
    {
        if (m_TrailFlags[slot] == 0)
            continue;
        const TrailRecord& trail = m_Trails[slot];
        if (trail.materialID != id)
            break;
        if (trail.lifeLeft < 0.0f || trail.materialID == 0)
            continue;
        const Vector3 n = Vector3Normalized(trail.head - trail.tail);
        const Vector3 side = Vector3{n.z, 0.0f, -n.x} * trail.width;
        // The trail fades evenly with its life: 0.1 of 0.5 seconds left gives an alpha of 0.2.
        const float alpha = trail.totalLife > 0.0f ? trail.lifeLeft / trail.totalLife : 0.0f;
        sink.Color(1.0f, 1.0f, 1.0f, alpha);
        sink.TexCoord(0.0f, 0.0f);
        sink.Vertex(trail.tail - side);
        sink.TexCoord(1.0f, 0.0f);
        sink.Vertex(trail.tail + side);
        sink.TexCoord(0.0f, 1.0f);
        sink.Vertex(trail.head - side);
        // The second triangle winds the other way from the first, so the full quad shows only with
        // culling off; Render overrides the cull mode before this pass.
        sink.TexCoord(1.0f, 0.0f);
        sink.Vertex(trail.tail + side);
        sink.TexCoord(0.0f, 1.0f);
        sink.Vertex(trail.head - side);
        sink.TexCoord(1.0f, 1.0f);
        sink.Vertex(trail.head + side);
    }
    sink.End();
}

void ShootManager::_DrawCases(uint32_t first)
{
    IShotGeometrySink& sink = _Sink();
    sink.Begin(kTriangleList);
    sink.Color(1.0f, 1.0f, 1.0f, 1.0f);
    for (uint32_t slot = first; slot < kCaseCount; ++slot)
    {
        if (m_CaseFlags[slot] == 0)
            continue;
        const BulletCaseRecord& shell = m_Cases[slot];
        // Shell number 0 stands for a weapon whose cases are simulated but not drawn.
        if (!(shell.lifeLeft > 0.0f) || shell.shell == 0)
            continue;
        // The vertical speed is added to the yaw, so the case turns slightly as it rises and
        // falls.
        const float angle = shell.yaw + 0.01f * shell.velocity.y;
        const Vector3 a = Vector3{std::sin(angle), 0.0f, std::cos(angle)} * 0.2f;
        const Vector3 b = Vector3{std::cos(angle), 0.0f, -std::sin(angle)} * 0.2f;
        // The texture holds eight shells side by side, numbered from 1: shell 3 uses u from 0.25
        // to 0.375.
        const float u = static_cast<float>(shell.shell - 1) * 0.125f;
        const Vector3& p = shell.position;
        sink.TexCoord(u, 0.0f);
        sink.Vertex(p - a - b);
        sink.TexCoord(u, 1.0f);
        sink.Vertex(p - a + b);
        sink.TexCoord(u + 0.125f, 0.5f);
        sink.Vertex(p + a);
    }
    sink.End();
}

// ---------------------------------------------------------------------------------------------
// Beam strips and laser sights

Resource* ShootManager::_BeamMaterial(const BeamRecord& beam)
{
    Resource* material = beam.material;
    // A deleted material is looked up again by name, which finds a replacement loaded since. The
    // result may be null and carries no reference.
    if (material != nullptr && material->IsDeleted())
        material = FindMaterialByName(material->GetName().c_str());
    return material;
}

void ShootManager::_DrawBeams(uint32_t first)
{
    if (first >= kBeamCount)
        return;
    Game* game = Game::Get();
    // The clock is wrapped at 100 seconds while it is still a double, so the float used for
    // scrolling and noise keeps its fine steps in a long session.
    const float t = static_cast<float>(std::fmod(game != nullptr ? game->GetGameClockSeconds() : 0.0, 100.0));
    Resource* runMaterial = _BeamMaterial(m_Beams[first]);
    IShotGeometrySink& sink = _Sink();
    sink.Begin(PRIM_TRIANGLESTRIP);
    for (uint32_t slot = first; slot < kBeamCount; ++slot)
    {
        if (m_BeamFlags[slot] == 0)
            continue;
        const BeamRecord& beam = m_Beams[slot];
        if (beam.timeLeft < 0.0f || beam.weapon == nullptr)
            continue;
        Resource* material = _BeamMaterial(beam);
        if (material == nullptr)
            continue;
        if (material != runMaterial)
            break;
        _DrawBeam(beam, t);
    }
    sink.End();
}

void ShootManager::_DrawBeam(const BeamRecord& beam, float t)
{
    const Weapon& weapon = *beam.weapon;
    const Vector3 source = beam.trackedSource != nullptr ? *beam.trackedSource : beam.source;
    const Vector3 d = beam.end - source;
    const float length = Length(d);
    // Such a beam would divide by a length near zero or loop without end on an infinite one.
    if (!std::isfinite(length) || length < 0.1f)
        return;
    Vector3 dir = d * (1.0f / length);
    const Vector3 side{dir.z, 0.0f, -dir.x};
    const float elapsed = weapon.m_BeamDuration - beam.timeLeft;
    const float steps = static_cast<float>(std::max(weapon.m_BeamSteps, 0));
    // A length of 10 in 5 steps puts a vertex pair every 2 units. Without steps the single stride
    // is longer than the beam, which gives two pairs, and the lower limit of 0.1 bounds the number
    // of pairs on short beams.
    const float step = std::max(steps > 0.0f ? length / steps : length + 0.1f, 0.1f);
    float fade = 1.0f;
    // A beam with 10 seconds or more left does not fade in. With a duration of 1, a fade-in of 0.2
    // and 0.9 left, 0.1 has passed and the beam is at half strength.
    if (beam.timeLeft < 10.0f && weapon.m_BeamBlendTimes.x > elapsed)
        fade = elapsed / weapon.m_BeamBlendTimes.x;
    else if (beam.timeLeft < weapon.m_BeamBlendTimes.y)
        fade = beam.timeLeft / weapon.m_BeamBlendTimes.y;
    fade = std::clamp(fade, 0.0f, 1.0f);
    const Vector4& noise = weapon.m_BeamNoise;
    const float jitter = noise.w * t;
    const float scroll = weapon.m_BeamAnimSpeed * t;
    IShotGeometrySink& sink = _Sink();
    sink.Color(fade, fade, fade, fade);
    // The extra 0.1 lets the pair at the far end through even when the added steps overshoot the
    // length by a rounding error.
    for (float s = 0.0f; s <= length + 0.1f; s += step)
    {
        const float p = s / length;
        const float q = 1.0f - p;
        const float width = weapon.m_BeamWidth.x + (weapon.m_BeamWidth.y - weapon.m_BeamWidth.x) * p;
        // Zero at both ends and largest in the middle, where 2 * 0.5 * 0.5 leaves half the
        // parabola value: 4 lifts the beam by 2.
        const float bend = 2.0f * p * q * weapon.m_BeamParabola;
        // Blends three noise strengths along the beam: x alone at the source, z alone at the end,
        // and 0.25x + 0.5y + 0.25z in the middle.
        const float amp = noise.x * q * q + 2.0f * noise.y * p * q + noise.z * p * p;
        float nx = 0.0f, ny = 0.0f, nz = 0.0f;
        if (amp != 0.0f)
        {
            nx = PerlinNoise2DFractal(p + jitter, beam.phase, 1.0f);
            // The slightly different time factors let the three axes drift apart, so the ribbon
            // does not just sway along one diagonal.
            ny = PerlinNoise2DFractal(p + 1.01f * jitter, beam.phase, 1.0f);
            nz = PerlinNoise2DFractal(p + 1.02f * jitter, beam.phase, 1.0f);
        }
        if (weapon.m_BeamFollowSource.y > 0.0f && beam.trackedEnd != nullptr)
        {
            // Near the source the ribbon points where the weapon aims now.
            const float f = std::clamp(weapon.m_BeamFollowSource.y * q, 0.0f, 1.0f);
            const Vector3 aim = beam.end + (*beam.trackedEnd - beam.end) * f;
            dir = Vector3Normalized(aim - source);
        }
        const Vector3 base = source + dir * s;
        const Vector3 offset{nx * amp, ny * amp + bend, nz * amp};
        const float v = p * weapon.m_BeamTiling;
        // Texture coordinates are sent ahead of the vertex they belong to; the scroll value goes
        // into the second set.
        sink.TexCoord1(scroll, 0.0f);
        sink.TexCoord(0.0f, v);
        sink.Vertex(base - side * width + offset);
        sink.TexCoord(1.0f, v);
        sink.Vertex(base + side * width + offset);
    }
    // Ends this ribbon, so the next beam in the same batch is not joined to it by stray triangles.
    sink.BreakStrip();
}

void ShootManager::SetLaserMaterial(Resource* material)
{
    // Same order as for the case material: the new reference first, so setting the current
    // material again is harmless. Null switches the lasers off.
    if (material != nullptr)
        material->AddRef();
    ReleaseCounted(m_LaserMaterial);
    m_LaserMaterial = material;
}

Vector4 ShootManager::LaserColour(int32_t creatureType)
{
    switch (creatureType)
    {
        case 97:
            return {0.0f, 0.0f, 1.0f, 1.0f};
        case 98:
            return {0.0f, 1.0f, 0.0f, 1.0f};
        case 99:
            return {1.0f, 1.0f, 0.0f, 1.0f};
        case 100:
            return {190.0f / 255.0f, 90.0f / 255.0f, 36.0f / 255.0f, 1.0f};
        case 101:
            return {44.0f / 255.0f, 144.0f / 255.0f, 202.0f / 255.0f, 1.0f};
        case 102:
            return {167.0f / 255.0f, 213.0f / 255.0f, 78.0f / 255.0f, 1.0f};
        case 103:
            return {166.0f / 255.0f, 86.0f / 255.0f, 178.0f / 255.0f, 1.0f};
        default: // 96, 104 and anything else
            return {1.0f, 0.0f, 0.0f, 1.0f};
    }
}

void ShootManager::_DrawLasers()
{
    Resource* resource = m_LaserMaterial;
    // A deleted material is replaced for this frame only; the member keeps the old one and the
    // lookup is repeated on the next draw.
    if (resource != nullptr && resource->IsDeleted())
        resource = FindMaterialByName(resource->GetName().c_str());
    auto* material = dynamic_cast<Material*>(resource);
    Game* game = Game::Get();
    if (material == nullptr || game == nullptr)
        return;
    if (!material->IsLoaded())
        material->RequestLoad();
    material->SetIdleTime(0.0f);
    material->SetupPass(nullptr);
    IShotGeometrySink& sink = _Sink();
    sink.Begin(kTriangleList);
    for (int32_t index = 0; index < 4; ++index)
    {
        Character* character = game->GetPlayerSlot(index).character;
        if (character == nullptr || character->IsDeleted())
            continue;
        auto* instance =
            dynamic_cast<WeaponInstance*>(Scriptable::GetAttribute(character, "Weapon", 0).AsObject());
        Scriptable* model = Scriptable::GetAttribute(character, "WeaponModel", 0).AsObject();
        if (instance == nullptr || model == nullptr)
            continue;
        // A faded or hidden weapon shows no laser.
        if (Scriptable* modelMaterial = Scriptable::GetAttribute(model, "Material", 0).AsObject())
        {
            if (modelMaterial->Get("Alpha").ToFloat() < 0.5f)
                continue;
        }
        const Vector3 p = instance->GetOrigin();
        const Quaternion& r = instance->GetRotation();
        // This is the +z axis turned by the weapon's rotation, written out from the quaternion.
        // The identity rotation gives (0, 0, 1).
        const Vector3 forward{2.0f * (r.x * r.z + r.w * r.y), 2.0f * (r.y * r.z - r.w * r.x),
                              1.0f - 2.0f * (r.x * r.x + r.y * r.y)};
        // The local player's laser is doubled in both directions: 4 long and 0.2 wide, against 2
        // and 0.1 for the others.
        const float k = character->GetNetworkID() == game->GetLocalPlayerID() ? 2.0f : 1.0f;
        const Vector3 front = forward * (2.0f * k);
        const Vector3 side = Vector3{forward.z, 0.0f, -forward.x} * (0.05f * k);
        const Vector4 colour = LaserColour(character->GetCreatureType());
        sink.Color(colour.x, colour.y, colour.z, colour.w);
        const auto corner = [&sink](const Vector3& at, float u, float v)
        {
            sink.TexCoord(u, v);
            sink.Vertex(at);
        };
        // Six corners make two triangles that share the diagonal from the far left to the near
        // right corner. Texture v runs from 1 at the weapon to 0 at the far end.
        corner(p - side + front, 0.0f, 0.0f);
        corner(p + side + front, 1.0f, 0.0f);
        corner(p + side, 1.0f, 1.0f);
        corner(p - side + front, 0.0f, 0.0f);
        corner(p + side, 1.0f, 1.0f);
        corner(p - side, 0.0f, 1.0f);
    }
    sink.End();
}
