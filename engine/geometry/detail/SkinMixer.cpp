#include "engine/geometry/detail/SkinMixer.h"

#include <cal3d/bone.h>
#include <cal3d/coreanimation.h>
#include <cal3d/corebone.h>
#include <cal3d/coremodel.h>
#include <cal3d/coretrack.h>
#include <cal3d/model.h>
#include <cal3d/skeleton.h>

namespace Keystone::Detail
{

SkinMixer* SkinMixer::Install(CalModel* model)
{
    CalAbstractMixer* previous = model->getAbstractMixer();
    auto* mixer = new SkinMixer(model);
    model->setAbstractMixer(mixer);
    delete previous;
    return mixer;
}

bool SkinMixer::AddManualAnimation(int animation)
{
    CalCoreModel* core = m_Model->getCoreModel();
    if (animation < 0 || animation >= core->getCoreAnimationCount())
        return false;
    if (_Find(animation) == nullptr)
    {
        Layer layer;
        layer.animation = animation;
        m_Layers.push_back(layer);
    }
    return true;
}

bool SkinMixer::RemoveManualAnimation(int animation)
{
    for (auto it = m_Layers.begin(); it != m_Layers.end(); ++it)
        if (it->animation == animation)
        {
            m_Layers.erase(it);
            return true;
        }
    return false;
}

#define KS_LAYER_SETTER(name, field, type)                                                                   \
    bool SkinMixer::name(int animation, type value)                                                          \
    {                                                                                                        \
        Layer* layer = _Find(animation);                                                                     \
        if (layer == nullptr)                                                                                \
            return false;                                                                                    \
        layer->field = value;                                                                                \
        return true;                                                                                         \
    }

KS_LAYER_SETTER(SetManualAnimationOn, on, bool)
KS_LAYER_SETTER(SetManualAnimationTime, time, float)
KS_LAYER_SETTER(SetManualAnimationWeight, weight, float)
KS_LAYER_SETTER(SetManualAnimationScale, scale, float)
KS_LAYER_SETTER(SetManualAnimationCompositionFunction, composition, int)
KS_LAYER_SETTER(SetManualAnimationRampValue, ramp, float)
#undef KS_LAYER_SETTER

const SkinMixer::Layer* SkinMixer::Find(int animation) const
{
    for (const Layer& layer : m_Layers)
        if (layer.animation == animation)
            return &layer;
    return nullptr;
}

SkinMixer::Layer* SkinMixer::_Find(int animation)
{
    return const_cast<Layer*>(static_cast<const SkinMixer*>(this)->Find(animation));
}

// Composition. Layers apply in the order they were added, bone by bone: a replace layer moves
// the pose so far toward its own by its ramp value (the first layer to reach a bone sets it
// outright), an average layer joins a running weighted mean in which the pose so far counts
// with the weights gathered before it. The instance hands over weights already normalised
// (each weight / sum when the sum is below 1), so two replace layers of 0.6 then 0.4 give
// 0.6 A + 0.4 B and average layers of weights a and b give (a A + b B) / (a + b). A bone no
// layer reaches keeps the skeleton's rest pose; a layer's scale moves it from rest toward its
// keys (1 = as keyed).
void SkinMixer::updateSkeleton()
{
    CalSkeleton* skeleton = m_Model->getSkeleton();
    if (skeleton == nullptr)
        return;
    std::vector<CalBone*>& bones = skeleton->getVectorBone();
    std::vector<Pose>& poses = m_Poses;
    poses.assign(bones.size(), Pose{});
    CalCoreModel* core = m_Model->getCoreModel();
    for (const Layer& layer : m_Layers)
    {
        const float amount = layer.composition == kAverage ? layer.weight : layer.ramp;
        if (!layer.on || !(amount > 0.0f))
            continue;
        CalCoreAnimation* animation = core->getCoreAnimation(layer.animation);
        if (animation == nullptr)
            continue;
        for (CalCoreTrack* track : animation->getListCoreTrack())
        {
            const int b = track->getCoreBoneId();
            if (b < 0 || std::size_t(b) >= bones.size())
                continue;
            CalVector translation;
            CalQuaternion rotation;
            if (!track->getState(layer.time, translation, rotation))
                continue;
            if (layer.scale != 1.0f)
            {
                CalCoreBone* rest = bones[std::size_t(b)]->getCoreBone();
                CalVector from = rest->getTranslation();
                CalQuaternion fromRotation = rest->getRotation();
                from.blend(layer.scale, translation);
                fromRotation.blend(layer.scale, rotation);
                translation = from;
                rotation = fromRotation;
            }
            Pose& pose = poses[std::size_t(b)];
            if (!pose.set)
            {
                pose.translation = translation;
                pose.rotation = rotation;
                pose.weight = layer.weight;
                pose.set = true;
                continue;
            }
            float factor = layer.ramp;
            if (layer.composition == kAverage)
                factor = pose.weight + layer.weight > 0.0f ? layer.weight / (pose.weight + layer.weight) : 0.0f;
            if (factor > 1.0f)
                factor = 1.0f;
            pose.translation.blend(factor, translation);
            pose.rotation.blend(factor, rotation);
            pose.weight += layer.weight;
        }
    }
    skeleton->clearState();
    for (std::size_t b = 0; b < bones.size(); ++b)
        if (poses[b].set)
            bones[b]->blendState(1.0f, poses[b].translation, poses[b].rotation);
    skeleton->lockState();
    skeleton->calculateState();
}

} // namespace Keystone::Detail
