// Scene effects. An EffectEntity bundles up to sixteen resource instances (particles, meshes,
// lights, sounds) and switches each on and off on its own schedule: a muzzle flash, an impact,
// a splash, an explosion. It fades its resources over the end of its life, runs the designer's
// "OnInit" and "OnEnd" scripts, and leaves the scene when its time is up. SpawnEffect is the
// one call that makes effects from an effect template.
//
// Effect templates (EffectEntityTemplate) are resources: applying one to an effect copies the
// settings of a prototype effect built once per template and kept in a cache (a "Version" 2
// template runs its "Data" script on the prototype only). An EffectEntityTemplateInstance,
// attached to any entity, spawns the template's effect and keeps it on the entity.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/String.h"
#include "engine/scene/EntityTemplate.h"
#include "game/actors/GameActor.h"

namespace Keystone
{
class ICriticalSection;
}

class EffectEntity;
class MeshBullet;

class EffectEntityTemplate : public Keystone::EntityTemplate
{
    KS_PLUGIN_CLASS(EffectEntityTemplate, Keystone::ClassKeys::EffectEntityTemplate)
    KS_PROTOTYPE(EffectEntityTemplate)

public:
    static constexpr uint32_t kResourceCount = 16;

    ~EffectEntityTemplate() override;
    const char* GetDescription() const override { return "EffectEntityTemplate"; }
    const char* GetInstanceClassKey() const override { return "EffectEntityTemplateInstance"; }
    void Declare(const char* key) override;
    // The effect this template's instance spawned answers for it.
    bool IntersectRay(Keystone::EntityResourceInstance* instance, const Keystone::Vector3& start,
                      const Keystone::Vector3& end, float* fraction) override;

    void SetResourceCB(const Keystone::SValue& value, uint32_t index);
    void SetTestCB(const Keystone::SValue& value, uint32_t index);

    // Applies the template's own values to the effect (no cache): the "Version" 1 fields, or
    // the "Data" script from "Version" 2 on.
    void ApplyDirect(EffectEntity* effect);

    bool m_Saveable = false;
    float m_LifeTime = -1.0f;
    bool m_StartEnabled = true;
    bool m_Test = false;
    Keystone::ResourceInstance* m_Resource[kResourceCount] = {};
    float m_StartTime[kResourceCount] = {};
    float m_EndTime[kResourceCount] = {};
    int32_t m_Version = 1;
    Keystone::String m_Data;
    Keystone::String m_ObjectType;
};

// The template instance an entity carries: it spawns the template's effect when attached and
// keeps it on its own transform; when the effect ends by itself the instance leaves its owner.
class EffectEntityTemplateInstance : public Keystone::TransformableEntityResourceInstance
{
    KS_PLUGIN_CLASS(EffectEntityTemplateInstance, Keystone::ClassKeys::EffectEntityTemplateInstance)
    KS_PROTOTYPE(EffectEntityTemplateInstance)

public:
    ~EffectEntityTemplateInstance() override;
    const char* GetDescription() const override { return "EffectEntityTemplateInstance"; }
    void onAttach(Keystone::PluginNode* entity) override;
    void onDetach(Keystone::PluginNode* entity) override;
    void Update() override;

    EffectEntity* GetEffect() const { return m_Effect; }

    // Owner slots to empty once the owners' updates are over: an instance finds its effect
    // gone inside its own Update, which the owner's update runs, and emptying the slot there
    // would destroy the instance under its caller. The scene's effects drain the list.
    static void FlushDetachRequests();

private:
    void _FollowOwner();
    void _DropEffect(bool removeFromScene);

    EffectEntity* m_Effect = nullptr; // counted
    bool m_DetachRequested = false;
};

