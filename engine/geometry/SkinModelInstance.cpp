/*
 * Plays Cal3D animations on one placed instance of a skinned model and draws the result, skinned
 * by the graphics card or by the processor. Play, blend and stop calls only edit a list of
 * animation channels; once a frame Update picks the level of detail, advances the channels' times
 * and weights, hands them to the Cal3D mixer and moves the skeleton. With GPU skinning the bone
 * palettes are put off until something reads them, and Render sets one per hardware mesh before
 * drawing it. The channels belong to the instance and outlive a change of detail, while each level
 * has its own Cal3D model, mixer and palettes. The channel list is changed under m_ChannelLock.
 */
#include "engine/geometry/SkinModelInstance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include <cal3d/bone.h>
#include <cal3d/coreanimation.h>
#include <cal3d/coremodel.h>
#include <cal3d/hardwaremodel.h>
#include <cal3d/mesh.h>
#include <cal3d/model.h>
#include <cal3d/morphtargetmixer.h>
#include <cal3d/physique.h>
#include <cal3d/renderer.h>
#include <cal3d/skeleton.h>
#include <cal3d/springsystem.h>
#include <cal3d/submesh.h>

#include "engine/geometry/SkinModelManager.h"
#include "engine/geometry/detail/CalFiles.h"
#include "engine/geometry/detail/SkinHardware.h"
#include "engine/geometry/detail/SkinMixer.h"
#include "engine/kernel/Application.h"
#include "engine/kernel/FastCast.h"
#include "engine/kernel/FrameSteps.h"
#include "engine/kernel/Log.h"
#include "engine/render/Material.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/Renderer.h"
#include "engine/script/ScriptManager.h"

