#include "game/combat/EffectEntity.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <typeinfo>
#include <vector>

#include "engine/audio/SoundManager.h"
#include "engine/geometry/MeshResource.h"
#include "engine/geometry/SkinModelInstance.h"
#include "engine/kernel/Format.h"
#include "engine/kernel/FrameSteps.h"
#include "engine/kernel/Lock.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/Plugins.h"
#include "engine/physics/PhysicManager.h"
#include "engine/render/Light.h"
#include "engine/render/Material.h"
#include "engine/resources/Loadable.h"
#include "engine/scene/Scene.h"
#include "engine/scene/UserData.h"
#include "engine/scene/SceneManager.h"
#include "engine/script/ScriptManager.h"
#include "game/combat/MeshBullet.h"
#include "game/combat/TemplateScript.h"
#include "game/combat/Weapon.h"
#include "game/flow/Game.h"

using namespace Keystone;

// The pool of effects kept for reuse (see EffectEntity::Delete and SpawnEffect): an effect made
// from a template, let go by the scene with nobody else holding it, keeps its resource
// instances and is made again, at the next spawn of its template, what a new effect copied
// from the template's prototype would be.
struct EffectPool
{
    // Delete's step: true when the effect went to the pool (its instances let go as the
    // loader's deletion would let them go); false for an effect that goes as an entity does.
    static bool Retire(EffectEntity* effect);
    // A pooled effect of the template for SpawnEffect, its state that of a new object; null
    // when none is ready.
    static EffectEntity* Take(EffectEntityTemplate* effectTemplate);
    // The copy of the prototype's resource slot into a pooled effect's instance.
    static void Reattach(EffectEntity* effect, uint32_t slot, ResourceInstance* source);
    // Reattach for the first `count` slots the prototype fills.
    static void ReattachAll(EffectEntity* effect, EffectEntity* prototype, uint32_t count);
    // Whether the attribute stores the effect's resource slots.
    static bool IsSlotsAttribute(EffectEntity* effect, const Scriptable::Attribute* attribute);
    // Under the cache lock: retired effects held by the pool alone become spares; the others
    // go to `leaving`, to be deleted as entities once the lock is let go.
    static void Sweep(std::vector<EffectEntity*>& leaving);
    // An effect that will not be reused goes as an entity does.
    static void Dismiss(std::vector<EffectEntity*>& leaving);

private:
    static bool IsReusable(EffectEntity* effect, EffectEntity* prototype, bool pooled);
    static void Renew(EffectEntity* effect);
};