// The prototype cache of the effect templates.
namespace EffectPrototypes
{
// Set while prototypes are built: template instances spawn nothing then.
bool IsBuilding();
// Builds the prototype of every effect template of the template manager (the game's first
// frame with "UsePrecache" on).
void Precache();
// Releases every prototype (the game's shutdown).
void Clear();
// The prototype built for the template of that serial id (not counted), or null.
EffectEntity* Find(uint32_t templateSerial);
std::size_t GetCount();
// The cache's lock, for checks of what the process holds.
const Keystone::ICriticalSection& GetLock();
// How many times a template's "Data" script ran (tests).
uint32_t GetDataRuns();
// Effects kept for reuse: waiting for the scene to let them go, and ready for the next spawn
// of their template (tests).
std::size_t GetPooledCount();
// Spawns served by a pooled effect since the start (tests).
uint64_t GetReuseCount();
// Effects the scene let go this frame become ready for reuse when nobody else holds them, and
// go as entities do when someone does: the game's frame calls it once the scene's update is
// over (a spawn does too).
void SweepPool();
} // namespace EffectPrototypes

class EffectEntity : public GameActor
{
    KS_PLUGIN_CLASS(EffectEntity, Keystone::ClassKeys::EffectEntity)
    KS_PROTOTYPE(EffectEntity)

public:
    static constexpr uint32_t kResourceCount = 16;
    // A clock far past any start or end time of the schedule, set by _Stop.
    static constexpr uint64_t kStoppedClockUs = 100000ull * 1000000ull;

    EffectEntity();
    ~EffectEntity() override;
    const char* GetDescription() const override { return "EffectEntity"; }
    void Declare(const char* key) override;
    bool IsStoreable() const override { return m_Saveable; }
    // An effect has no data of its own: joining the scene with its resources loaded (spares of
    // a template's), it is loaded on the spot rather than through a loader thread. A subclass
    // that reads data in onLoad answers false.
    bool LoadsWithoutData() const override { return true; }
    // The entity's whole update, parts included, timed as the frame's effects step.
    void Update() override;
    void PrefetchForUpdate() const override;
    void onUpdate() override;
    void onAddToScene(Keystone::Scene* scene) override;
    void onRemoveFromScene(Keystone::Scene* scene) override;
    // An effect spawned from a template that the scene lets go, held by nobody else, goes to
    // its template's pool with its resource instances instead of to the loader: the next spawn
    // of the template takes it back as good as new (EffectPrototypes). Any other goes as an
    // entity does.
    void Delete() override;
    // In the game's scene only: a mesh projectile (HIT_MESH) may be stopped as by a shield; the
    // radius query (HIT_RADIUS_QUERY) answers half the box's width for a "Spherical" template.
    float OnHit(int32_t kind, const void* hit, const void* extra) override;

    // --- Setters ----------------------------------------------------------------------------------
    void SetEffectActiveCB(const Keystone::SValue& value, uint32_t index);
    void SetTotalLifeTimeCB(const Keystone::SValue& value, uint32_t index);
    void SetTestCB(const Keystone::SValue& value, uint32_t index);
    void SetTemplateCB(const Keystone::SValue& value, uint32_t index);
    void SetResourceCB(const Keystone::SValue& value, uint32_t index);
    void SetStartTimeCB(const Keystone::SValue& value, uint32_t index);
    void SetEndTimeCB(const Keystone::SValue& value, uint32_t index);

    void SetEffectActive(bool active);
    // "TotalLifeTime" and "LifeTime" := seconds; switches the effect on when it is off.
    void SetLifeTimeValue(float seconds);
    // Applies the template (a master resource) through "Template".
    void SetTemplate(Keystone::Resource* effectTemplate);
    Keystone::Resource* GetTemplate() const { return m_Template; }
    // Replays the effect from its start (the "Test" button).
    void Start();
    // Ends the effect within the fade time.
    void _Stop(float fade);

