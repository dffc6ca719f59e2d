// The animation mixer of a skinned model instance: manual layers only. The instance sets each
// layer's time and weight itself every frame; the mixer poses the skeleton from them when the
// model updates. Installed in place of the model's own mixer, which owns it from then on.
#pragma once

#include <vector>

#include <cal3d/mixer.h>
#include <cal3d/quaternion.h>
#include <cal3d/vector.h>

class CalModel;

namespace Keystone::Detail
{

class SkinMixer : public CalAbstractMixer
{
public:
    static constexpr int kReplace = 1;
    static constexpr int kAverage = 2;

    struct Layer
    {
        int animation = -1;
        bool on = false;
        float time = 0.0f;
        float weight = 0.0f;
        float scale = 1.0f;
        int composition = kReplace;
        float ramp = 1.0f;
    };

    explicit SkinMixer(CalModel* model) : m_Model(model) {}

    // Puts a new mixer in place of the model's (the model does not free the one it replaces,
    // so this does) and returns it; the model owns it.
    static SkinMixer* Install(CalModel* model);

    // Each returns false for an animation the core model does not have (add) or that is not in
    // the mixer (the others). Adding one that is there already keeps its layer and place.
    bool AddManualAnimation(int animation);
    bool RemoveManualAnimation(int animation);
    bool SetManualAnimationOn(int animation, bool on);
    bool SetManualAnimationTime(int animation, float seconds);
    bool SetManualAnimationWeight(int animation, float weight);
    bool SetManualAnimationScale(int animation, float scale);
    bool SetManualAnimationCompositionFunction(int animation, int function);
    bool SetManualAnimationRampValue(int animation, float ramp);

    const Layer* Find(int animation) const;
    const std::vector<Layer>& GetLayers() const { return m_Layers; }

    // Times are the caller's: nothing advances here.
    void updateAnimation(float deltaTime) override {}
    void updateSkeleton() override;

private:
    Layer* _Find(int animation);

    // One bone's blended pose while the skeleton is updated.
    struct Pose
    {
        CalVector translation;
        CalQuaternion rotation;
        float weight = 0.0f;
        bool set = false;
    };

    CalModel* m_Model;
    std::vector<Layer> m_Layers; // in the order they were added
    std::vector<Pose> m_Poses;   // kept between updates, so that a frame allocates none
};

} // namespace Keystone::Detail