namespace
{

// A slot's switches within the clock step [t0, t1): on at its start time, off at an end time
// after its start.
bool StartsWithin(double start, double t0, double t1)
{
    return t0 <= start && start < t1;
}
bool EndsWithin(double start, double end, double t0, double t1)
{
    return end > start && t0 <= end && end < t1;
}

// The leading cache lines of a resource instance an effect's update reads.
constexpr int kEffectPrefetchLines = 8;

Scene* CurrentScene()
{
    SceneManager* scenes = SceneManager::Get();
    return scenes != nullptr ? scenes->GetCurrentScene() : nullptr;
}

void RunScriptText(const String& text, PluginNode* context)
{
    if (text.IsEmpty())
        return;
    if (ScriptManager* scripts = ScriptManager::Get())
        scripts->RunNow(text.c_str(), context);
}

// Leaves the scene it is in (a volatile object through the volatile queue).
void LeaveScene(Entity* entity)
{
    Scene* scene = entity->GetScene();
    if (scene == nullptr)
        scene = CurrentScene();
    if (scene == nullptr)
        return;
    if (entity->IsVolatile())
        scene->RemoveVolatileObject(entity);
    else
        scene->RemoveObject(entity);
}

// ---------------------------------------------------------------------------------------------
// The prototype cache

// The attributes an effect of one class takes from a prototype, each beside the prototype's
// attribute of that name: worked out at the first spawn of the class from the template, not by
// name at every spawn.
struct CopiedAttribute
{
    const Scriptable::Attribute* target = nullptr;
    const Scriptable::Attribute* source = nullptr;
    // For an attribute of the prototype's own class whose elements are numbers or vectors
    // stored back to back, the bytes of all its elements: copied at once, as copying element
    // by element stores them (the schedule's times, sixteen of each). 0 for any other.
    std::size_t plainBytes = 0;
};

// The bytes of one element of a type whose copy stores its bytes as they are; 0 for the rest
// (texts, objects, switches kept as 0 or 1, tables).
std::size_t PlainElementSize(ValueType type)
{
    const bool plain = type == VT_INT || type == VT_ENUM || type == VT_FLOAT || type == VT_VECTOR2 ||
                       type == VT_VECTOR3 || type == VT_VECTOR4 || type == VT_QUATERNION;
    return plain ? Scriptable::GetTypeSize(type) : 0;
}

struct CopyPlan
{
    int32_t classIndex = -1;
    std::vector<CopiedAttribute> attributes;
    // The effect's own resource slots ("Resource" of its class on both sides), which a pooled
    // effect takes back slot by slot from the prototype's instances: null when the class has
    // none of its own.
    const Scriptable::Attribute* slots = nullptr;
};

struct PrototypeEntry
{
    EffectEntity* prototype = nullptr; // one reference
    std::vector<CopyPlan> plans;       // one per class of effect spawned from it
    // Effects of the template the scene let go, with their resource instances, each holding
    // its own reference: the next spawns of the template take them back (EffectPool).
    std::vector<EffectEntity*> spares;
};

struct PrototypeCache
{
    ICriticalSection lock; // recursive
    std::map<uint32_t, PrototypeEntry> prototypes;
    // Effects handed to the pool by their Delete, whose caller may still hold a reference of
    // its own for the rest of its step: they become spares once the pool's is the only one.
    std::vector<EffectEntity*> retired;
    uint64_t reuses = 0;
};

// The most spares a template keeps: a game spawning a template this often has at most about
// as many of its effects ending between two frames.
constexpr std::size_t kMaxSpares = 1024;

PrototypeCache& Cache()
{
    static PrototypeCache cache;
    return cache;
}

std::atomic<bool> g_Building{false};
std::atomic<uint32_t> g_DataRuns{0};

// Raised while prototypes are built: template instances spawn nothing, and the physics layer
// makes no bodies for the resources a prototype holds (a prototype never joins a scene, so a
// body of its shield would stand at the origin and stop projectiles there).
class PrototypeBuilding
{
public:
    PrototypeBuilding() : m_WasBuilding(g_Building.exchange(true)), m_Physics(PhysicManager::Get())
    {
        if (m_Physics != nullptr)
        {
            m_WasSuspended = m_Physics->IsCreationSuspended();
            m_Physics->SetCreationSuspended(true);
        }
    }
    ~PrototypeBuilding()
    {
        if (m_Physics != nullptr)
            m_Physics->SetCreationSuspended(m_WasSuspended);
        g_Building.store(m_WasBuilding);
    }
    PrototypeBuilding(const PrototypeBuilding&) = delete;
    PrototypeBuilding& operator=(const PrototypeBuilding&) = delete;

private:
    bool m_WasBuilding = false;
    PhysicManager* m_Physics = nullptr;
    bool m_WasSuspended = false;
};

// The attributes an effect copies from its template's prototype: every one but the object's
// identity and placement.
bool KeepsOwnValue(const std::string& name)
{
    return name == "Name" || name == "TypeName" || name == "Pos" || name == "Rot" || name == "Scale" ||
           name == "NetworkID" || name == "Template";
}

CopyPlan MakeCopyPlan(int32_t classIndex, EffectEntity* prototype)
{
    CopyPlan plan;
    plan.classIndex = classIndex;
    const Scriptable::AttributeTable& table = Scriptable::GetAttributeTable(classIndex);
    // A prototype of the effect's own class: each name's attribute is known from the class's
    // tables, without a lookup by name.
    const Scriptable::AttributeTable& named = Scriptable::GetNamedAttributeTable(classIndex);
    const bool sameClass = prototype->ObjectClassIndex() == classIndex && named.size() == table.size();
    for (std::size_t i = 0; i < table.size(); ++i)
    {
        const Scriptable::Attribute* attribute = table[i];
        if (attribute->IsGroupHeading() || attribute->count == 0 || KeepsOwnValue(attribute->name))
            continue;
        const Scriptable::Attribute* source =
            sameClass ? named[i] : Scriptable::FindAttribute(prototype, attribute->name.c_str());
        if (source == nullptr)
            continue;
        const std::size_t element = PlainElementSize(attribute->type);
        const bool plain = attribute == source && element != 0 && attribute->elementSize == element;
        plan.attributes.push_back({attribute, source, plain ? element * attribute->count : 0});
        if (attribute == source && attribute->type == VT_OBJECT && attribute->name == "Resource" &&
            EffectPool::IsSlotsAttribute(prototype, attribute))
            plan.slots = attribute;
    }
    return plan;
}

void CopyFromPrototype(EffectEntity* effect, PrototypeEntry& entry, bool reusing)
{
    EffectEntity* prototype = entry.prototype;
    const int32_t classIndex = effect->ObjectClassIndex();
    auto plan = std::find_if(entry.plans.begin(), entry.plans.end(),
                             [classIndex](const CopyPlan& p) { return p.classIndex == classIndex; });
    if (plan == entry.plans.end())
    {
        entry.plans.push_back(MakeCopyPlan(classIndex, prototype));
        plan = entry.plans.end() - 1;
    }
    for (const CopiedAttribute& copied : plan->attributes)
    {
        const Scriptable::Attribute* attribute = copied.target;
        const Scriptable::Attribute* source = copied.source;
        const uint32_t count = std::min(attribute->count, source->count);
        if (reusing && attribute == plan->slots)
        {
            // A pooled effect keeps its instances, made again what copies of the prototype's
            // would be: read from the prototype's slots, as the attribute reads them.
            EffectPool::ReattachAll(effect, prototype, count);
            continue;
        }
        if (copied.plainBytes != 0)
        {
            std::memcpy(attribute->ElementAddress(static_cast<Scriptable*>(effect), 0),
                        attribute->ElementAddress(static_cast<const Scriptable*>(prototype), 0), copied.plainBytes);
            continue;
        }
        uint32_t j = 0;
        // The prototype of the effect's own class: plain values element to element.
        if (attribute == source && attribute->type != VT_OBJECT)
        {
            while (j < count && attribute->CopyElement(prototype, effect, j))
                ++j;
        }
        for (; j < count; ++j)
        {
            const SValue value = source->GetValue(prototype, j);
            if (attribute->type == VT_OBJECT)
            {
                // Resources become instances of their own through the setter; a pooled effect
                // keeps the ones it has, made again what a copy of the prototype's would be.
                if (value.GetType() == VT_OBJECT && value.AsObject() != nullptr)
                {
                    if (reusing && attribute->name == "Resource")
                        EffectPool::Reattach(effect, j, dynamic_cast<ResourceInstance*>(value.AsObject()));
                    else
                        attribute->Write(value, effect, j);
                }
                continue;
            }
            // Plain values: a copy is not an assignment (the life-time setter would switch the
            // effect on and overwrite "LifeTime").
            attribute->SetValue(value, effect, j);
        }
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// EffectEntityTemplate

EffectEntityTemplate::~EffectEntityTemplate()
{
    for (ResourceInstance*& slot : m_Resource)
        ILoadable::SetInstance(this, slot, 0, 0, nullptr);
}

void EffectEntityTemplate::Declare(const char* key)
{
    EntityTemplate::Declare(key);
    Declarator d(this, key);
    d.Group("Effect");
    d.Attr("Saveable", &EffectEntityTemplate::m_Saveable, false);
    d.Attr("LifeTime", &EffectEntityTemplate::m_LifeTime, -1.0f);
    d.Attr("StartEnabled", &EffectEntityTemplate::m_StartEnabled, true);
    d.Attr("Test", &EffectEntityTemplate::m_Test, false, &EffectEntityTemplate::SetTestCB);
    d.Group("Resources");
    d.Attr("Resource", &EffectEntityTemplate::m_Resource, nullptr, &EffectEntityTemplate::SetResourceCB);
    d.Attr("StartTime", &EffectEntityTemplate::m_StartTime, 0.0f);
    d.Attr("EndTime", &EffectEntityTemplate::m_EndTime, 0.0f);
    d.Group("NewData");
    d.Attr("Version", &EffectEntityTemplate::m_Version, 1);
    d.Attr("Data", &EffectEntityTemplate::m_Data, String());
    d.Attr("ObjectType", &EffectEntityTemplate::m_ObjectType, String("EffectEntity"));
}

void EffectEntityTemplate::SetResourceCB(const SValue& value, uint32_t index)
{
    if (index >= kResourceCount)
        return;
    const Attribute* attribute = Scriptable::FindAttribute(this, "Resource");
    ILoadable::SetInstance(this, m_Resource[index], attribute != nullptr ? attribute->serial : 0,
                           static_cast<int32_t>(index),
                           value.GetType() == VT_OBJECT ? value.AsObject() : nullptr);
}

void EffectEntityTemplate::SetTestCB(const SValue&, uint32_t)
{
    m_Test = false;
}

void EffectEntityTemplate::ApplyDirect(EffectEntity* effect)
{
    if (effect == nullptr)
        return;
    if (m_Version < 2)
    {
        effect->Set("Saveable", SValue::FromBool(m_Saveable));
        effect->Set("StartEnabled", SValue::FromBool(m_StartEnabled));
        // Written directly: the life-time setter belongs to "TotalLifeTime".
        // The template's life is the effect's whole life too, so that a replay ("Test")
        // starts it again with that life rather than without an end.
        for (const char* name : {"LifeTime", "TotalLifeTime"})
        {
            if (const Attribute* life = Scriptable::FindAttribute(effect, name))
                life->SetValue(SValue::FromFloat(m_LifeTime), effect, 0);
        }
        for (uint32_t i = 0; i < kResourceCount; ++i)
        {
            Resource* master = m_Resource[i] != nullptr ? m_Resource[i]->GetMaster() : nullptr;
            effect->Set("Resource", SValue::FromObject(master), i);
            effect->Set("StartTime", SValue::FromFloat(m_StartTime[i]), i);
            effect->Set("EndTime", SValue::FromFloat(m_EndTime[i]), i);
        }
        return;
    }
    g_DataRuns.fetch_add(1);
    RunTemplateData(m_Data.View(), effect, GetName().c_str());
}

bool EffectEntityTemplate::IntersectRay(EntityResourceInstance* instance, const Vector3& start,
                                        const Vector3& end, float* fraction)
{
    auto* own = dynamic_cast<EffectEntityTemplateInstance*>(instance);
    if (own == nullptr || own->GetEffect() == nullptr)
        return false;
    return own->GetEffect()->Entity::IntersectRay(start, end, fraction);
}

// ---------------------------------------------------------------------------------------------
// Applying a template: the prototype cache

namespace
{

void ApplyTemplate(EffectEntity* effect, EffectEntityTemplate* effectTemplate, bool reusing = false)
{
    if (!g_Building.load())
    {
        PrototypeCache& cache = Cache();
        ScopedLock guard(cache.lock);
        const uint32_t id = effectTemplate->GetSerial();
        auto found = cache.prototypes.find(id);
        if (found == cache.prototypes.end())
        {
            PrototypeBuilding building;
            auto* prototype = dynamic_cast<EffectEntity*>(CreateByClassKey(EffectEntity::ClassKey));
            if (prototype != nullptr)
            {
                prototype->SetTemplate(effectTemplate); // building: applied directly
                prototype->SetActivationTypeValue(Entity::ACTIVATION_MANUAL);
                prototype->SetActiveValue(false);
                prototype->AddRef();
            }
            found = cache.prototypes.emplace(id, PrototypeEntry{prototype, {}, {}}).first;
        }
        if (found->second.prototype != nullptr)
        {
            const Vector3 pos = effect->GetPos();
            const Quaternion rot = effect->GetRot();
            const Vector3 scale = effect->GetScale();
            effect->BeginAttachBatch();
            CopyFromPrototype(effect, found->second, reusing);
            effect->EndAttachBatch();
            effect->SetActivationTypeValue(Entity::ACTIVATION_VISIBILITY);
            effect->SetPosValue(pos);
            effect->SetRotValue(rot);
            effect->SetScaleValue(scale);
            return;
        }
    }
    effectTemplate->ApplyDirect(effect);
}

} // namespace

namespace EffectPrototypes
{

bool IsBuilding()
{
    return g_Building.load();
}

void Precache()
{
    UserDataManager* templates = UserDataManager::Get();
    if (templates == nullptr)
        return;
    PrototypeCache& cache = Cache();
    ScopedLock guard(*templates);
    ScopedLock cacheGuard(cache.lock);
    PrototypeBuilding building;
    for (std::size_t i = 0; i < templates->GetResourceCount(); ++i)
    {
        auto* effectTemplate = dynamic_cast<EffectEntityTemplate*>(templates->GetResourceAt(i));
        if (effectTemplate == nullptr || cache.prototypes.count(effectTemplate->GetSerial()) != 0)
            continue;
        auto* prototype = dynamic_cast<EffectEntity*>(CreateByClassKey(EffectEntity::ClassKey));
        if (prototype == nullptr)
            continue;
        prototype->SetTemplate(effectTemplate);
        prototype->SetTemplate(nullptr); // the applied values stay
        prototype->AddRef();
        cache.prototypes.emplace(effectTemplate->GetSerial(), PrototypeEntry{prototype, {}, {}});
    }
}

void Clear()
{
    std::map<uint32_t, PrototypeEntry> prototypes;
    std::vector<EffectEntity*> pooled;
    {
        PrototypeCache& cache = Cache();
        ScopedLock guard(cache.lock);
        prototypes.swap(cache.prototypes);
        pooled.swap(cache.retired);
    }
    // The pooled effects go as the entities they are.
    for (auto& [id, entry] : prototypes)
        pooled.insert(pooled.end(), entry.spares.begin(), entry.spares.end());
    EffectPool::Dismiss(pooled);
    for (auto& [id, entry] : prototypes)
    {
        EffectEntity* prototype = entry.prototype;
        if (prototype == nullptr)
            continue;
        prototype->Release();
        prototype->Delete();
    }
}

EffectEntity* Find(uint32_t templateSerial)
{
    PrototypeCache& cache = Cache();
    ScopedLock guard(cache.lock);
    const auto found = cache.prototypes.find(templateSerial);
    return found != cache.prototypes.end() ? found->second.prototype : nullptr;
}

const ICriticalSection& GetLock()
{
    return Cache().lock;
}

std::size_t GetCount()
{
    PrototypeCache& cache = Cache();
    ScopedLock guard(cache.lock);
    return cache.prototypes.size();
}

uint32_t GetDataRuns()
{
    return g_DataRuns.load();
}

void SweepPool()
{
    std::vector<EffectEntity*> leaving;
    {
        PrototypeCache& cache = Cache();
        ScopedLock guard(cache.lock);
        if (cache.retired.empty())
            return;
        EffectPool::Sweep(leaving);
    }
    EffectPool::Dismiss(leaving);
}

std::size_t GetPooledCount()
{
    PrototypeCache& cache = Cache();
    ScopedLock guard(cache.lock);
    std::size_t count = cache.retired.size();
    for (const auto& [id, entry] : cache.prototypes)
        count += entry.spares.size();
    return count;
}

uint64_t GetReuseCount()
{
    PrototypeCache& cache = Cache();
    ScopedLock guard(cache.lock);
    return cache.reuses;
}

} // namespace EffectPrototypes

// ---------------------------------------------------------------------------------------------
// The pool of effects kept for reuse

bool EffectPool::IsReusable(EffectEntity* effect, EffectEntity* prototype, bool pooled)
{
    // Nothing but the pool (a pooled effect) or the pool and the caller of Delete holds it, the
    // loader has no work of it, and it holds the instances of the prototype's slots alone,
    // loaded, of the same masters and classes, each of a class whose spares serve as copies
    // (a new effect would take spares of them, loaded): what a copy of the prototype binds.
    if (prototype == nullptr || effect->IsDeleted() || effect->GetRefCount() != (pooled ? 1 : 2) ||
        effect->GetLoadingState() != ILoadable::LS_LOADED || !effect->IsIdle() ||
        effect->GetOwner() != nullptr || effect->m_ImpactEffect != nullptr || !effect->GetChildren().empty())
        return false;
    for (ResourceInstance* resource : effect->m_Resource)
    {
        if (resource != nullptr)
            return false;
    }
    int32_t bound = 0;
    for (uint32_t i = 0; i < EffectEntity::kResourceCount; ++i)
    {
        ResourceInstance* own = effect->m_Res[i];
        ResourceInstance* model = prototype->m_Res[i];
        if ((own == nullptr) != (model == nullptr))
            return false;
        if (own == nullptr)
            continue;
        ++bound;
        Resource* master = own->GetMaster();
        if (master == nullptr || master != model->GetMaster() || !master->IsLoaded() || !own->IsLoaded() ||
            !own->IsIdle() || own->IsDiscarded() || own->GetOwner() != effect ||
            own->ObjectClassIndex() != model->ObjectClassIndex() || !own->IsReusableAsCopy() ||
            (own->GetKindFlags() & KIND_ATTACHABLE) == 0)
            return false;
    }
    return effect->GetChildCount() == bound;
}

bool EffectPool::Retire(EffectEntity* effect)
{
    // Only an effect of this very class spawned from a template, after the scene let it go.
    auto* effectTemplate = dynamic_cast<EffectEntityTemplate*>(effect->m_Template);
    if (effectTemplate == nullptr || g_Building.load() || typeid(*effect) != typeid(EffectEntity) ||
        !effect->m_Volatile || !effect->m_Removed || effect->m_InScene || effect->m_DeleteRequested ||
        !effect->m_Attached.empty())
        return false;
    PrototypeCache& cache = Cache();
    ScopedLock guard(cache.lock);
    const auto found = cache.prototypes.find(effectTemplate->GetSerial());
    if (found == cache.prototypes.end() || !IsReusable(effect, found->second.prototype, false))
        return false;
    // The instances are let go as the loader's deletion lets them go (a sound stops), and
    // count as none of their masters' users or requests while pooled.
    for (ResourceInstance* resource : effect->m_Res)
    {
        if (resource == nullptr)
            continue;
        resource->onRelease();
        resource->_ClearInUse();
        resource->_ClearLoadRequested();
    }
    cache.retired.push_back(effect); // the reference the scene let go of stays with the pool
    return true;
}

void EffectPool::Sweep(std::vector<EffectEntity*>& leaving)
{
    PrototypeCache& cache = Cache();
    for (EffectEntity* effect : cache.retired)
    {
        Resource* effectTemplate = effect->m_Template;
        const auto found = effectTemplate != nullptr ? cache.prototypes.find(effectTemplate->GetSerial())
                                                     : cache.prototypes.end();
        // Only the holders are looked at here; the rest Take looks at as it hands one out.
        if (found != cache.prototypes.end() && found->second.prototype != nullptr &&
            found->second.spares.size() < kMaxSpares && effect->GetRefCount() == 1)
            found->second.spares.push_back(effect);
        else
            leaving.push_back(effect); // held by someone else meanwhile: no reuse
    }
    cache.retired.clear();
}

void EffectPool::Dismiss(std::vector<EffectEntity*>& leaving)
{
    for (EffectEntity* effect : leaving)
        effect->Entity::Delete();
    leaving.clear();
}

EffectEntity* EffectPool::Take(EffectEntityTemplate* effectTemplate)
{
    if (g_Building.load())
        return nullptr;
    EffectEntity* taken = nullptr;
    std::vector<EffectEntity*> leaving;
    {
        PrototypeCache& cache = Cache();
        ScopedLock guard(cache.lock);
        Sweep(leaving);
        const auto found = cache.prototypes.find(effectTemplate->GetSerial());
        if (found != cache.prototypes.end())
        {
            std::vector<EffectEntity*>& spares = found->second.spares;
            // The last one in is the likeliest still in the processor's caches.
            while (taken == nullptr && !spares.empty())
            {
                EffectEntity* effect = spares.back();
                spares.pop_back();
                // Its instances are read and written throughout the spawn, each far from the
                // others: asked for together first, whole (the effect itself was asked for by
                // the last spawn, below). A reusable one is of the class of the prototype's
                // instance in its slot, whose size is read from the prototype, in the caches.
                const EffectEntity* prototype = found->second.prototype;
                for (uint32_t i = 0; i < EffectEntity::kResourceCount; ++i)
                {
                    const auto* bytes = reinterpret_cast<const char*>(effect->m_Res[i]);
                    const ResourceInstance* model = prototype != nullptr ? prototype->m_Res[i] : nullptr;
                    if (bytes == nullptr)
                        continue;
                    const std::size_t size =
                        model != nullptr ? model->GetSize() : std::size_t{kEffectPrefetchLines} * 64;
                    // From the line of the first byte to that of the last.
                    const auto first = reinterpret_cast<std::uintptr_t>(bytes) & ~std::uintptr_t{63};
                    for (std::uintptr_t at = first; at < reinterpret_cast<std::uintptr_t>(bytes) + size; at += 64)
                        __builtin_prefetch(reinterpret_cast<const void*>(at));
                }
                // A master unloaded or gone, an instance unloaded meanwhile: no reuse.
                if (effect->m_Template == effectTemplate && IsReusable(effect, found->second.prototype, true))
                    taken = effect;
                else
                    leaving.push_back(effect);
            }
            if (taken != nullptr)
            {
                ++cache.reuses;
                // Made again copies of the prototype's, its instances write their names and
                // class texts, each in a buffer of its own far from the instance: asked for
                // together now (the instances' own lines are in), so that the misses overlap
                // instead of coming one by one through the spawn.
                for (ResourceInstance* resource : taken->m_Res)
                {
                    if (resource == nullptr)
                        continue;
                    __builtin_prefetch(resource->GetName().c_str());
                    __builtin_prefetch(resource->GetTypeName().c_str());
                    __builtin_prefetch(resource->GetInstanceManager().c_str());
                }
            }
            // The next spawn of the template most likely takes the next spare: its lines are
            // asked for now, to arrive while this spawn goes on.
            if (!spares.empty())
            {
                const auto* next = reinterpret_cast<const char*>(spares.back());
                for (std::size_t at = 0; at < sizeof(EffectEntity); at += 64)
                    __builtin_prefetch(next + at);
            }
        }
    }
    Dismiss(leaving);
    if (taken != nullptr)
        Renew(taken);
    return taken;
}

void EffectPool::Renew(EffectEntity* effect)
{
    // The state a new object has before the spawn gives it a name, a scene and the template's
    // settings: the attributes the prototype's copy does not set take their defaults here, the
    // rest of the object its constructor's and onInit's values.
    effect->_ResetForReuse();
    // GameActor
    effect->m_NetworkID = 0;
    // EffectEntity: what no attribute holds. The slots' classes stay known: the same instances
    // of the same classes come back.
    effect->m_Stopping = 0;
    effect->m_ResMask = 0;
    effect->_ForgetNextSwitch();
    effect->m_LifeTimeLimit = -1.0f;
    effect->m_Progress = 0.0f;
    effect->m_AlphaFactor = 1.0f;
    effect->m_Clock = 0;
    effect->m_SkipEndScript = 0;
    effect->m_EndScriptRuns = 0;
}

bool EffectPool::IsSlotsAttribute(EffectEntity* effect, const Scriptable::Attribute* attribute)
{
    return attribute->count == EffectEntity::kResourceCount &&
           attribute->ElementAddress(static_cast<Scriptable*>(effect), 0) == static_cast<void*>(&effect->m_Res[0]);
}

void EffectPool::ReattachAll(EffectEntity* effect, EffectEntity* prototype, uint32_t count)
{
    for (uint32_t j = 0; j < count && j < EffectEntity::kResourceCount; ++j)
    {
        if (ResourceInstance* model = prototype->m_Res[j])
            Reattach(effect, j, model);
    }
}

void EffectPool::Reattach(EffectEntity* effect, uint32_t slot, ResourceInstance* source)
{
    ResourceInstance* resource = slot < EffectEntity::kResourceCount ? effect->m_Res[slot] : nullptr;
    if (resource == nullptr || source == nullptr)
        return;
    // As a spare from the master's cache becomes a copy of the source (CopyInstance): made new
    // by onInit, given the source's attributes and handed out by the master again.
    resource->RenewAsCopyOf(source);
    // Bound as ILoadable::_SetInstance binds a copy: it stays in the slot and the list, with the
    // reference the binding took.
    resource->_SetFrameWork(true);
    // The effect is the spawner's alone until it joins the scene, which publishes it.
    effect->m_stateChanged.store(true, std::memory_order_release);
    effect->m_frameWork.store(true, std::memory_order_release);
    effect->_MarkChanged();
    // Attached as Entity::SetResource attaches one.
    EntityResourceInstance* attached = resource->AsEntityResourceInstance();
    if (attached != nullptr && attached->CanAttach(effect))
    {
        attached->AddRef();
        // The effect's matrix is made before the instance joins the list rather than after:
        // the instance's own matrix and bounds made there would be made again from nothing by
        // its onAttach below (which marks its whole transform changed), to the same values.
        effect->_UpdateTransform();
        {
            ScopedRecursiveSpinLock guard(effect->m_childLock);
            attached->AddRef();
            effect->m_Attached.push_back(attached);
        }
        attached->onAttach(effect);
        if (effect->m_AttachBatch != 0)
            effect->m_BoxPending = true;
        else
            effect->SetCalculateBoundingBoxValue(true);
        attached->Release();
    }
    // And what the effect's own setter does after binding.
    effect->m_ResMask = static_cast<uint16_t>(effect->m_ResMask | (1u << slot));
    effect->_ForgetNextSwitch();
    effect->SwitchResource(slot, false); // it waits for its start time
}

// ---------------------------------------------------------------------------------------------
// EffectEntityTemplateInstance

namespace
{

struct DetachRequest
{
    ILoadable* owner = nullptr; // counted
    std::string attribute;
    uint32_t index = 0;
};

SpinLock g_DetachLock;
std::vector<DetachRequest>& DetachRequests()
{
    static std::vector<DetachRequest> requests;
    return requests;
}

} // namespace

EffectEntityTemplateInstance::~EffectEntityTemplateInstance()
{
    _DropEffect(true);
}

void EffectEntityTemplateInstance::onAttach(PluginNode* entity)
{
    TransformableEntityResourceInstance::onAttach(entity);
    if (g_Building.load() || m_Effect != nullptr)
        return;
    EffectEntity* effect = SpawnEffect(GetMaster(), GetName().c_str());
    if (effect == nullptr)
        return;
    if (auto* owner = dynamic_cast<Entity*>(entity))
    {
        effect->SetPosValue(owner->GetPos());
        effect->SetRotValue(owner->GetRot());
    }
    effect->Set("Saveable", SValue::FromBool(false));
    effect->AddRef();
    m_Effect = effect;
    Update();
}

void EffectEntityTemplateInstance::onDetach(PluginNode* entity)
{
    _DropEffect(true);
    TransformableEntityResourceInstance::onDetach(entity);
}

void EffectEntityTemplateInstance::_DropEffect(bool removeFromScene)
{
    EffectEntity* effect = m_Effect;
    m_Effect = nullptr;
    if (effect == nullptr)
        return;
    if (removeFromScene && !effect->IsDeleted() && !effect->IsRemoved())
    {
        effect->SetSkipEndScript(false);
        LeaveScene(effect);
    }
    effect->Release();
}

void EffectEntityTemplateInstance::_FollowOwner()
{
    IAttachHost* host = _HostEntity();
    const bool moved = (host != nullptr && host->IsTransformChanged()) || GetTransformDirty() != 0;
    if (!moved)
        return;
    const Matrix4& world = GetWorldMatrix();
    m_Effect->SetPosValue(Matrix4GetTranslation(world));
    m_Effect->SetRotValue(MatrixToQuaternion(world));
    m_Effect->_UpdateTransform();
}

void EffectEntityTemplateInstance::Update()
{
    KS_FRAME_STEP("effects");
    TransformableEntityResourceInstance::Update();
    if (m_Effect == nullptr)
        return;
    if (!m_Effect->IsDeleted() && !m_Effect->IsRemoved())
    {
        _FollowOwner();
        return;
    }
    // The effect ended by itself: the instance leaves its owner, once the owner's update (which
    // runs this one) is over.
    _DropEffect(false);
    ILoadable* owner = GetOwner();
    if (owner == nullptr || m_DetachRequested)
        return;
    const Attribute* attribute = FindAttributeById(GetOwnerAttribute());
    if (attribute == nullptr)
        return;
    m_DetachRequested = true;
    owner->AddRef();
    ScopedSpinLock guard(g_DetachLock);
    DetachRequests().push_back({owner, attribute->name, static_cast<uint32_t>(std::max(0, GetOwnerIndex()))});
}

void EffectEntityTemplateInstance::FlushDetachRequests()
{
    std::vector<DetachRequest> requests;
    {
        ScopedSpinLock guard(g_DetachLock);
        requests.swap(DetachRequests());
    }
    for (DetachRequest& request : requests)
    {
        if (!request.owner->IsDeleted())
            request.owner->Set(request.attribute.c_str(), SValue::FromObject(nullptr), request.index);
        request.owner->Release();
    }
}

// ---------------------------------------------------------------------------------------------
// EffectEntity

EffectEntity::EffectEntity() = default;

EffectEntity::~EffectEntity()
{
    if (m_Template != nullptr)
        PluginNode::ReleaseNode(m_Template);
    m_Template = nullptr;
}

float EffectEntity::EaseInOut(float x)
{
    x = std::clamp(x, 0.0f, 1.0f);
    return x * x * (3.0f - 2.0f * x);
}

void EffectEntity::Declare(const char* key)
{
    GameActor::Declare(key);
    Declarator d(this, key);
    d.Hide("Resource"); // the actor's four slots give way to the effect's sixteen
    d.Attr("EffectActive", &EffectEntity::m_EffectActive, false, &EffectEntity::SetEffectActiveCB);
    d.Group("Effect");
    d.Attr("StartEnabled", &EffectEntity::m_StartEnabled, true);
    d.Attr("Saveable", &EffectEntity::m_Saveable, false);
    d.Attr("LifeTime", &EffectEntity::m_LifeTime, -1.0f);
    d.Attr("FadeDeath", &EffectEntity::m_FadeDeath, true);
    d.Attr("StrongAttach", &EffectEntity::m_StrongAttach, false);
    d.Attr("TotalLifeTime", &EffectEntity::m_TotalLifeTime, -1.0f, &EffectEntity::SetTotalLifeTimeCB);
    d.Attr("Test", &EffectEntity::m_Test, false, &EffectEntity::SetTestCB);
    d.Group("Scripts");
    d.Attr("OnInit", &EffectEntity::m_OnInit, String());
    d.Attr("OnEnd", &EffectEntity::m_OnEnd, String());
    d.Group("Templates");
    d.Attr("Template", &EffectEntity::m_Template, nullptr, &EffectEntity::SetTemplateCB);
    d.Group("Resources");
    d.Attr("Resource", &EffectEntity::m_Res, nullptr, &EffectEntity::SetResourceCB);
    d.Attr("StartTime", &EffectEntity::m_StartTime, 0.0f, &EffectEntity::SetStartTimeCB);
    d.Attr("EndTime", &EffectEntity::m_EndTime, 0.0f, &EffectEntity::SetEndTimeCB);

    d.Func<[](EffectEntity& e, float fade) { e._Stop(fade); }>("Stop", "(FLOAT)", "NULL", Defaults(5.0f));
    d.Func("RotateY_Linear", "(FLOAT, FLOAT, INT)", "VOID", 3,
           &EffectEntity::Rotate_f<&EffectEntity::EaseLinear>);
    d.Func("RotateY_In", "(FLOAT, FLOAT, INT)", "VOID", 3, &EffectEntity::Rotate_f<&EffectEntity::EaseIn>);
    d.Func("RotateY_Out", "(FLOAT, FLOAT, INT)", "VOID", 3, &EffectEntity::Rotate_f<&EffectEntity::EaseOut>);
    d.Func("RotateY_InOut", "(FLOAT, FLOAT, INT)", "VOID", 3,
           &EffectEntity::Rotate_f<&EffectEntity::EaseInOut>);
    d.Func("Scale_Linear", "(FLOAT, FLOAT, INT)", "VOID", 3,
           &EffectEntity::Scale_f<&EffectEntity::EaseLinear>);
    d.Func("Scale_In", "(FLOAT, FLOAT, INT)", "VOID", 3, &EffectEntity::Scale_f<&EffectEntity::EaseIn>);
    d.Func("Scale_Out", "(FLOAT, FLOAT, INT)", "VOID", 3, &EffectEntity::Scale_f<&EffectEntity::EaseOut>);
    d.Func("Scale_InOut", "(FLOAT, FLOAT, INT)", "VOID", 3, &EffectEntity::Scale_f<&EffectEntity::EaseInOut>);
    d.Func<[](const EffectEntity& e) { return EaseLinear(e.m_Progress); }>("Time_Linear", "()", "FLOAT");
    d.Func<[](const EffectEntity& e) { return EaseIn(e.m_Progress); }>("Time_In", "()", "FLOAT");
    d.Func<[](const EffectEntity& e) { return EaseOut(e.m_Progress); }>("Time_Out", "()", "FLOAT");
    d.Func<[](const EffectEntity& e) { return EaseInOut(e.m_Progress); }>("Time_InOut", "()", "FLOAT");
    d.Func("CreateGroundMesh", "(STRING, VECTOR2, FLOAT)", "VOID", 3, &EffectEntity::CreateGroundMesh_f);
}

// --- Setters ------------------------------------------------------------------------------------

void EffectEntity::SetEffectActiveCB(const SValue& value, uint32_t)
{
    const bool active = value.ToBool();
    if (active == m_EffectActive)
        return;
    m_EffectActive = active;
    if (!active)
        _Stop(1.0f);
}

void EffectEntity::SetEffectActive(bool active)
{
    SetEffectActiveCB(SValue::FromBool(active), 0);
}

void EffectEntity::SetTotalLifeTimeCB(const SValue& value, uint32_t)
{
    SetLifeTimeValue(value.ToFloat());
}

void EffectEntity::SetLifeTimeValue(float seconds)
{
    m_TotalLifeTime = seconds;
    m_LifeTime = seconds;
    if (!m_EffectActive)
        SetEffectActive(true);
}

void EffectEntity::SetTestCB(const SValue& value, uint32_t)
{
    m_Test = false;
    // Only a press restarts: writing false (a copy, a reset) changes nothing.
    if (value.ToBool())
        Start();
}

void EffectEntity::Start()
{
    m_Test = false;
    for (uint32_t i = 0; i < kResourceCount; ++i)
        SwitchResource(i, false);
    m_LifeTime = m_TotalLifeTime;
    m_Clock = 0;
    m_Progress = 0.0f;
    m_Stopping = 0;
    m_EffectActive = true;
}

void EffectEntity::SetTemplateCB(const SValue& value, uint32_t)
{
    Scriptable* object = value.GetType() == VT_OBJECT ? value.AsObject() : nullptr;
    if (auto* instance = dynamic_cast<ResourceInstance*>(object))
        object = instance->GetMaster();
    SetTemplate(dynamic_cast<Resource*>(object));
}

void EffectEntity::SetTemplate(Resource* effectTemplate)
{
    if (effectTemplate != m_Template)
    {
        if (effectTemplate != nullptr)
            effectTemplate->AddRef();
        if (m_Template != nullptr)
            PluginNode::ReleaseNode(m_Template);
        m_Template = effectTemplate;
    }
    if (auto* own = dynamic_cast<EffectEntityTemplate*>(effectTemplate))
    {
        ApplyTemplate(this, own);
        _ForgetNextSwitch(); // the copy writes the schedule as it is stored
    }
}

void EffectEntity::SetResourceCB(const SValue& value, uint32_t index)
{
    if (index >= kResourceCount)
        return;
    const Attribute* attribute = Scriptable::FindAttribute(this, "Resource");
    SetResource(m_Res[index], value.GetType() == VT_OBJECT ? value.AsObject() : nullptr,
                attribute != nullptr ? attribute->serial : 0, static_cast<int32_t>(index));
    m_ResClass[index] = ResourceClass(); // the slot may hold a new instance at a freed one's address
    const auto bit = static_cast<uint16_t>(1u << index);
    m_ResMask = m_Res[index] != nullptr ? static_cast<uint16_t>(m_ResMask | bit)
                                        : static_cast<uint16_t>(m_ResMask & ~bit);
    _ForgetNextSwitch();
    SwitchResource(index, false); // it waits for its start time
}

void EffectEntity::SetStartTimeCB(const SValue& value, uint32_t index)
{
    if (index >= kResourceCount)
        return;
    m_StartTime[index] = value.ToFloat();
    _ForgetNextSwitch();
}

void EffectEntity::SetEndTimeCB(const SValue& value, uint32_t index)
{
    if (index >= kResourceCount)
        return;
    m_EndTime[index] = value.ToFloat();
    _ForgetNextSwitch();
}

float EffectEntity::GetLifeTime() const
{
    if (m_LifeTimeLimit > 0.0f && (m_TotalLifeTime < 0.0f || m_TotalLifeTime > m_LifeTimeLimit))
        return m_LifeTimeLimit;
    return m_TotalLifeTime;
}

// --- Resources -----------------------------------------------------------------------------------

const EffectEntity::ResourceClass& EffectEntity::_LearnClassOf(uint32_t i)
{
    ResourceInstance* resource = m_Res[i];
    ResourceClass& known = m_ResClass[i];
    if (resource == nullptr)
    {
        known = ResourceClass();
        return known;
    }
    if (known.instance == resource)
        return known;
    known.instance = resource;
    // What a resource is follows from its class alone, and every spawn brings new instances
    // of the same few classes: each class is told apart once, not at every spawn.
    struct KnownClass
    {
        const std::type_info* type = nullptr;
        ResourceKind kind = ResourceKind::Other;
    };
    thread_local std::vector<KnownClass> knownClasses;
    const std::type_info* type = &typeid(*resource);
    // The same class gives the same type_info object in one program: pointers are compared
    // first, as comparing two type_info objects compares their names.
    auto found = std::find_if(knownClasses.begin(), knownClasses.end(),
                              [type](const KnownClass& k) { return k.type == type; });
    if (found == knownClasses.end())
        found = std::find_if(knownClasses.begin(), knownClasses.end(),
                             [type](const KnownClass& k) { return *k.type == *type; });
    if (found == knownClasses.end())
    {
        KnownClass made{type, ResourceKind::Other};
        if (dynamic_cast<SoundInstance*>(resource) != nullptr)
            made.kind = ResourceKind::Sound;
        else if (dynamic_cast<LightInstance*>(resource) != nullptr)
            made.kind = ResourceKind::Light;
        else if (dynamic_cast<MeshResourceInstance*>(resource) != nullptr ||
                 dynamic_cast<SkinModelInstance*>(resource) != nullptr)
            made.kind = ResourceKind::Mesh;
        knownClasses.push_back(made);
        found = knownClasses.end() - 1;
    }
    known.kind = found->kind;
    // Looked up per instance rather than kept in the class list above, which lives as long as
    // the thread: a reset of the class registry (tests) would leave it pointing at nothing.
    known.enabled = Scriptable::FindAttribute(resource, "Enabled");
    known.color = known.kind == ResourceKind::Light ? Scriptable::FindAttribute(resource, "Color") : nullptr;
    known.plainColor = known.color != nullptr && known.color->type == VT_VECTOR3 && !known.color->setter &&
                       known.color->count > 0 && known.color->elementSize != 0;
    return known;
}

void EffectEntity::SwitchResource(uint32_t i, bool on)
{
    ResourceInstance* resource = i < kResourceCount ? m_Res[i] : nullptr;
    if (resource == nullptr)
        return;
    const ResourceClass& known = _ClassOf(i);
    if (known.kind == ResourceKind::Sound)
    {
        auto* sound = static_cast<SoundInstance*>(resource);
        if (on)
            sound->Play(false);
        else
            sound->Stop(0.0f);
        return;
    }
    if (known.kind == ResourceKind::Light)
    {
        static_cast<LightInstance*>(resource)->SetActive(on);
        return;
    }
    if (known.enabled != nullptr)
        known.enabled->Write(SValue::FromBool(on), resource, 0);
}

void EffectEntity::_Fade(float lifeBefore)
{
    float fade = std::min(m_AlphaFactor, m_FadeDeath ? m_LifeTime : 1.0f);
    fade = std::max(fade, 0.0f);
    const bool firstFadingFrame = lifeBefore >= 1.0f;
    for (uint32_t slots = m_ResMask; slots != 0; slots &= slots - 1)
    {
        const auto i = static_cast<uint32_t>(std::countr_zero(slots));
        ResourceInstance* resource = m_Res[i];
        if (resource == nullptr)
            continue;
        const ResourceClass& known = _ClassOf(i);
        if (known.kind == ResourceKind::Light)
        {
            // On every fading frame, so the dimming compounds.
            if (known.plainColor)
            {
                auto* color = static_cast<Vector3*>(known.color->ElementAddress(resource, 0));
                *color = *color * fade;
            }
            else if (known.color != nullptr)
                known.color->Write(SValue::FromVector3(known.color->GetValue(resource, 0).ToVector3() * fade),
                                   resource, 0);
        }
        else if (known.kind == ResourceKind::Mesh)
        {
            const SValue material = resource->Get("Material");
            if (auto* instance = dynamic_cast<MaterialInstance*>(material.AsObject()))
                instance->Set("Alpha", SValue::FromFloat(std::min(instance->GetAlpha(), fade)));
            else if (Resource* master = resource->GetMaster())
            {
                // A material of its own, from the master's, so that the next frame can fade it.
                const SValue own = master->Get("Material");
                if (own.GetType() == VT_OBJECT && own.AsObject() != nullptr)
                    resource->Set("Material", own);
            }
        }
        if (firstFadingFrame && known.enabled != nullptr)
            known.enabled->Write(SValue::FromBool(false), resource, 0); // particles stop emitting
    }
}

// --- Life ------------------------------------------------------------------------------------------

void EffectEntity::_RunEndScript()
{
    // "OnEnd" belongs to the end of the effect, which comes once: at the end of its life or
    // when it leaves the scene, whichever is first.
    if (m_EndScriptRuns != 0 || m_SkipEndScript != 0)
        return;
    ++m_EndScriptRuns;
    RunScriptText(m_OnEnd, this);
}

void EffectEntity::_EndOfLife()
{
    m_Clock = 0;
    m_Progress = 0.0f;
    m_EffectActive = false;
    _RunEndScript();
    LeaveScene(this);
}

void EffectEntity::_Stop(float fade)
{
    if (IsDeleted() || IsRemoved())
        return;
    m_Stopping = 1;
    m_Clock = kStoppedClockUs;
    for (uint32_t i = 0; i < kResourceCount; ++i)
        SwitchResource(i, false);
    if (!(m_LifeTime > 0.0f && m_LifeTime < fade))
        m_LifeTime = fade;
    if (!(m_TotalLifeTime > 0.0f && m_TotalLifeTime < fade))
        m_TotalLifeTime = fade;
}

void EffectEntity::onAddToScene(Scene* scene)
{
    SetActivationTypeValue(ACTIVATION_ALWAYS_ACTIVE);
    GameActor::onAddToScene(scene);
    // Joining attaches the resources, which may switch themselves on (a light follows its
    // owner): each still waits for its start time.
    if (m_Clock == 0)
    {
        for (uint32_t i = 0; i < kResourceCount; ++i)
            SwitchResource(i, false);
    }
    if (!m_EffectActive && m_StartEnabled)
        SetEffectActive(true);
}

void EffectEntity::onRemoveFromScene(Scene* scene)
{
    _RunEndScript();
    GameActor::onRemoveFromScene(scene);
}

void EffectEntity::Delete()
{
    // A hundred effects may end in a frame and as many start: one the scene lets go, held by
    // nobody else, is kept with its instances for the next spawn of its template rather than
    // destroyed and built again.
    if (EffectPool::Retire(this))
        return;
    GameActor::Delete();
}

void EffectEntity::PrefetchForUpdate() const
{
    // Thousands of effects keep their fields far apart in memory: the lines an update and the
    // scene's visibility test read are asked for together, an update ahead, so that their reads
    // overlap instead of each waiting for the last. Only those lines: the ones between (the
    // names, the instance and attached lists, the world matrix, the actor's slots, the scripts,
    // the slots' class memory, the start and end times, walked only by a step that may switch)
    // are read at a spawn, a change, a switch or an end, and asking for them would fill the
    // processor's queue of misses that the read lines wait in. The first line (the class) the
    // scene has asked for already. In address order, each line once. Of the slots' instances
    // (a fade and a visit read them) the first eight are asked for: the rare effect using more
    // reads the rest when it gets there.
    const void* const read[] = {
        &m_stateChanged,
        &m_loadingState,
        &m_childCount,
        &m_CellIndex,
        &m_WorldCorners[0],
        &m_WorldCorners[4],
        &m_WorldCorners[7],
        &m_Dirty,
        &m_ActivationType,
        &m_CalculateBoundingBox,
        &m_OnUpdate,
        &m_EffectActive,
        &m_Clock,
        &m_NextSwitchFromUs,
        &m_Res[0],
        &m_Res[7],
    };
    constexpr uintptr_t kLine = 64;
    uintptr_t asked = reinterpret_cast<uintptr_t>(this) & ~(kLine - 1);
    for (const void* field : read)
    {
        const uintptr_t line = reinterpret_cast<uintptr_t>(field) & ~(kLine - 1);
        if (line == asked)
            continue;
        __builtin_prefetch(reinterpret_cast<const void*>(line));
        asked = line;
    }
}

void EffectEntity::Update()
{
    KS_FRAME_STEP("effects");
    // The effect's own lines were asked for an update ahead (PrefetchForUpdate); each resource
    // instance it visits is asked for here, together, before the first is read.
    // Resting instances are not visited: their lines are left alone.
    const bool all = InstancesFollowMoveNow() || m_stateChanged.load();
    const uint32_t visited = all || _WillUpdateChildren() ? m_ResMask : 0u;
    for (uint32_t slots = visited; slots != 0; slots &= slots - 1)
    {
        const ResourceInstance* resource = m_Res[std::countr_zero(slots)];
        if (resource == nullptr || (!all && resource->UpdatesThroughOwner() && !resource->HasFrameWork()))
            continue;
        const auto* bytes = reinterpret_cast<const char*>(resource);
        for (int line = 0; line < kEffectPrefetchLines; ++line)
            __builtin_prefetch(bytes + line * 64);
    }
    GameActor::Update();
}

void EffectEntity::onUpdate()
{
    _StepEffect(Game::GetFrameSeconds());
}

void EffectEntity::_StepEffect(float dt)
{
    if (Game* game = Game::Get(); game != nullptr && game->IsPaused())
        return;
    if (m_LifeTimeLimit > 0.0f && (m_TotalLifeTime == -1.0f || m_TotalLifeTime > m_LifeTimeLimit))
        SetLifeTimeValue(m_LifeTimeLimit);
    if (!m_EffectActive)
        return;
    if (m_LifeTime >= 0.0f)
    {
        const float before = m_LifeTime;
        m_LifeTime -= dt;
        if (m_AlphaFactor < 1.0f || (m_FadeDeath && m_LifeTime < 1.0f))
            _Fade(before);
        if (m_LifeTime < 0.0f)
        {
            _EndOfLife();
            return;
        }
    }
    // The clock stays far below 2^63 microseconds: converted through the signed type, each way is
    // one instruction, where the unsigned conversions test and branch on the top bit.
    const double t0 = static_cast<double>(static_cast<int64_t>(m_Clock)) * 1e-6;
    const double t1 = t0 + static_cast<double>(dt);
    if (t0 == 0.0 && t1 > 0.0)
        RunScriptText(m_OnInit, this);
    if (!m_EffectActive)
    {
        // Switched off by the start script.
        for (uint32_t i = 0; i < kResourceCount; ++i)
            SwitchResource(i, false);
        m_Progress = 0.0f;
        return;
    }
    const bool switching = _MaySwitchWithin(t0, t1);
    if (switching)
    {
        // Slot by slot: on at its start, then off at its end.
        const Switches due = _SwitchesWithin(t0, t1);
        for (uint32_t slots = due.on | due.off; slots != 0; slots &= slots - 1)
        {
            const auto i = static_cast<uint32_t>(std::countr_zero(slots));
            if ((due.on & (1u << i)) != 0)
                SwitchResource(i, true);
            if ((due.off & (1u << i)) != 0)
                SwitchResource(i, false);
        }
    }
    m_Clock = static_cast<uint64_t>(static_cast<int64_t>(t1 * 1e6 + 0.5));
    if (switching)
        _NoteNextSwitch();
    m_Progress = m_LifeTime > 0.0f ? std::clamp(static_cast<float>(t1) / m_LifeTime, 0.0f, 1.0f) : 0.0f;
}

bool EffectEntity::_StepEffectClock(float dt)
{
    // Every test and every value as _StepEffect has them, decided before anything is written.
    if (Game* game = Game::Get(); game != nullptr && game->IsPaused())
        return true;
    const bool limited =
        m_LifeTimeLimit > 0.0f && (m_TotalLifeTime == -1.0f || m_TotalLifeTime > m_LifeTimeLimit);
    if (limited && !m_EffectActive)
        return false; // the limit switches the effect on
    const float lifeTime = limited ? m_LifeTimeLimit : m_LifeTime;
    if (!m_EffectActive)
        return true;
    float lifeAfter = lifeTime;
    if (lifeTime >= 0.0f)
    {
        lifeAfter -= dt;
        if (m_AlphaFactor < 1.0f || (m_FadeDeath && lifeAfter < 1.0f) || lifeAfter < 0.0f)
            return false;
    }
    const double t0 = static_cast<double>(static_cast<int64_t>(m_Clock)) * 1e-6;
    const double t1 = t0 + static_cast<double>(dt);
    if (t0 == 0.0 && t1 > 0.0)
        return false; // the start script
    const bool walked = _MaySwitchWithin(t0, t1);
    if (walked)
    {
        const Switches due = _SwitchesWithin(t0, t1);
        if ((due.on | due.off) != 0)
            return false;
    }
    if (limited)
        m_TotalLifeTime = m_LifeTimeLimit;
    m_LifeTime = lifeAfter;
    m_Clock = static_cast<uint64_t>(static_cast<int64_t>(t1 * 1e6 + 0.5));
    m_Progress = m_LifeTime > 0.0f ? std::clamp(static_cast<float>(t1) / m_LifeTime, 0.0f, 1.0f) : 0.0f;
    if (walked)
        _NoteNextSwitch();
    return true;
}

bool EffectEntity::_MaySwitchWithin(double t0, double t1) const
{
    // Known from a clock at or before t0: no switch before m_NextSwitch, none in [t0, t1) when
    // it comes at t1 or later. The clock is never far past 2^63 microseconds (see _StepEffect).
    const auto from = static_cast<double>(static_cast<int64_t>(m_NextSwitchFromUs)) * 1e-6;
    return m_NextSwitchFromUs == kUnknownSwitch || from > t0 || static_cast<double>(m_NextSwitch) < t1;
}

EffectEntity::Switches EffectEntity::_SwitchesWithin(double t0, double t1) const
{
    Switches due;
    for (uint32_t slots = m_ResMask; slots != 0; slots &= slots - 1)
    {
        const auto i = static_cast<uint32_t>(std::countr_zero(slots));
        if (m_Res[i] == nullptr)
            continue;
        const double start = m_StartTime[i];
        const double end = m_EndTime[i];
        if (StartsWithin(start, t0, t1))
            due.on = static_cast<uint16_t>(due.on | (1u << i));
        if (EndsWithin(start, end, t0, t1))
            due.off = static_cast<uint16_t>(due.off | (1u << i));
    }
    return due;
}

void EffectEntity::_NoteNextSwitch()
{
    // The times as the step compares them: a start at or after the clock switches on, an end
    // after its start switches off.
    const double from = static_cast<double>(static_cast<int64_t>(m_Clock)) * 1e-6;
    float next = std::numeric_limits<float>::infinity();
    for (uint32_t slots = m_ResMask; slots != 0; slots &= slots - 1)
    {
        const auto i = static_cast<uint32_t>(std::countr_zero(slots));
        if (m_Res[i] == nullptr)
            continue;
        const float start = m_StartTime[i];
        const float end = m_EndTime[i];
        if (static_cast<double>(start) >= from)
            next = std::min(next, start);
        if (end > start && static_cast<double>(end) >= from)
            next = std::min(next, end);
    }
    m_NextSwitch = next;
    m_NextSwitchFromUs = m_Clock;
}

float EffectEntity::OnHit(int32_t kind, const void* hit, const void*)
{
    Scene* scene = CurrentScene();
    if (scene == nullptr || GetScene() != scene || !IsInScene())
        return 0.0f;
    if (kind == HIT_RADIUS_QUERY)
    {
        if (m_Template != nullptr && std::strstr(m_Template->GetName().c_str(), "Spherical") != nullptr)
            return (m_BoundingBox[1].x - m_BoundingBox[0].x) * 0.5f;
        return 0.0f;
    }
    if (kind == HIT_MESH)
        return _ShieldAgainst(const_cast<MeshBullet*>(static_cast<const MeshBullet*>(hit)));
    return 0.0f;
}

float EffectEntity::_ShieldAgainst(MeshBullet* projectile)
{
    // An effect stops a mesh projectile only when the projectile's weapon has something to show
    // for it: without a shield effect the projectile takes the contact as any other.
    Weapon* weapon = projectile != nullptr ? projectile->GetWeapon() : nullptr;
    if (weapon == nullptr || Weapon::MasterOf(weapon->m_ShieldCollisionFX) == nullptr)
        return 0.0f;
    Quaternion rotation;
    Weapon::GetImpactOrientation(rotation, Vector3{0.0f, 1.0f, 0.0f},
                                 Vector3Normalized(projectile->GetVelocity()), weapon->m_ImpactOrientation);
    if (EffectEntity* flash = Weapon::SpawnShieldFX(weapon, projectile->GetPos(), rotation))
        flash->SetLifeTimeLimit(5.0f);
    // Stopped here: it ends at its next collision test, its sub-weapon held back.
    projectile->SetEndNow(true);
    projectile->SetNoSubWeapon(true);
    return 1.0f;
}

// --- Script methods --------------------------------------------------------------------------------

namespace
{

// The target of the rotation and scale methods: a transformable resource slot, the effect
// itself (2049 and up) or nothing.
struct EaseTarget
{
    EffectEntity* effect = nullptr;
    TransformableEntityResourceInstance* resource = nullptr;
};

EaseTarget SelectTarget(EffectEntity* effect, int32_t selector)
{
    EaseTarget target;
    if (selector >= 0 && selector < static_cast<int32_t>(EffectEntity::kResourceCount))
        target.resource = dynamic_cast<TransformableEntityResourceInstance*>(
            effect->GetResourceSlot(static_cast<uint32_t>(selector)));
    else if (selector >= 2049)
        target.effect = effect;
    return target;
}

Vector3 AsVector(const SValue& value)
{
    if (value.GetType() == VT_VECTOR3)
        return value.ToVector3();
    const float f = value.ToFloat();
    return Vector3{f, f, f};
}

} // namespace

template <float (*Ease)(float)>
SValue& EffectEntity::Rotate_f(Scriptable* self, SValue& result, uint32_t argCount, const SValue* args)
{
    auto* effect = dynamic_cast<EffectEntity*>(self);
    result = SValue::FromInt(0);
    if (effect == nullptr || argCount < 2)
        return result;
    // Three arguments turn the effect itself; with two the second is also the target.
    const int32_t selector = argCount >= 3 ? 2049 : args[1].ToInt();
    const float from = args[0].ToFloat();
    const float to = args[1].ToFloat();
    const float angle = from + (to - from) * Ease(effect->m_Progress);
    const Quaternion rotation = QuaternionFromEulerDegrees(angle, 0.0f, 0.0f); // a turn about the vertical
    const EaseTarget target = SelectTarget(effect, selector);
    if (target.effect != nullptr)
        target.effect->SetRotValue(rotation);
    else if (target.resource != nullptr)
        target.resource->Set("Rot", SValue::FromQuaternion(rotation));
    return result;
}

template <float (*Ease)(float)>
SValue& EffectEntity::Scale_f(Scriptable* self, SValue& result, uint32_t argCount, const SValue* args)
{
    auto* effect = dynamic_cast<EffectEntity*>(self);
    result = SValue::FromInt(0);
    if (effect == nullptr || argCount < 2)
        return result;
    const int32_t selector = argCount >= 3 ? 2049 : args[1].ToInt();
    const Vector3 from = AsVector(args[0]);
    const Vector3 to = AsVector(args[1]);
    const Vector3 scale = from + (to - from) * Ease(effect->m_Progress);
    const EaseTarget target = SelectTarget(effect, selector);
    if (target.effect != nullptr)
        target.effect->SetScaleValue(scale);
    else if (target.resource != nullptr)
        target.resource->Set("Scale", SValue::FromVector3(scale));
    return result;
}

SValue& EffectEntity::CreateGroundMesh_f(Scriptable* self, SValue& result, uint32_t argCount,
                                         const SValue* args)
{
    result = SValue::FromObject(nullptr);
    auto* effect = dynamic_cast<EffectEntity*>(self);
    Scene* scene = CurrentScene();
    if (effect == nullptr || argCount < 3 || scene == nullptr)
        return result;
    auto* mesh = dynamic_cast<Entity*>(CreateByClassKey("GroundMesh"));
    if (mesh == nullptr)
        return result;
    mesh->SetName(Format("%s_gm", effect->GetName().c_str()));
    scene->AddVolatileObject(mesh);
    mesh->SetPosValue(effect->GetPos());
    mesh->SetRotValue(QuaternionFromEulerDegrees(static_cast<float>(std::rand() % 360), 0.0f, 0.0f));
    if (MaterialManager* materials = MaterialManager::Get())
        mesh->Set("Material", SValue::FromObject(materials->FindResource(args[0].ToStdString().c_str())));
    mesh->Set("Size", args[1]);
    mesh->Set("LifeTime", args[2]);
    mesh->Set("AutoBanish", SValue::FromBool(true));
    result = SValue::FromObject(mesh);
    return result;
}

// ---------------------------------------------------------------------------------------------

namespace
{

// Names the effect "ZTemp<prefix>/<ms>_<n>", the text Format("ZTemp%s/%u_%i") makes, put
// together without the printf machinery: a game spawns a hundred effects a frame.
void SetSpawnName(EffectEntity* effect, const char* prefix, unsigned milliseconds, int number)
{
    constexpr std::size_t kLongestPrefix = 200;
    const std::size_t prefixLength = std::strlen(prefix);
    if (prefixLength > kLongestPrefix)
    {
        effect->SetName(Format("ZTemp%s/%u_%i", prefix, milliseconds, number));
        return;
    }
    char name[kLongestPrefix + 64];
    char* at = name;
    std::memcpy(at, "ZTemp", 5);
    at += 5;
    std::memcpy(at, prefix, prefixLength);
    at += prefixLength;
    *at++ = '/';
    char* const end = name + sizeof(name) - 1;
    at = std::to_chars(at, end, milliseconds).ptr;
    *at++ = '_';
    at = std::to_chars(at, end, number).ptr;
    *at = '\0';
    effect->SetName(name);
}

} // namespace

EffectEntity* SpawnEffect(Scriptable* effectResource, const char* namePrefix)
{
    // Most spawns name a template of this very class: known from its type alone, without a
    // walk of the class tree for each of the casts below.
    const bool plainTemplate = effectResource != nullptr && typeid(*effectResource) == typeid(EffectEntityTemplate);
    Scriptable* object = effectResource;
    if (!plainTemplate)
    {
        if (auto* instance = dynamic_cast<ResourceInstance*>(object))
            object = instance->GetMaster();
    }
    auto* resource = plainTemplate ? static_cast<Resource*>(static_cast<EffectEntityTemplate*>(object))
                                   : dynamic_cast<Resource*>(object);
    if (resource == nullptr)
        return nullptr;
    Scene* scene = CurrentScene();
    if (scene == nullptr)
        return nullptr;
    const char* classKey = EffectEntity::ClassKey;
    auto* effectTemplate =
        plainTemplate ? static_cast<EffectEntityTemplate*>(object) : dynamic_cast<EffectEntityTemplate*>(resource);
    if (effectTemplate != nullptr && !effectTemplate->m_ObjectType.IsEmpty())
        classKey = effectTemplate->m_ObjectType.c_str();
    // An effect of the template the scene let go serves as the new one where the template
    // makes plain effects.
    EffectEntity* effect = effectTemplate != nullptr && std::strcmp(classKey, EffectEntity::ClassKey) == 0
                               ? EffectPool::Take(effectTemplate)
                               : nullptr;
    const bool reused = effect != nullptr;
    if (!reused)
    {
        PluginNode* made = CreateByClassKey(classKey);
        effect = dynamic_cast<EffectEntity*>(made);
        if (effect == nullptr)
        {
            if (made != nullptr)
                made->Delete();
            return nullptr;
        }
    }
    effect->SetVolatile(true);
    SetSpawnName(effect, namePrefix != nullptr ? namePrefix : "Effect",
                 static_cast<unsigned>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now().time_since_epoch())
                                           .count()),
                 std::rand());
    scene->AddVolatileObject(effect);
    if (reused)
        ApplyTemplate(effect, effectTemplate, true); // its template already, with its reference
    else
        effect->SetTemplate(resource);
    return effect;
}