    // When above 0, caps the life at the next update.
    void SetLifeTimeLimit(float seconds) { m_LifeTimeLimit = seconds; }
    void SetMaxLifeTime(float seconds) { SetLifeTimeLimit(seconds); }
    float GetLifeTimeLimit() const { return m_LifeTimeLimit; }
    float GetMaxLifeTime() const { return m_LifeTimeLimit; }
    // The full life the effect has, its cap included (below 0: no end).
    float GetLifeTime() const;
    // Seconds of life left ("LifeTime"; below 0: no end).
    float GetRemainingLifeTime() const { return m_LifeTime; }
    float GetTotalLifeTime() const { return m_TotalLifeTime; }
    bool IsEnding() const { return m_Stopping != 0; }
    bool IsEffectActive() const { return m_EffectActive; }
    bool IsStrongAttach() const { return m_StrongAttach; }
    float GetAlpha() const { return m_AlphaFactor; }
    void SetAlpha(float alpha) { m_AlphaFactor = alpha; }
    uint64_t GetClockUs() const { return m_Clock; }
    float GetProgress() const { return m_Progress; }
    void SetProgress(float progress) { m_Progress = progress; }
    void SetSkipEndScript(bool skip) { m_SkipEndScript = skip ? 1 : 0; }
    Keystone::ResourceInstance* GetResourceSlot(uint32_t i) const
    {
        return i < kResourceCount ? m_Res[i] : nullptr;
    }
    // How many times "OnEnd" ran (it runs once in an effect's life).
    uint32_t GetEndScriptRuns() const { return m_EndScriptRuns; }

    // Switches resource i on or off: a sound plays once or stops, a light is switched, any
    // other resource with "Enabled" gets it.
    void SwitchResource(uint32_t i, bool on);

    // --- Easing of the progress (script methods "Time_*") ------------------------------------------
    static float EaseLinear(float x) { return x; }
    static float EaseIn(float x) { return 1.35f * x * x * (1.0f - x) + x * x * x; }
    static float EaseOut(float x)
    {
        return 1.74f * x * (1.0f - x) * (1.0f - x) + 3.0f * x * x * (1.0f - x) + x * x * x;
    }
    static float EaseInOut(float x);

    // The rotation and scale methods: from, to, target (a slot 0-15, 2049 or more: the effect).
    template <float (*Ease)(float)>
    static Keystone::SValue& Rotate_f(Keystone::Scriptable* self, Keystone::SValue& result, uint32_t argCount,
                                      const Keystone::SValue* args);
    template <float (*Ease)(float)>
    static Keystone::SValue& Scale_f(Keystone::Scriptable* self, Keystone::SValue& result, uint32_t argCount,
                                     const Keystone::SValue* args);
    static Keystone::SValue& CreateGroundMesh_f(Keystone::Scriptable* self, Keystone::SValue& result,
                                                uint32_t argCount, const Keystone::SValue* args);

protected:
    friend struct EffectPool;

    // The end of life: "OnEnd" (once), then out of the scene.
    void _EndOfLife();
    void _RunEndScript();
    void _Fade(float lifeBefore);
    // onUpdate's step for a frame of dt seconds (the caller read the frame time already).
    void _StepEffect(float dt);
    // The same step when it does no more than advance the clock (most frames of most effects):
    // true once done. False, having changed nothing, when the step would run anything else (a
    // script, a resource switched, a fade, the end of life, the effect switched on): the caller
    // then runs _StepEffect, outside any lock it holds, since that code may take other locks.
    bool _StepEffectClock(float dt);
    // Whether a step from t0 to t1 may switch a resource: false when the schedule's next start
    // or end, as last worked out, comes at t1 or later (and nothing written since could make it
    // earlier). Steps that may switch walk the schedule; the rest leave it unread.
    bool _MaySwitchWithin(double t0, double t1) const;
    // The slots the schedule switches on and off within [t0, t1), as bits.
    struct Switches
    {
        uint16_t on = 0;
        uint16_t off = 0;
    };
    Switches _SwitchesWithin(double t0, double t1) const;
    // Works out the schedule's next start or end from the clock as it stands.
    void _NoteNextSwitch();
    // The schedule, a slot or the slots in use changed: the next step walks it again.
    void _ForgetNextSwitch() { m_NextSwitchFromUs = kUnknownSwitch; }