namespace Keystone
{

using Detail::SkinMixer;

namespace
{

// The time step, in seconds, for the model updates that set a pose outside the frame loop: the
// first pose after a build and the reset on detach.
constexpr float kLoadStep = 1.0f / 60.0f;
// 48 palette entries of 12 floats make 576 floats. 12 floats are 48 bytes, which has to agree with
// kSkinPaletteEntryBytes, the size the uploads count in.
constexpr uint32_t kPaletteFloats = kSkinPaletteBones * 12;

// Chooses between the two drawing paths. Update, Render and DrawGeometry each ask again, and they
// must get the same answer within a frame: the part numbers and the buffers differ between the
// paths.
bool UseGpuSkinning()
{
    SkinModelManager* manager = SkinModelManager::Get();
    // The manager's choice wins; the renderer's shader model decides only while there is no
    // manager.
    if (manager != nullptr)
        return manager->UseGpuSkinning();
    Renderer* renderer = Renderer::Get();
    return renderer != nullptr && renderer->GetCaps() != nullptr && renderer->GetCaps()->GetEffectiveShaderModel() > 0;
}

// The level of detail is one choice for the whole manager, not one per instance; without a manager
// it is the full model, 0.
int ManagerLod()
{
    SkinModelManager* manager = SkinModelManager::Get();
    return manager != nullptr ? manager->GetLod() : 0;
}

// The cast is unchecked: it relies on LoadLod having installed a SkinMixer on the model right
// after creating it.
SkinMixer* MixerOf(CalModel* model)
{
    return model != nullptr ? static_cast<SkinMixer*>(model->getAbstractMixer()) : nullptr;
}

// Whether the owner's "Visible" attribute is set (an owner without one is not visible).
bool OwnerVisible(ILoadable* owner)
{
    // The attribute is looked up before it is read, so an owner that has none gives false without
    // Get being asked for it.
    return owner != nullptr && Scriptable::FindAttribute(owner, "Visible") != nullptr && owner->Get("Visible").ToBool();
}

} // namespace

// --- SkinModelInstance ---------------------------------------------------------------------------

SkinModelInstance::SkinModelInstance() = default;

void SkinModelInstance::Declare(const char* key)
{
    RenderableEntityResourceInstance::Declare(key);
    Declarator d(this, key);
    // No plain setter is given: an assignment goes through SetMaterialCB, which binds the material
    // to this instance.
    d.Attr("Material", &SkinModelInstance::m_Material, nullptr, &SkinModelInstance::SetMaterialCB);
    d.Func<&SkinModelInstance::SetMeshRenderFlags, ExtraArguments::Refuse>("SetMeshRenderFlags", "(INT)",
                                                                           "VOID");
    d.Func<[](SkinModelInstance& i, const std::string& name) { return i.GetAnim(name.c_str()); }>(
        "GetAnim", "(STRING)", "INT");
    d.Func<&SkinModelInstance::SetTimeFactor>("SetTimeFactor", "(FLOAT)", "VOID");
    // The factor is read as a number although the signature names it INT.
    d.Func<[](SkinModelInstance& i, int32_t animation, const SValue& factor) {
        i.SetAnimationTimeFactor(animation, factor.ToFloat());
    }>("SetAnimationTimeFactor", "(INT,INT)", "VOID");
    // Without a fade time the animation starts (or stops) at once; a blend weighs 1.
    d.Func<[](SkinModelInstance& i, int32_t animation, float fade) { i.PlayAnim(animation, fade, 0, 0.0f); }>(
        "PlayAnim", "(INT, FLOAT)", "VOID", Defaults(0.0f));
    // The looping variants differ from the plain ones only in the flags argument: 1 sets the loop
    // bit that _RunAnimation reads. Scripts cannot give a delay; it is passed as 0 throughout.
    d.Func<[](SkinModelInstance& i, int32_t animation, float fade) { i.PlayAnim(animation, fade, 1, 0.0f); }>(
        "PlayAnimLoop", "(INT, FLOAT)", "VOID", Defaults(0.0f));
    d.Func<[](SkinModelInstance& i, int32_t animation, float weight, float fade) {
        i.BlendAnim(animation, weight, fade, 0, 0.0f);
    }>("BlendAnim", "(INT, FLOAT, FLOAT)", "VOID", Defaults(1.0f, 0.0f));
    d.Func<[](SkinModelInstance& i, int32_t animation, float weight, float fade) {
        i.BlendAnim(animation, weight, fade, 1, 0.0f);
    }>("BlendAnimLoop", "(INT, FLOAT, FLOAT)", "VOID", Defaults(1.0f, 0.0f));
    d.Func<[](SkinModelInstance& i, int32_t animation, float fade) { i.StopAnim(animation, fade, 0.0f); }>(
        "StopAnim", "(INT, FLOAT)", "VOID", Defaults(0.0f));
    d.Func<[](SkinModelInstance& i, float fade) { i.StopAllAnims(fade, 0.0f); }>("StopAllAnims", "(FLOAT)",
                                                                                 "VOID", Defaults(0.0f));
}

void SkinModelInstance::SetMaterialCB(const SValue& value, uint32_t index)
{
    BindMaterial(this, m_Material, value, index);
}

// The table gets its size in SkinModelInstanceCal::Update, from the animation count of the chosen
// level of detail. An id outside it is ignored, so no entry is ever created here.
void SkinModelInstance::SetAnimationTimeFactor(int animation, float factor)
{
    if (animation >= 0 && std::size_t(animation) < m_AnimationTimeFactors.size())
        m_AnimationTimeFactors[std::size_t(animation)] = factor;
}

// An id outside the table gets the neutral factor 1, so _AdvanceChannels can multiply by the
// result without a check of its own.
float SkinModelInstance::GetAnimationTimeFactor(int animation) const
{
    if (animation < 0 || std::size_t(animation) >= m_AnimationTimeFactors.size())
        return 1.0f;
    return m_AnimationTimeFactors[std::size_t(animation)];
}

void SkinModelInstance::Update()
{
    if (SkinModel* model = _Model())
    {
        // The masks are read from the model again at each update, so a change to the model's
        // attributes reaches instances that already exist.
        m_RenderMask = static_cast<uint32_t>(model->Get("RenderMask").AsInt());
        m_LightMask = static_cast<uint32_t>(model->Get("LightMask").AsInt());
    }
    TransformableEntityResourceInstance::Update();
}

bool SkinModelInstance::onLoad()
{
    return TransformableEntityResourceInstance::onLoad();
}

void SkinModelInstance::onAttach(PluginNode* entity)
{
    TransformableEntityResourceInstance::onAttach(entity);
}

void SkinModelInstance::onDetach(PluginNode* entity)
{
    // The next attach starts at normal speed, whatever factor a script had set; the factors of
    // single animations are not touched here.
    m_TimeFactor = 1.0f;
    SetActive(false);
}

// --- SkinModelInstanceCal ------------------------------------------------------------------------

SkinModelInstanceCal::SkinModelInstanceCal() = default;

SkinModelInstanceCal::~SkinModelInstanceCal()
{
    _FreeModels();
}

void SkinModelInstanceCal::onInit()
{
    m_DrawnMeshMask = 0;
    m_Lod = 0;
    SkinModelInstance::onInit();
}

// To be asked before m_Models[m_Lod] is used: until the instance is loaded the models belong to
// the loader thread, and a level whose build failed stays null.
bool SkinModelInstanceCal::_IsLoadedWithModel() const
{
    return IsLoaded() && m_Models[m_Lod] != nullptr;
}

SkinMixer* SkinModelInstanceCal::GetMixer(int lod) const
{
    // The mask keeps the index within the four levels: 5 reads level 1. The result is null while
    // that level has no model.
    return MixerOf(m_Models[lod & 3]);
}

// Gives the 12-float entries of one hardware mesh at the current level of detail, or null for a
// mesh outside the table. The pointer leads into m_Palettes, so it ends when that level is rebuilt
// or freed, and its contents change with later poses.
const float* SkinModelInstanceCal::GetPalette(int mesh) const
{
    // The palettes are a cache of the pose, made when first read.
    const_cast<SkinModelInstanceCal*>(this)->_MakePendingPalettes();
    const auto& palettes = m_Palettes[m_Lod];
    if (mesh < 0 || std::size_t(mesh) >= palettes.size())
        return nullptr;
    return palettes[std::size_t(mesh)].data();
}

void SkinModelInstanceCal::_FreeLodModel(int lod)
{
    // A palette still waiting for this level is dropped rather than made, because the skeleton it
    // would be read from is deleted below.
    if (m_PalettesPending && m_PendingLod == lod)
        m_PalettesPending = false;
    m_Palettes[lod].clear();
    delete m_Models[lod];
    m_Models[lod] = nullptr;
}

// Clearing the pending flag comes first, as it may refer to any of the levels freed here. Null
// pointers are left behind, so a second call, as from the destructor after onUnload, does nothing
// more.
void SkinModelInstanceCal::_FreeModels()
{
    m_PalettesPending = false;
    for (int lod = 0; lod < kSkinLods; ++lod)
    {
        m_Palettes[lod].clear();
        delete m_Models[lod];
        m_Models[lod] = nullptr;
    }
}

// --- Channels ------------------------------------------------------------------------------------

void SkinModelInstanceCal::_ApplyChannel(SkinMixer* mixer, const AnimationChannel& channel, float weight)
{
    // Enters a channel in a mixer with everything it needs: time, weight and the way it combines.
    // It is used when a channel starts, when a level is built and when the level changes; in
    // between, _SetMixerWeight is enough.
    if (mixer == nullptr)
        return;
    mixer->AddManualAnimation(channel.animation);
    mixer->SetManualAnimationOn(channel.animation, true);
    mixer->SetManualAnimationTime(channel.animation, channel.time);
    mixer->SetManualAnimationWeight(channel.animation, weight);
    mixer->SetManualAnimationScale(channel.animation, 1.0f);
    // A blended animation is averaged with the others, while a played one replaces them to the
    // extent of its weight.
    mixer->SetManualAnimationCompositionFunction(channel.animation, channel.mode == AnimationChannel::kModeBlend
                                                                        ? SkinMixer::kAverage
                                                                        : SkinMixer::kReplace);
    // A replacing animation carries its weight in the ramp value as well, so the two must be set
    // together, here and in _SetMixerWeight.
    if (channel.mode != AnimationChannel::kModeBlend)
        mixer->SetManualAnimationRampValue(channel.animation, weight);
}

// The part of _ApplyChannel that changes from frame to frame. It leaves the channel's own weight
// alone, so _AdvanceChannels can pass a rescaled weight without disturbing a fade.
void SkinModelInstanceCal::_SetMixerWeight(SkinMixer* mixer, const AnimationChannel& channel, float weight)
{
    if (mixer == nullptr)
        return;
    mixer->SetManualAnimationWeight(channel.animation, weight);
    if (channel.mode != AnimationChannel::kModeBlend)
        mixer->SetManualAnimationRampValue(channel.animation, weight);
}

void SkinModelInstanceCal::PlayAnim(int animation, float fadeTime, int flags, float delay)
{
    // A played animation has the full weight 1 and replaces others; BlendAnim differs in taking
    // its weight from the caller and in averaging.
    _RunAnimation(animation, fadeTime, 1.0f, AnimationChannel::kModePlay, flags, delay);
}

void SkinModelInstanceCal::BlendAnim(int animation, float weight, float fadeTime, int flags, float delay)
{
    _RunAnimation(animation, fadeTime, weight, AnimationChannel::kModeBlend, flags, delay);
}

// Starts an animation, or redirects it if it already has a channel, so an animation never has two.
// Before the instance is loaded the id cannot be checked and the request is simply kept; LoadLod
// later erases the channels whose id the model does not have.
void SkinModelInstanceCal::_RunAnimation(int animation, float fadeTime, float weight, uint8_t mode, int flags,
                                         float delay)
{
    if (IsLoaded())
    {
        CalModel* model = m_Models[m_Lod];
        if (model == nullptr)
            return;
        if (animation < 0 || animation >= model->getCoreModel()->getCoreAnimationCount())
        {
            KS_LOG(ERROR, Keystone::SkinModelInstanceCal::_RunAnimation, 699, "Animation not found: %i", animation);
            return;
        }
    }
    // Bit 0 is the loop flag; the other bits are not read.
    const uint8_t loop = (flags & 1) != 0 ? 1 : 0;
    LockGuard<ICriticalSection> guard(m_ChannelLock);
    for (AnimationChannel& channel : m_Channels)
    {
        if (channel.animation != animation)
            continue;
        // A channel that exists goes straight to kPlaying, even from a fade-out. Its blend starts
        // at the weight it has now, so the pose does not jump, and moves to the new target over
        // fadeTime.
        channel.state = AnimationChannel::kPlaying;
        channel.fullWeight = channel.weight;
        channel.blendTarget = weight;
        // endTime has two meanings. In kPlaying it is the number of seconds left in a weight
        // blend; in kFadingOut it is the point on the channel's own clock where the weight reaches
        // zero.
        channel.endTime = fadeTime;
        channel.mode = mode;
        channel.loop = loop;
        // A one-shot animation starts over, while a loop carries on from where it is.
        if (!loop)
            channel.time = 0.0f;
        // A target weight of 0 is a request to fade out, so endTime is set again in its other
        // meaning. At time 2.0 with a fade of 0.5 it becomes 2.5, and at 2.25 the channel is at
        // half its weight.
        if (weight == 0.0f)
        {
            channel.endTime = channel.time + fadeTime;
            channel.fadeOutTime = fadeTime;
            channel.state = AnimationChannel::kFadingOut;
        }
        return;
    }
    // The mixer is not touched here: the new channel is entered in it by _UpdateChannel, once the
    // delay has run out.
    AnimationChannel channel;
    channel.animation = animation;
    channel.delay = std::max(delay, 0.0f);
    channel.fullWeight = weight;
    channel.blendTarget = weight;
    channel.fadeInTime = fadeTime;
    // A loop has no end of its own to fade towards, so it gets no fade-out time until _StopChannel
    // sets one. A one-shot uses the same time for fading in and out.
    channel.fadeOutTime = loop ? 0.0f : fadeTime;
    channel.mode = mode;
    channel.loop = loop;
    m_Channels.push_back(channel);
}

void SkinModelInstanceCal::StopAnim(int animation, float fadeTime, float delay)
{
    _StopChannel(animation, fadeTime, delay);
}

void SkinModelInstanceCal::StopAllAnims(float fadeTime, float delay)
{
    // _StopChannel takes this lock again on the same thread, so the lock has to allow nested
    // entry. It only marks channels and erases none, which keeps the index walk valid.
    LockGuard<ICriticalSection> guard(m_ChannelLock);
    for (std::size_t i = 0; i < m_Channels.size(); ++i)
        _StopChannel(m_Channels[i].animation, fadeTime, delay);
}

void SkinModelInstanceCal::_StopChannel(int animation, float fadeTime, float delay)
{
    LockGuard<ICriticalSection> guard(m_ChannelLock);
    for (AnimationChannel& channel : m_Channels)
    {
        if (channel.animation != animation)
            continue;
        // The fade starts from the weight reached so far: a channel stopped halfway through its
        // fade-in fades from one half, not from its full weight.
        channel.fullWeight = channel.weight;
        // While the delay runs the channel's clock stands still, so the endTime worked out now
        // still lies fadeTime ahead when the fade begins.
        channel.delay = delay;
        channel.fadeOutTime = fadeTime;
        channel.endTime = fadeTime > 0.0f ? channel.time + fadeTime : 0.0f;
        // Without a fade the channel is finished at once, and the next _UpdateChannel removes it,
        // or keeps it for its pose if it is the last. The end callbacks are not run then, as they
        // belong to the end of a fade-out.
        channel.state = fadeTime > 0.0f ? AnimationChannel::kFadingOut : AnimationChannel::kFinished;
        return;
    }
}

// Only collects the scripts whose time has come. They are run by _RunPendingScripts after the
// channel walk, when the channel lock has been let go. The from and to times matter for timed
// callbacks alone.
void SkinModelInstanceCal::_RunCallbacks(const AnimationChannel& channel, uint8_t kind, float from, float to)
{
    SkinModel* model = _Model();
    // LODs 2 and 3 have callback lists of their own, built from their own descriptions.
    const SkinModel::CallbackList* callbacks = model != nullptr ? model->GetCallbacks(m_Lod, channel.animation) : nullptr;
    // The table has no list for an animation id outside it, and without a model there is none at
    // all.
    if (callbacks == nullptr)
        return;
    for (const AnimationCallback& callback : *callbacks)
    {
        if (callback.kind != kind)
            continue;
        // Each step owns (from, to]: a callback time that falls exactly on a step boundary runs
        // once rather than never.
        if (kind == AnimationCallback::kTimed && !(from < callback.time && callback.time <= to))
            continue;
        m_PendingScripts.push_back(callback.script);
    }
}

void SkinModelInstanceCal::_RunPendingScripts()
{
    // The list is taken over before anything runs, so a script that leads to more callbacks fills
    // the empty member and not the list being walked. Without a script manager the collected
    // scripts are dropped, not saved up.
    std::vector<std::string> scripts;
    scripts.swap(m_PendingScripts);
    ScriptManager* manager = ScriptManager::Get();
    if (manager == nullptr)
        return;
    for (const std::string& script : scripts)
        manager->Run(script.c_str(), this, false, 0.0f);
}

// Moves one channel on by dt and passes its time and weight to the mixer of the current level. The
// result tells the caller to erase the channel; it is not erased here because the caller holds a
// reference and an index into the list. The caller also holds the channel lock.
bool SkinModelInstanceCal::_UpdateChannel(AnimationChannel& channel, float dt)
{
    const bool loaded = _IsLoadedWithModel();
    SkinMixer* mixer = loaded ? MixerOf(m_Models[m_Lod]) : nullptr;
    // Until the model is there the true length is unknown; 100000 seconds stands for "no end yet",
    // so a waiting channel keeps its time and neither wraps nor ends early.
    const float duration = loaded ? GetAnimDuration(channel.animation) : 100000.0f;
    // Nothing moves during the delay, neither the time nor a fade.
    if (channel.delay > dt)
    {
        channel.delay -= dt;
        return false;
    }
    channel.time += dt;
    channel.delay = 0.0f;
    // A finished channel (the last one, kept for its pose) neither wraps nor fades again: it
    // would otherwise finish once more, and run its end callbacks again, every frame.
    if (channel.state != AnimationChannel::kFadingOut && channel.state != AnimationChannel::kFinished)
    {
        // A channel that is fading out is never wrapped: its endTime is on the same clock, and
        // setting the time back would make the weight rise again.
        if (channel.loop)
        {
            if (channel.time > duration)
                channel.time = 0.0f;
        }
        else if (channel.fadeOutTime + channel.time > duration)
        {
            // The fade-out is placed so that it ends with the animation. With a length of 2.0 and
            // a fade of 0.5 it starts once the time passes 1.5 and reaches zero at 2.0; with no
            // fade the channel plays right to its end.
            channel.endTime = duration;
            channel.state = AnimationChannel::kFadingOut;
        }
    }
    if (channel.state == AnimationChannel::kNew)
    {
        channel.state = channel.fadeInTime > 0.0f ? AnimationChannel::kFadingIn : AnimationChannel::kPlaying;
        // Time gathered in this first step is thrown away, so the animation begins at its first
        // frame.
        channel.time = 0.0f;
        channel.weight = channel.fadeInTime > 0.0f ? 0.0f : channel.fullWeight;
        if (loaded)
            _ApplyChannel(mixer, channel, channel.weight);
    }
    else if (loaded && channel.state != AnimationChannel::kFinished)
        _RunCallbacks(channel, AnimationCallback::kTimed, channel.time - dt, channel.time);

    switch (channel.state)
    {
    case AnimationChannel::kFadingIn:
        // A straight line from zero: 0.1 seconds into a fade of 0.4 gives a quarter of the full
        // weight. The division is sound because this state is entered only with a fade-in time
        // above zero.
        channel.weight = channel.time / channel.fadeInTime * channel.fullWeight;
        if (loaded)
        {
            mixer->SetManualAnimationTime(channel.animation, channel.time);
            _SetMixerWeight(mixer, channel, channel.weight);
        }
        if (channel.weight >= channel.fullWeight)
            channel.state = AnimationChannel::kPlaying;
        break;
    case AnimationChannel::kPlaying:
        if (loaded)
            mixer->SetManualAnimationTime(channel.animation, channel.time);
        if (channel.endTime > 0.0f)
        {
            // Each step covers dt's share of the time left, which makes the blend a straight line.
            // From 0 to 1 in 1.0 second with steps of 0.25, r is 1/4, 1/3, 1/2 and 1, and the
            // weight goes 0.25, 0.5, 0.75, 1.
            const float r = dt / channel.endTime;
            channel.fullWeight = (1.0f - r) * channel.fullWeight + r * channel.blendTarget;
            channel.weight = channel.fullWeight;
            channel.endTime -= dt;
        }
        if (loaded)
            _SetMixerWeight(mixer, channel, channel.weight);
        break;
    case AnimationChannel::kFadingOut:
    {
        // The weight follows from the time left before endTime: with 0.2 seconds left of a 0.5
        // second fade it is 0.4 of the weight the fade started from.
        channel.weight = channel.fadeOutTime > 0.0f
                             ? (channel.endTime - channel.time) / channel.fadeOutTime * channel.fullWeight
                             : 0.0f;
        // The clock may run past the length of the animation during a fade. A loop goes on moving
        // through its next rounds, while a one-shot holds its last frame.
        const float mixerTime = channel.loop ? std::fmod(channel.time, duration) : std::min(channel.time, duration);
        if (loaded)
        {
            mixer->SetManualAnimationTime(channel.animation, mixerTime);
            _SetMixerWeight(mixer, channel, channel.fadeOutTime > 0.0f ? channel.weight : 0.0f);
        }
        if (channel.weight <= 0.0f || channel.fadeOutTime == 0.0f)
        {
            channel.weight = 0.0f;
            channel.state = AnimationChannel::kFinished;
            // The end callbacks belong to the model and need it loaded. Without it the channel is
            // simply given up, even if it is the last.
            if (loaded)
                _RunCallbacks(channel, AnimationCallback::kOnEnd, 0.0f, 0.0f);
            else
                return true;
        }
        break;
    }
    default:
        break;
    }
    if (channel.state == AnimationChannel::kFinished)
    {
        // The last channel stays, so the model holds its final pose and does not fall back to the
        // rest pose. Its weight is 0 by now; _AdvanceChannels still gives it the full weight in
        // the mixer. It goes once another channel has joined the list.
        if (m_Channels.size() == 1)
            return false;
        // The mixer has to let go of the animation before the caller erases the channel, as
        // nothing would name it afterwards.
        if (loaded)
            mixer->RemoveManualAnimation(channel.animation);
        return true;
    }
    return false;
}

void SkinModelInstanceCal::_UpdateAnimation(float seconds)
{
    _AdvanceChannels(seconds);
    // Callback scripts run once the channels are settled: a script that starts or stops an
    // animation changes the channel list, which must not happen while it is being walked.
    _RunPendingScripts();
}

// Advances every channel, then poses the skeleton if the instance is active and its owner is
// visible. The channels move on even when the pose is skipped, so a character that comes back into
// view is at the right point of its animation.
void SkinModelInstanceCal::_AdvanceChannels(float seconds)
{
    const float dt = seconds * m_TimeFactor;
    float sum = 0.0f;
    LockGuard<ICriticalSection> guard(m_ChannelLock);
    // A time factor of 0 pauses the instance: neither the channels nor the skeleton move, but the
    // palettes are still asked for, so it goes on being drawn.
    if (m_TimeFactor > 0.0f)
    {
        for (std::size_t i = 0; i < m_Channels.size();)
        {
            AnimationChannel& channel = m_Channels[i];
            // The instance's factor and the animation's own multiply: 0.5 and 2 give normal speed.
            const bool finished = _UpdateChannel(channel, dt * GetAnimationTimeFactor(channel.animation));
            // The weight is read before the erase below, after which the reference no longer names
            // this channel.
            sum += channel.weight;
            if (finished)
                m_Channels.erase(m_Channels.begin() + std::ptrdiff_t(i));
            else
                ++i;
        }
    }
    // An instance whose owner is hidden has its draw mask cleared below; one without an owner
    // keeps the mask it has.
    const bool hasOwner = GetOwner() != nullptr;
    if (IsActive() && _HostEntity() != nullptr && OwnerVisible(GetOwner()) && _IsLoadedWithModel())
    {
        SkinMixer* mixer = MixerOf(m_Models[m_Lod]);
        // Weights that add up to less than 1 are scaled up to fill it, so a fade does not sink
        // towards the rest pose: 0.2 and 0.3 become 0.4 and 0.6. If they are all 0, the channels
        // share equally. Only the mixer sees these values; the channels keep their own.
        if (sum < 1.0f)
            for (const AnimationChannel& channel : m_Channels)
                _SetMixerWeight(mixer, channel,
                                sum == 0.0f ? 1.0f / float(m_Channels.size()) : channel.weight / sum);
        if (m_TimeFactor > 0.0f)
        {
            // Palettes still waiting for another LOD or other meshes are made from the pose
            // they were asked for, before the skeleton moves.
            if (m_PalettesPending && (m_PendingLod != m_Lod || m_PendingMeshes != m_MeshRenderFlags))
                _MakePendingPalettes();
            CalModel* calModel = m_Models[m_Lod];
            // What the library's own model update does, in its order, less the physique and
            // spring steps where no submesh keeps vertices of its own (then they only walk the
            // meshes, for every model each frame).
            calModel->getAbstractMixer()->updateAnimation(dt);
            // The skeleton is computed from what the mixer has just blended, so this cannot come
            // first.
            calModel->getAbstractMixer()->updateSkeleton();
            calModel->getMorphTargetMixer()->update(dt);
            if (m_KeepsVertices[m_Lod])
            {
                calModel->getPhysique()->update();
                calModel->getSpringSystem()->update(dt);
            }
        }
        if (UseGpuSkinning())
            _DeferBonePalettes();
        else
        {
            // The processor path has no palettes, but DrawGeometry checks the flag on both paths,
            // so it is set here too.
            m_DrawnMeshMask = m_MeshRenderFlags;
            m_PaletteValid = true;
        }
    }
    else if (IsActive() && hasOwner)
        m_DrawnMeshMask = 0;
}

void SkinModelInstanceCal::Update()
{
    KS_FRAME_STEP("animation");
    if (_HostEntity() != nullptr)
    {
        SkinModel* model = _Model();
        const int lod = ManagerLod();
        const int count = model != nullptr ? model->GetAnimationCount(lod) : 0;
        // Entries already there keep their factor and new ones start at 1. The table follows the
        // animation count of the chosen level, so factors beyond a smaller count are lost.
        m_AnimationTimeFactors.resize(std::size_t(std::max(count, 0)), 1.0f);
        // The level changes before the channels advance, so this frame's pose is made on the model
        // that will be drawn.
        if (m_Lod != lod)
            _SetLod(lod);
        Application* application = Application::GetInstance();
        // Frame time comes in microseconds: 20000 become 0.02 seconds. Without an application no
        // time passes.
        const float seconds = application != nullptr ? float(double(application->GetFrameTimeUs()) * 1e-6) : 0.0f;
        _UpdateAnimation(seconds);
    }
    SkinModelInstance::Update();
}

void SkinModelInstanceCal::_SetLod(int lod)
{
    // When the wanted level has no model the current one stays, and since m_Lod is then unchanged,
    // Update asks again at the next frame.
    lod &= 3;
    // The models are the loader thread's until the instance is loaded.
    if (lod == m_Lod || !IsLoaded() || m_Models[lod] == nullptr)
        return;
    m_Lod = uint8_t(lod);
    CalModel* model = m_Models[lod];
    SkinMixer* mixer = MixerOf(model);
    LockGuard<ICriticalSection> guard(m_ChannelLock);
    // The mixer of the new level still holds what played when it was last in use. Going through
    // all animation ids, not just the channels, brings it fully in line: what plays is entered
    // with its present time and weight, and the rest is taken out.
    for (int id = 0; id < model->getCoreModel()->getCoreAnimationCount(); ++id)
    {
        const AnimationChannel* playing = nullptr;
        for (const AnimationChannel& channel : m_Channels)
            if (channel.animation == id)
            {
                playing = &channel;
                break;
            }
        if (playing != nullptr)
            _ApplyChannel(mixer, *playing, playing->weight);
        else
            mixer->RemoveManualAnimation(id);
    }
}

// --- Loading -------------------------------------------------------------------------------------

bool SkinModelInstanceCal::LoadLod(int lod)
{
    // Builds the Cal3D model of one level, replacing an earlier one, and fits the channels to it.
    // A false result leaves the level without a model if the build had begun.
    SkinModelCal* model = _Cal();
    if (model == nullptr || !model->IsLoaded())
        return false;
    if (!model->HasLod(lod))
    {
        KS_LOG(ERROR, Keystone::SkinModelInstanceCal::LoadLod, 278, "Error loading Cal Model: %s", GetName().c_str());
        return false;
    }
    LockGuard<ICriticalSection> library(Detail::CalLibraryLock());
    // The master frees its data under its own lock (on the main thread, once it is queued to
    // unload, so no longer loaded): seen loaded under that lock, the data stays for the whole
    // build, which reads it throughout (meshes, animations, the first pose).
    LockGuard<ICriticalSection> masterGuard(model->GetLock());
    if (!model->IsLoaded() || model->GetCoreModel(lod) == nullptr)
    {
        // Not a fault of the model: the master is going away (the instance's load is given up
        // or tried again once it is back), as at every shutdown with instances reloading.
        KS_LOG(DETAIL, Keystone::SkinModelInstanceCal::LoadLod, 310, "%s", "Master unloaded");
        _FreeLodModel(lod);
        return false;
    }
    // Palettes waiting for this level are made from the old model's pose, as that model is deleted
    // next.
    if (m_PalettesPending && m_PendingLod == lod)
        _MakePendingPalettes();
    delete m_Models[lod];
    CalModel* calModel = new CalModel(model->GetCoreModel(lod));
    m_Models[lod] = calModel;
    calModel->setUserData(this);
    // The mixer must be in place before any channel is applied: MixerOf treats whatever mixer the
    // model has as a SkinMixer.
    SkinMixer::Install(calModel);
    for (int m = 0; m < model->GetCoreModel(lod)->getCoreMeshCount(); ++m)
        calModel->attachMesh(m);
    // Notes whether a submesh keeps its own vertices. _AdvanceChannels runs the physique and
    // spring steps of this level only in that case.
    bool keeps = false;
    for (CalMesh* mesh : calModel->getVectorMesh())
        for (CalSubmesh* submesh : mesh->getVectorSubmesh())
            keeps = keeps || submesh->hasInternalData();
    m_KeepsVertices[lod] = keeps;
    if (!model->IsLoaded())
    {
        // Queued to unload meanwhile: a model built on data about to be freed is not kept.
        KS_LOG(DETAIL, Keystone::SkinModelInstanceCal::LoadLod, 310, "%s", "Master unloaded");
        _FreeLodModel(lod);
        return false;
    }
    // One palette per hardware mesh, each with room for all 48 entries whatever the mesh's bone
    // count, and zero until it is computed.
    m_Palettes[lod].assign(model->GetHardwareMeshes(lod).size(), std::vector<float>(kPaletteFloats, 0.0f));
    m_PaletteValid = false;
    const int animations = model->GetCoreModel(lod)->getCoreAnimationCount();
    // The model's initial animation is started, as a loop, only if nothing was asked for before
    // loading, and only by level 0, since the channels serve all levels. An id the model does not
    // have is removed by the walk below.
    if (lod == 0 && model->GetInitialAnimation() >= 0 && m_Channels.empty() && animations > 0)
        PlayAnim(model->GetInitialAnimation(), 0.0f, 1, 0.0f);
    {
        LockGuard<ICriticalSection> guard(m_ChannelLock);
        SkinMixer* mixer = MixerOf(calModel);
        for (std::size_t i = 0; i < m_Channels.size();)
        {
            AnimationChannel& channel = m_Channels[i];
            // Requests made before loading were not checked against the model, so the ones it
            // cannot play are removed here.
            if (channel.animation < 0 || channel.animation >= animations)
            {
                m_Channels.erase(m_Channels.begin() + std::ptrdiff_t(i));
                continue;
            }
            _ApplyChannel(mixer, channel, channel.fadeInTime > 0.0f ? 0.0f : channel.fullWeight);
            const float duration = model->GetCoreModel(lod)->getCoreAnimation(channel.animation)->getDuration();
            // The channels' clocks may have run while the model was missing. A loop is brought
            // back into range: time 5.5 with a length of 2.0 becomes 1.5.
            if (channel.loop)
            {
                if (channel.time > duration)
                    channel.time = std::fmod(channel.time, duration);
            }
            else if (channel.fadeOutTime + channel.time > duration)
            {
                // A one-shot already past its end is dropped. One inside its closing fade takes up
                // the fade at the right place: length 2.0, fade 0.5 and time 1.7 leave 0.6 of its
                // weight.
                if (channel.time > duration)
                {
                    m_Channels.erase(m_Channels.begin() + std::ptrdiff_t(i));
                    continue;
                }
                channel.endTime = duration;
                channel.state = AnimationChannel::kFadingOut;
            }
            ++i;
        }
    }
    calModel->update(kLoadStep);
    const uint8_t current = m_Lod;
    // _UpdateBonePalettes works on the current level, so m_Lod is lent to the one being built and
    // put back afterwards.
    m_Lod = uint8_t(lod);
    _UpdateBonePalettes(true);
    m_Lod = current;
    return true;
}

bool SkinModelInstanceCal::onLoad()
{
    SkinModelCal* model = _Cal();
    if (model == nullptr || !model->IsLoaded())
        return SkinModelInstance::onLoad();
    // Level 0 is required before any other is tried, but a failure does not fail the load: the
    // instance goes on without a model, and the methods here test for that.
    if (!model->HasLod(0))
        KS_LOG(ERROR, Keystone::SkinModelInstanceCal::onLoad, 454, "Error loading Cal Model: %s", GetName().c_str());
    else if (!LoadLod(0))
    {
        // A master that went away during the build is no fault of the model (LoadLod says so).
        if (model->IsLoaded())
            KS_LOG(ERROR, Keystone::SkinModelInstanceCal::onLoad, 462, "Error loading Cal Model: %s",
                   GetName().c_str());
    }
    else
    {
        for (int lod = 1; lod < kSkinLods; ++lod)
        {
            // A level with no file is left out and is no error; a later level can still load. A
            // level that has a file and fails ends the walk, so those after it are not tried.
            if (model->GetLodFile(lod).IsEmpty())
                continue;
            if (LoadLod(lod))
                continue;
            if (lod == 1)
                KS_LOG(ERROR, Keystone::SkinModelInstanceCal::onLoad, 471, "Error loading Cal Model lod 1: %s",
                       GetName().c_str());
            else if (lod == 2)
                KS_LOG(ERROR, Keystone::SkinModelInstanceCal::onLoad, 480, "Error loading Cal Model lod 2: %s",
                       GetName().c_str());
            else
                KS_LOG(ERROR, Keystone::SkinModelInstanceCal::onLoad, 489, "Error loading Cal Model lod 3: %s",
                       GetName().c_str());
            break;
        }
    }
    return SkinModelInstance::onLoad();
}

bool SkinModelInstanceCal::onUnload()
{
    _FreeModels();
    m_PaletteValid = false;
    return SkinModelInstance::onUnload();
}

void SkinModelInstanceCal::onAttach(PluginNode* entity)
{
    SkinModelCal* model = _Cal();
    CalModel* lod0 = m_Models[0];
    // With no animations there may never be a channel to wait for, so the first eight meshes are
    // marked as drawn from the start.
    if (lod0 != nullptr && lod0->getCoreModel()->getCoreAnimationCount() == 0)
        m_DrawnMeshMask = 255;
    // onDetach empties the channel list, so an instance attached again needs its initial animation
    // started anew.
    if (IsLoaded() && model != nullptr && model->IsLoaded() && model->GetInitialAnimation() >= 0 &&
        m_Channels.empty() && lod0 != nullptr && lod0->getCoreModel()->getCoreAnimationCount() > 0)
        PlayAnim(model->GetInitialAnimation(), 0.0f, 1, 0.0f);
    UpdateWorldBounds();
    // Set directly rather than through _SetLod; the next Update moves to the manager's level and
    // brings that level's mixer in line.
    m_Lod = 0;
    SkinModelInstance::onAttach(entity);
}

void SkinModelInstanceCal::onDetach(PluginNode* entity)
{
    // Waiting palettes are made now, from the last pose, because the skeletons are reset further
    // down.
    _MakePendingPalettes();
    m_DrawnMeshMask = 0;
    m_PaletteValid = false;
    {
        LockGuard<ICriticalSection> guard(m_ChannelLock);
        m_Channels.clear();
    }
    if (IsLoaded())
        for (CalModel* model : m_Models)
        {
            if (model == nullptr)
                continue;
            SkinMixer* mixer = MixerOf(model);
            // Every level is cleared, not just the current one. Updating without animations puts
            // the skeleton back in its rest pose, so the next attach does not begin in the old
            // one.
            for (int id = 0; id < model->getCoreModel()->getCoreAnimationCount(); ++id)
                mixer->RemoveManualAnimation(id);
            model->update(kLoadStep);
        }
    SkinModelInstance::onDetach(entity);
}

// --- Queries -------------------------------------------------------------------------------------

int SkinModelInstanceCal::GetAnim(const char* name)
{
    SkinModel* model = _Model();
    return model != nullptr ? model->GetAnimationId(m_Lod, name) : -1;
}

float SkinModelInstanceCal::GetAnimTime(int animation)
{
    // A result of 0 can mean that the animation has just begun, is delayed or has no channel at
    // all.
    LockGuard<ICriticalSection> guard(m_ChannelLock);
    for (const AnimationChannel& channel : m_Channels)
        if (channel.animation == animation)
            return channel.time;
    return 0.0f;
}

float SkinModelInstanceCal::GetAnimDuration(int animation)
{
    SkinModel* model = _Model();
    return model != nullptr ? model->GetAnimationDuration(m_Lod, animation) : 0.0f;
}

int SkinModelInstanceCal::GetAnimCount()
{
    SkinModel* model = _Model();
    return model != nullptr ? model->GetAnimationCount(m_Lod) : 0;
}

std::string SkinModelInstanceCal::GetAnimName(int animation)
{
    SkinModel* model = _Model();
    return model != nullptr ? model->GetAnimationName(m_Lod, animation) : std::string();
}

int SkinModelInstanceCal::GetBoneCount()
{
    SkinModel* model = _Model();
    return model != nullptr ? model->GetBoneCount(m_Lod) : 0;
}

int SkinModelInstanceCal::GetBoneId(const char* name)
{
    SkinModel* model = _Model();
    return model != nullptr ? model->GetBoneId(m_Lod, name) : -1;
}

// Gives a bone's place and turn relative to the model, with x mirrored as Render does it. For bone
// -1 or without a model the outputs are reset to zero and the default rotation; for any other id
// out of range they are left as they were. All these cases return false.
bool SkinModelInstanceCal::GetBoneTransform(int bone, Vector3* position, Quaternion* rotation)
{
    if (bone == -1 || !_IsLoadedWithModel())
    {
        if (position != nullptr)
            *position = Vector3{0, 0, 0};
        if (rotation != nullptr)
            *rotation = Quaternion{};
        return false;
    }
    std::vector<CalBone*>& bones = m_Models[m_Lod]->getSkeleton()->getVectorBone();
    if (bone < 0 || std::size_t(bone) >= bones.size())
        return false;
    CalBone* calBone = bones[std::size_t(bone)];
    if (position != nullptr)
    {
        const CalVector& t = calBone->getTranslationAbsolute();
        *position = Vector3{-t.x, t.y, t.z};
    }
    if (rotation != nullptr)
    {
        const CalQuaternion& q = calBone->getRotationAbsolute();
        // Negating w alone gives the inverse rotation, since a quaternion and its negative turn
        // alike.
        Quaternion r{q.x, q.y, q.z, -q.w};
        r = QuaternionMultiply(QuaternionFromEulerDegrees(90.0f, 0.0f, 90.0f), r);
        const float x = r.x, y = r.y, z = r.z, w = r.w;
        // These are the third and second columns of the rotation matrix of r; for no rotation they
        // are (0, 0, 1) and (0, 1, 0).
        Vector3 zAxis{2 * x * z + 2 * w * y, 2 * y * z - 2 * w * x, 1 - 2 * x * x - 2 * y * y};
        Vector3 yAxis{2 * x * y - 2 * w * z, 1 - 2 * x * x - 2 * z * z, 2 * y * z + 2 * w * x};
        // Mirroring a whole set of axes gives no rotation a quaternion could hold. So only two
        // axes are mirrored, and the rotation is built again from them as forward and up.
        zAxis.x = -zAxis.x;
        yAxis.x = -yAxis.x;
        *rotation = QuaternionFromForwardUp(zAxis, yAxis);
    }
    return true;
}

// The corners come as the library gives them: x is not negated, unlike the position from
// GetBoneTransform.
bool SkinModelInstanceCal::GetBoneBoxCorners(int bone, Vector3 corners[8])
{
    if (!_IsLoadedWithModel())
        return false;
    std::vector<CalBone*>& bones = m_Models[m_Lod]->getSkeleton()->getVectorBone();
    if (bone < 0 || std::size_t(bone) >= bones.size())
        return false;
    CalBone* calBone = bones[std::size_t(bone)];
    // The box is worked out at each call, so that it belongs to the present pose.
    calBone->calculateBoundingBox();
    CalVector points[8];
    calBone->getBoundingBox().computePoints(points);
    for (int k = 0; k < 8; ++k)
        corners[k] = Vector3{points[k].x, points[k].y, points[k].z};
    return true;
}

bool SkinModelInstanceCal::GetBoneBoundingBox(int bone, Vector3& minimum, Vector3& maximum)
{
    Vector3 corners[8];
    if (!GetBoneBoxCorners(bone, corners))
        return false;
    float box[6];
    // The eight corners are passed as one run of 24 floats, which needs Vector3 to hold exactly x,
    // y and z with nothing between them.
    BoundingBoxOfPoints(8, &corners[0].x, box);
    minimum = Vector3{box[0], box[1], box[2]};
    maximum = Vector3{box[3], box[4], box[5]};
    return true;
}

// --- Drawing -------------------------------------------------------------------------------------

void SkinModelInstanceCal::_UpdateBonePalettes(bool allMeshes)
{
    // Computes palettes at once for the current level: for all meshes, or for those whose bit is
    // set in the render flags.
    if (!IsLoaded())
        return;
    _MakePendingPalettes();
    SkinModelCal* model = _Cal();
    CalModel* calModel = m_Models[m_Lod];
    // With no animation playing the skeleton stands in its rest pose: that is drawn, as the
    // processor's skinning draws it (a character no action has animated yet still shows).
    if (model == nullptr || calModel == nullptr)
        return;
    CalHardwareModel* hardware = model->GetHardwareModel(m_Lod);
    // Without a hardware model there is nothing to compute; the mask alone is set and
    // m_PaletteValid stays as it was.
    if (hardware == nullptr)
    {
        m_DrawnMeshMask = m_MeshRenderFlags;
        return;
    }
    {
        LockGuard<ICriticalSection> guard(model->GetLock());
        auto& palettes = m_Palettes[m_Lod];
        // The smaller count bounds the walk, so neither the hardware model nor the palette table
        // is read past its end.
        const int meshes = std::min<int>(hardware->getHardwareMeshCount(), int(palettes.size()));
        for (int i = 0; i < meshes; ++i)
        {
            // The flags have one bit per mesh: 5 selects meshes 0 and 2. The test against 32 must
            // come first, because a shift by 32 or more is undefined; meshes from there on are
            // computed only when all are asked for.
            if (!allMeshes && (i >= 32 || (m_MeshRenderFlags & (1 << i)) == 0))
                continue;
            Detail::ComputeBonePalette(hardware, calModel->getSkeleton(), i, kSkinPaletteBones,
                                       palettes[std::size_t(i)].data());
        }
    }
    m_PaletteValid = true;
    m_DrawnMeshMask = m_MeshRenderFlags;
}

bool SkinModelInstanceCal::_CanDeferPalettes()
{
    SkinModelCal* model = _Cal();
    // The same things _MakePendingPalettes needs; if one is missing, a deferred palette would be
    // dropped later without notice.
    return IsLoaded() && model != nullptr && m_Models[m_Lod] != nullptr && model->GetHardwareModel(m_Lod) != nullptr;
}

// Notes which palettes are wanted and leaves the work to the first reader, so an instance that is
// updated but not drawn does not pay for it.
void SkinModelInstanceCal::_DeferBonePalettes()
{
    if (!_CanDeferPalettes())
    {
        _UpdateBonePalettes(false);
        return;
    }
    // A pose still waiting for other meshes or another LOD is made now (its skeleton has not
    // moved: that would have made it first); one for the same meshes of this LOD is replaced
    // by this frame's pose, which is what would be drawn.
    if (m_PalettesPending && (m_PendingLod != m_Lod || m_PendingMeshes != m_MeshRenderFlags))
        _MakePendingPalettes();
    m_PalettesPending = true;
    m_PendingLod = m_Lod;
    m_PendingMeshes = m_MeshRenderFlags;
    // Marked valid although nothing is computed yet. That holds because GetPalette,
    // UploadBonePalette and Render call _MakePendingPalettes before they touch m_Palettes; any new
    // reader must do the same.
    m_PaletteValid = true;
    m_DrawnMeshMask = m_MeshRenderFlags;
}

void SkinModelInstanceCal::_MakePendingPalettes()
{
    if (!m_PalettesPending)
        return;
    // Cleared before the checks, so a request that cannot be met is dropped and not tried again at
    // every read.
    m_PalettesPending = false;
    SkinModelCal* model = _Cal();
    // The level and meshes are those noted with the request; the current ones may have changed
    // since.
    CalModel* calModel = m_Models[m_PendingLod];
    CalHardwareModel* hardware = model != nullptr && calModel != nullptr ? model->GetHardwareModel(m_PendingLod) : nullptr;
    if (!IsLoaded() || hardware == nullptr)
        return;
    LockGuard<ICriticalSection> guard(model->GetLock());
    auto& palettes = m_Palettes[m_PendingLod];
    const int meshes = std::min<int>(hardware->getHardwareMeshCount(), int(palettes.size()));
    for (int i = 0; i < meshes && i < 32; ++i)
    {
        if ((m_PendingMeshes & (1 << i)) == 0)
            continue;
        Detail::ComputeBonePalette(hardware, calModel->getSkeleton(), i, kSkinPaletteBones,
                                   palettes[std::size_t(i)].data());
    }
}

void SkinModelInstanceCal::UploadBonePalette()
{
    _MakePendingPalettes();
    SkinModelCal* model = _Cal();
    Renderer* renderer = Renderer::Get();
    if (!IsLoaded() || !m_PaletteValid || model == nullptr || renderer == nullptr ||
        model->GetHardwareMeshes(m_Lod).empty() || m_Palettes[m_Lod].empty())
        return;
    // Sets the palette of the first hardware mesh only, and just the entries it uses: 20 bones
    // make 960 bytes.
    renderer->SetShaderConstants(0, -3, m_Palettes[m_Lod][0].data(),
                                 uint32_t(model->GetHardwareMeshes(m_Lod)[0].boneCount) * kSkinPaletteEntryBytes);
}

void SkinModelInstanceCal::SetActive(bool active)
{
    // Joining and leaving the scene must alternate, so a call that changes nothing ends here.
    if (active == IsActive())
        return;
    EntityResourceInstance::SetActive(active);
    if (!active)
        _LeaveScene();
    else if (SkinModel* model = _Model())
        _JoinScene(model->GetSerial());
}

void SkinModelInstanceCal::UpdateWorldBounds()
{
    float box[6] = {};
    // The box is the model's own and does not follow the animation; without a model it shrinks to
    // a point at zero.
    if (SkinModel* model = _Model())
        model->GetBoundingBox(box);
    _SetCorners(box);
}

void SkinModelInstanceCal::_DrawPart(ILoadable* material, int32_t part)
{
    // The part number is passed on unread. DrawGeometry decides what it means: a hardware mesh on
    // the GPU path, a mesh and submesh combined on the processor path.
    if (auto* instance = FastCast<MaterialInstance>(material))
        instance->Render(this, part);
    else
        DrawGeometry(part);
}

void SkinModelInstanceCal::Render()
{
    if (!_IsLoadedWithModel())
        return;
    Renderer* renderer = Renderer::Get();
    SkinModelCal* model = _Cal();
    // The instance's own material takes precedence over the model's; with neither, nothing is
    // drawn.
    ILoadable* material = m_Material != nullptr ? m_Material : (model != nullptr ? model->GetMaterial() : nullptr);
    if (renderer == nullptr || model == nullptr || material == nullptr)
        return;
    // The vertices keep Cal3D's handedness, so x is mirrored first and the world matrix applied
    // after it.
    const Matrix4 mirror = ComposeTransform(Quaternion{}, Vector3{-1.0f, 1.0f, 1.0f}, Vector3{0, 0, 0});
    renderer->SetMatrix(0, Matrix4Multiply(mirror, m_worldMatrix));
    renderer->SetPrimitiveType(3);
    if (UseGpuSkinning())
    {
        _MakePendingPalettes();
        renderer->SetVertexType(9, 0, 0);
        renderer->SetVertexBuffer(model->GetVertexBuffer(m_Lod), 0);
        renderer->SetIndexBuffer(model->GetIndexBuffer(m_Lod));
        const auto& meshes = model->GetHardwareMeshes(m_Lod);
        const auto& palettes = m_Palettes[m_Lod];
        for (std::size_t i = 0; i < meshes.size() && i < palettes.size(); ++i)
        {
            if (i >= 32 || (m_DrawnMeshMask & (1 << i)) == 0)
                continue;
            // All meshes use the same constants, so each palette has to be set directly before its
            // own mesh is drawn.
            renderer->SetShaderConstants(0, -3, palettes[i].data(), uint32_t(meshes[i].boneCount) * kSkinPaletteEntryBytes);
            _DrawPart(material, int32_t(i));
        }
        return;
    }
    _RenderSoftware(model, material);
}

// Lets Cal3D skin each submesh on the processor and writes the result into the manager's shared
// buffers, one submesh after another. Where each piece landed is kept in m_SoftwareDraws, from
// which DrawGeometry draws it.
void SkinModelInstanceCal::_RenderSoftware(SkinModelCal* model, ILoadable* material)
{
    Renderer* renderer = Renderer::Get();
    SkinModelManager* manager = SkinModelManager::Get();
    renderer->SetVertexType(5, 0, 0);
    if (manager == nullptr || !manager->_BindSharedBuffers())
        return;
    CalRenderer* cal = m_Models[m_Lod]->getRenderer();
    if (!cal->beginRendering())
        return;
    const int meshCount = cal->getMeshCount();
    for (int i = 0; i < meshCount; ++i)
    {
        if (i >= 32 || (m_DrawnMeshMask & (1 << i)) == 0)
            continue;
        const int submeshCount = cal->getSubmeshCount(i);
        for (int j = 0; j < submeshCount; ++j)
        {
            // The draw records cover 8 meshes of 16 submeshes; what lies beyond is not drawn.
            if (i >= kSkinSoftwareMeshes || j >= kSkinSoftwareSubmeshes)
            {
                // Reported once per instance; otherwise the message would come again with every
                // frame drawn.
                if (!m_ReportedSoftwareLimit)
                {
                    m_ReportedSoftwareLimit = true;
                    KS_LOG(ERROR, Keystone::SkinModelInstanceCal::Render, 1,
                           "%s: software skinning draws at most %i meshes of %i submeshes", GetName().c_str(),
                           kSkinSoftwareMeshes, kSkinSoftwareSubmeshes);
                }
                continue;
            }
            if (!cal->selectMeshSubmesh(i, j))
                continue;
            SkinSubmeshDraw& record = m_SoftwareDraws[m_Lod][i][j];
            const int faces = cal->getFaceCount();
            uint32_t indexStart = 0;
            void* indices = manager->_AllocIndices(uint32_t(faces) * 3, indexStart);
            // When the shared buffer has no room, the rest of the model is left out for this
            // frame. The library's rendering still has to be closed, as on every way out after
            // beginRendering.
            if (indices == nullptr)
            {
                cal->endRendering();
                return;
            }
            cal->getFaces(static_cast<CalIndex*>(indices));
            // The draw mirrors x (see Render): each face turned round keeps its outside facing
            // out, as the hardware model's index buffer does.
            auto* corners = static_cast<CalIndex*>(indices);
            // A face (0, 1, 2) becomes (0, 2, 1).
            for (int f = 0; f < faces; ++f)
                std::swap(corners[f * 3 + 1], corners[f * 3 + 2]);
            manager->_UnmapIndices();
            record.indexCount = faces * 3;
            record.indexStart = int32_t(indexStart);
            const int vertices = cal->getVertexCount();
            uint32_t vertexStart = 0;
            void* vertexData = manager->_AllocVertices(uint32_t(vertices), vertexStart);
            if (vertexData == nullptr)
            {
                cal->endRendering();
                return;
            }
            cal->getVerticesNormalsAndTexCoords(static_cast<float*>(vertexData), 1);
            // Both buffers are unmapped before _DrawPart, which draws from them.
            manager->_UnmapVertices();
            record.vertexCount = vertices;
            record.vertexStart = int32_t(vertexStart);
            // Mesh and submesh share one number: with 16 submeshes per mesh, mesh 2 and submesh 3
            // give 35, which DrawGeometry takes apart again as 35 / 16 and 35 % 16.
            _DrawPart(material, int32_t(i * kSkinSoftwareSubmeshes + j));
        }
    }
    cal->endRendering();
}

void SkinModelInstanceCal::DrawGeometry(int32_t part)
{
    SkinModelCal* model = _Cal();
    Renderer* renderer = Renderer::Get();
    // m_PaletteValid is false after a build, an unload or a detach, which keeps a part from being
    // drawn before the instance has been posed again.
    if (!IsLoaded() || !m_PaletteValid || model == nullptr || renderer == nullptr || part < 0)
        return;
    if (UseGpuSkinning())
    {
        const auto& meshes = model->GetHardwareMeshes(m_Lod);
        if (std::size_t(part) >= meshes.size())
            return;
        const SkinHardwareMesh& mesh = meshes[std::size_t(part)];
        // Three indices per face. The mesh's indices count from its own first vertex, and
        // baseVertex moves them to its place in the buffer shared by the level.
        renderer->DrawIndexed(uint32_t(mesh.faceCount) * 3, uint32_t(mesh.startIndex), mesh.baseVertex);
        return;
    }
    const int mesh = part / kSkinSoftwareSubmeshes, submesh = part % kSkinSoftwareSubmeshes;
    // The remainder keeps submesh in range by itself, so only the mesh needs a check.
    if (mesh >= kSkinSoftwareMeshes)
        return;
    const SkinSubmeshDraw& record = m_SoftwareDraws[m_Lod][mesh][submesh];
    renderer->DrawIndexed(uint32_t(record.indexCount), uint32_t(record.indexStart), record.vertexStart);
}

} // namespace Keystone