    // What the effect does with a resource: told apart once per resource instance, not on each
    // switch or fading frame. The instance is known by its address, so that a frame's look at
    // the class reads nothing of the instance (thousands of them, far apart in memory); a slot
    // takes a new instance only through "Resource", whose setter forgets what was known.
    enum class ResourceKind : uint8_t
    {
        Other,
        Sound,
        Light,
        Mesh, // a mesh or skinned model: fades through its material
    };
    struct ResourceClass
    {
        const Keystone::ResourceInstance* instance = nullptr; // the one classified
        ResourceKind kind = ResourceKind::Other;
        // "Color" is a plain vector without a setter: a fade scales it in place, as a read and
        // a write through the attribute would.
        bool plainColor = false;
        // The instance's "Enabled" switch (particle systems) and a light's "Color", found once
        // per instance: switches and fades write through them instead of looking the name up
        // at every write.
        const Keystone::Scriptable::Attribute* enabled = nullptr;
        const Keystone::Scriptable::Attribute* color = nullptr;
    };
    // What is known of slot i's instance: read at every switch and fading frame, so the common
    // case (the instance classified before, which a pooled effect keeps) is a comparison here.
    const ResourceClass& _ClassOf(uint32_t i)
    {
        const ResourceClass& known = m_ResClass[i];
        return known.instance != nullptr && known.instance == m_Res[i] ? known : _LearnClassOf(i);
    }
    const ResourceClass& _LearnClassOf(uint32_t i);
    // A mesh projectile struck the effect: with a shield effect on its weapon the effect works
    // as a shield (the flash at the contact, the projectile ended without its sub-weapon) and
    // answers 1; else 0.
    float _ShieldAgainst(MeshBullet* projectile);

    // What every frame's update reads comes first, together; the settings read at a spawn, a
    // switch or the end follow, and the class memory of the slots last (see Update's prefetch).
    bool m_EffectActive = false;
    bool m_FadeDeath = true;
    uint8_t m_Stopping = 0;
    // The slots a resource was set in (a slot emptied elsewhere may keep its bit): the schedule
    // and the fade walk these instead of all sixteen, most effects using a few.
    uint16_t m_ResMask = 0;
    float m_LifeTime = -1.0f;
    float m_TotalLifeTime = -1.0f;
    float m_LifeTimeLimit = -1.0f;
    float m_Progress = 0.0f;
    float m_AlphaFactor = 1.0f;
    // The earliest start or end time at or after the clock m_NextSwitchFromUs, in the slots in
    // use (infinite: none); kUnknownSwitch: not worked out since the schedule last changed. A
    // clock set back before m_NextSwitchFromUs (a restart) makes it unknown as well.
    float m_NextSwitch = 0.0f;
    uint64_t m_Clock = 0;
    static constexpr uint64_t kUnknownSwitch = ~uint64_t{0};
    uint64_t m_NextSwitchFromUs = kUnknownSwitch;
    float m_StartTime[kResourceCount] = {};
    float m_EndTime[kResourceCount] = {};
    Keystone::ResourceInstance* m_Res[kResourceCount] = {};

    bool m_StartEnabled = true;
    bool m_Saveable = false;
    bool m_StrongAttach = false;
    bool m_Test = false;
    uint8_t m_SkipEndScript = 0;
    uint32_t m_EndScriptRuns = 0;
    Keystone::String m_OnInit;
    Keystone::String m_OnEnd;
    Keystone::Resource* m_Template = nullptr; // counted master
    ResourceClass m_ResClass[kResourceCount] = {};
};

// A new effect from an effect resource (a template makes the class its "ObjectType" names),
// volatile, named "ZTemp<prefix>/<ms>_<n>" and queued into the current scene; null for no
// resource, no scene or a class that is not an effect.
EffectEntity* SpawnEffect(Keystone::Scriptable* effectResource, const char* namePrefix);
