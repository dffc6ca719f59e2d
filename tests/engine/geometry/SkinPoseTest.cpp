// The mixer poses the skeleton in one pass of its own and the palettes read the bones
// straight from it: both are checked here against the library's own steps (track sampling,
// clear / blend / lock / calculate, the hardware model's bone accessors) on a branched
// skeleton with many keys, over times that step, repeat, jump back and leave the keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <cal3d/bone.h>
#include <cal3d/coreanimation.h>
#include <cal3d/coremodel.h>
#include <cal3d/coretrack.h>
#include <cal3d/hardwaremodel.h>
#include <cal3d/model.h>
#include <cal3d/skeleton.h>

#include "engine/geometry/detail/SkinHardware.h"
#include "engine/geometry/detail/SkinMixer.h"
#include "tests/engine/geometry/SkinTestModels.h"

using Keystone::Detail::SkinMixer;

namespace
{

// The test mesh uses this count too, so its influences fit the skeleton. In the table below, a
// parent has a lower index than its children.
constexpr int kBones = 7;
// Parents of the bones: two roots (0 and 6), bone 0 with two children, bone 2 with two.
constexpr int kParents[kBones] = {-1, 0, 0, 1, 2, 2, -1};

// Builds a unit quaternion from an axis and an angle. Degrees x pi / 360 is half the angle in
// radians, and dividing the sine by the length lets callers pass an axis of any length but zero.
// For axis (0, 0, 2) and 90 degrees, s is 0.7071 / 2, so z and w both come out as 0.7071.
CalQuaternion Turn(float ax, float ay, float az, float degrees)
{
    const float length = std::sqrt(ax * ax + ay * ay + az * az);
    const float h = degrees * 3.14159265f / 360.0f;
    const float s = std::sin(h) / length;
    return CalQuaternion(ax * s, ay * s, az * s, std::cos(h));
}

// Gives the bones differing translations and rotations, so that a swapped bone or a wrong order of
// multiplication changes the result. The bone-space values are set independently and aren't the
// inverse of the rest pose.
CalCoreSkeletonPtr MakeBranchedSkeleton()
{
    CalCoreSkeletonPtr skeleton = new CalCoreSkeleton();
    for (int b = 0; b < kBones; ++b)
    {
        auto* bone = new CalCoreBone("b" + std::to_string(b));
        bone->setParentId(kParents[b]);
        bone->setTranslation(CalVector(0.1f * float(b), 0.2f, 0.5f + 0.1f * float(b)));
        bone->setRotation(Turn(1.0f, float(b), 0.5f, 10.0f * float(b)));
        bone->setTranslationBoneSpace(CalVector(-0.1f * float(b), 0.05f, -0.4f * float(b)));
        bone->setRotationBoneSpace(Turn(0.3f, 1.0f, float(b), -7.0f * float(b)));
        bone->setCoreSkeleton(skeleton.get());
        // Bones are added in order, so the id returned equals b. The parent table relies on this.
        const int id = skeleton->addCoreBone(bone);
        skeleton->mapCoreBoneName(id, bone->getName());
    }
    // The parent id alone isn't enough: the library reaches a bone through its parent's child list
    // when it calculates the state, so this linking has to come before calculateState.
    for (int b = 0; b < kBones; ++b)
        if (kParents[b] >= 0)
            skeleton->getCoreBone(kParents[b])->addChildId(b);
    skeleton->calculateState();
    return skeleton;
}

// A track of `keys` keys at uneven times over [0, duration], turning well past half a turn
// between some keys so that the sampled blends take both signs.
CalCoreTrack* MakeBusyTrack(int bone, int keys, float duration)
{
    std::vector<std::pair<float, CalVector>> translations;
    std::vector<CalQuaternion> rotations;
    for (int k = 0; k < keys; ++k)
    {
        // A single key sits at u = 0, which avoids dividing by zero.
        const float u = keys > 1 ? float(k) / float(keys - 1) : 0.0f;
        // The curve keeps rising and ends exactly at the duration, but the keys lie closer
        // together at the start. With a duration of 2, the middle key (u = 0.5) falls at 0.8
        // instead of 1.0.
        const float time = duration * u * (0.6f + 0.4f * u);
        translations.emplace_back(time, CalVector(std::sin(3.0f * u + float(bone)), 0.3f * float(k), std::cos(u)));
        // For bone 0, key 2 turns by 140 degrees and key 3 by 210, so w goes from cos 70 to cos
        // 105 and changes sign between neighbouring keys.
        rotations.push_back(Turn(1.0f + float(bone), 0.5f, float(k % 3), 70.0f * float(k) + 13.0f * float(bone)));
    }
    return SkinTest::MakeTrack(bone, translations, rotations);
}

// One animation played on top of those listed before it. The order in the list matters, because
// later layers blend into the pose left by earlier ones.
struct Layer
{
    int animation;
    int composition;
    float weight;
    // How far the sampled pose is taken from the rest pose: 1 uses the sample as it is, 0.5 stops
    // halfway.
    float scale;
};

struct Case
{
    const char* name;
    std::vector<Layer> layers;
    std::vector<float> times; // every layer at each time in turn
};

// The pose as the library's own steps make it, on a model whose mixer is never used.
void PoseWithLibrary(CalModel& model, const std::vector<Layer>& layers, float time)
{
    // Layers are first combined per bone in a local list, and the library then receives one
    // finished pose per bone. This keeps the reference independent of the mixer under test.
    CalSkeleton* skeleton = model.getSkeleton();
    std::vector<CalBone*>& bones = skeleton->getVectorBone();
    struct Pose
    {
        CalVector translation;
        CalQuaternion rotation;
        float weight = 0.0f;
        bool set = false;
    };
    std::vector<Pose> poses(bones.size());
    for (const Layer& layer : layers)
    {
        // A weightless layer must not become a bone's first pose, since the first one is taken
        // whole. The negated comparison skips a NaN weight as well.
        if (!(layer.weight > 0.0f))
            continue;
        for (CalCoreTrack* track : model.getCoreModel()->getCoreAnimation(layer.animation)->getListCoreTrack())
        {
            const int b = track->getCoreBoneId();
            CalVector translation;
            CalQuaternion rotation;
            // A fatal assertion leaves this helper alone, not the calling test, and needs a
            // function that returns void.
            ASSERT_TRUE(track->getState(time, translation, rotation));
            // The blend starts at the bone's rest pose and moves toward the sample by the scale.
            if (layer.scale != 1.0f)
            {
                CalVector from = bones[std::size_t(b)]->getCoreBone()->getTranslation();
                CalQuaternion fromRotation = bones[std::size_t(b)]->getCoreBone()->getRotation();
                from.blend(layer.scale, translation);
                fromRotation.blend(layer.scale, rotation);
                translation = from;
                rotation = fromRotation;
            }
            Pose& pose = poses[std::size_t(b)];
            // The first layer on a bone is taken in full whatever its weight, since there is
            // nothing below it to blend with. A lone layer of weight 0.6 therefore gives its pose
            // unweakened.
            if (!pose.set)
            {
                pose = Pose{translation, rotation, layer.weight, true};
                continue;
            }
            // Averaging weighs the new layer against the sum so far: 0.7 on top of 0.3 gives 0.7 /
            // 1.0 = 0.7. Replacing uses the weight directly, so 0.4 over 0.6 moves 0.4 of the way
            // to the new pose.
            float factor = layer.composition == SkinMixer::kAverage ? layer.weight / (pose.weight + layer.weight)
                                                                     : layer.weight;
            // A factor above 1 would carry the blend past the new pose.
            factor = std::min(factor, 1.0f);
            pose.translation.blend(factor, translation);
            pose.rotation.blend(factor, rotation);
            pose.weight += layer.weight;
        }
    }
    // The order is fixed: clearing drops the previous pose, blending sets the new one, locking
    // gives bones without a pose their rest state, and calculating derives the absolute and
    // bone-space values from the parents down.
    skeleton->clearState();
    for (std::size_t b = 0; b < bones.size(); ++b)
        if (poses[b].set)
            bones[b]->blendState(1.0f, poses[b].translation, poses[b].rotation);
    skeleton->lockState();
    skeleton->calculateState();
}

void ExpectNear(const CalVector& a, const CalVector& b, const char* what, int bone)
{
    EXPECT_NEAR(a.x, b.x, 1e-5f) << what << " of bone " << bone;
    EXPECT_NEAR(a.y, b.y, 1e-5f) << what << " of bone " << bone;
    EXPECT_NEAR(a.z, b.z, 1e-5f) << what << " of bone " << bone;
}

// Compares component by component, so q and -q count as different although they describe the same
// rotation. The mixer must match the library's sign as well.
void ExpectNear(const CalQuaternion& a, const CalQuaternion& b, const char* what, int bone)
{
    EXPECT_NEAR(a.x, b.x, 1e-5f) << what << " of bone " << bone;
    EXPECT_NEAR(a.y, b.y, 1e-5f) << what << " of bone " << bone;
    EXPECT_NEAR(a.z, b.z, 1e-5f) << what << " of bone " << bone;
    EXPECT_NEAR(a.w, b.w, 1e-5f) << what << " of bone " << bone;
}

// The palette of one hardware mesh as the vertex shader should read it: per bone, the columns
// are the axes turned as the library turns a vertex into its pose, then the translation.
std::vector<float> LibraryPalette(CalHardwareModel* hardware, CalSkeleton* skeleton, int mesh)
{
    std::vector<float> palette;
    // Selects the mesh that getBoneCount and the bone-space getters below refer to, so it has to
    // come first.
    hardware->selectHardwareMesh(std::size_t(mesh));
    for (int j = 0; j < hardware->getBoneCount(); ++j)
    {
        const CalQuaternion q = hardware->getRotationBoneSpace(j, skeleton);
        const CalVector t = hardware->getTranslationBoneSpace(j, skeleton);
        // Turning the three unit axes yields the columns of the rotation matrix without relying on
        // a quaternion-to-matrix formula, whose convention could differ.
        CalVector axes[3] = {CalVector(1, 0, 0), CalVector(0, 1, 0), CalVector(0, 0, 1)};
        for (CalVector& axis : axes)
            axis *= q;
        for (int row = 0; row < 3; ++row)
        {
            // Writes row by row: one component of the three turned axes, then the same component
            // of the translation, 12 floats per bone. An unrotated bone moved by (1, 2, 3) gives 1
            // 0 0 1, 0 1 0 2, 0 0 1 3.
            for (const CalVector& axis : axes)
                palette.push_back(axis[row]);
            palette.push_back(t[row]);
        }
    }
    return palette;
}

class SkinPoseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The temporary pointer goes away at the end of this statement; the skeleton lives on
        // through the reference that the core model takes.
        core.setCoreSkeleton(MakeBranchedSkeleton().get());
        // 0: every bone, many keys; 1: some bones, few keys; 2: one key on a single bone.
        const std::vector<std::vector<std::pair<int, int>>> tracks = {
            {{0, 17}, {1, 17}, {2, 9}, {3, 17}, {4, 12}, {5, 17}, {6, 17}}, {{1, 5}, {2, 4}, {5, 3}}, {{3, 1}}};
        // The pairs are a bone and its number of keys. The animations get the ids 0, 1 and 2 in
        // this order, which the layers in the test refer to.
        for (const auto& list : tracks)
        {
            CalCoreAnimationPtr animation = new CalCoreAnimation();
            animation->setDuration(2.0f);
            for (auto [bone, keys] : list)
                animation->addCoreTrack(MakeBusyTrack(bone, keys, 2.0f));
            // Kept so that TearDown can reach the tracks.
            animations.push_back(animation);
            core.addCoreAnimation(animation.get());
        }
        SkinTest::ChainShape shape;
        shape.bones = kBones;
        shape.rows = 13;
        shape.columns = 3;
        mesh = SkinTest::MakeMesh(shape);
        core.addCoreMesh(mesh.get());
    }

    // The tracks are freed explicitly while the animations holding them still exist; the members
    // are destroyed after this.
    void TearDown() override
    {
        for (CalCoreAnimationPtr& animation : animations)
            SkinTest::FreeTracks(animation.get());
    }

    CalCoreModel core{"pose"};
    std::vector<CalCoreAnimationPtr> animations;
    CalCoreMeshPtr mesh;
};

TEST_F(SkinPoseTest, MixerPoseAndPalettesMatchTheLibrarySteps)
{
    // Small steps, a repeated time (0.05), longer strides and the exact end of the animations at
    // 2.0.
    const std::vector<float> stepping = {0.0f, 0.01f, 0.02f, 0.05f, 0.05f, 0.3f, 0.31f, 0.9f, 1.4f, 1.99f, 2.0f};
    // The cases cover a single layer, the two ways of blending, scaling, zero weight and no
    // layers. The jump case also asks for -0.5, 2.5 and 3.0, which lie outside the keys between 0
    // and 2.
    const std::vector<Case> cases = {
        {"one layer stepping", {{0, SkinMixer::kReplace, 1.0f, 1.0f}}, stepping},
        {"jumps back and out of the keys",
         {{0, SkinMixer::kReplace, 1.0f, 1.0f}},
         {1.5f, 0.2f, 1.9f, 0.0f, 2.5f, -0.5f, 0.7f, 0.7f, 0.1f, 3.0f}},
        {"replace over replace", {{0, SkinMixer::kReplace, 0.6f, 1.0f}, {1, SkinMixer::kReplace, 0.4f, 1.0f}}, stepping},
        {"averages", {{0, SkinMixer::kAverage, 0.3f, 1.0f}, {1, SkinMixer::kAverage, 0.7f, 1.0f}}, stepping},
        {"scaled layer and a single key",
         {{1, SkinMixer::kReplace, 1.0f, 0.5f}, {2, SkinMixer::kAverage, 0.5f, 1.0f}},
         {0.0f, 0.4f, 1.2f, 0.2f}},
        {"weightless layer under another",
         {{0, SkinMixer::kReplace, 0.0f, 1.0f}, {1, SkinMixer::kReplace, 1.0f, 1.0f}},
         {0.3f, 0.6f}},
        {"no layer: rest pose", {}, {0.0f, 1.0f}},
    };
    // Declared outside the block so that it outlives the build data, which is used during
    // construction alone.
    std::unique_ptr<CalHardwareModel> hardware;
    {
        Keystone::Detail::SkinHardwareBuild build;
        // Few bones per hardware mesh, so that the palettes index a split model.
        hardware.reset(Keystone::Detail::BuildHardwareModel(&core, 4, build));
    }
    ASSERT_NE(hardware, nullptr);
    // Seven bones with at most four per mesh must split. Without a split, a palette that ignored
    // the mesh's own bone list could still pass.
    ASSERT_GT(hardware->getHardwareMeshCount(), 1);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Both models share the core but have skeletons of their own, so neither pose can leak
        // into the other. They are new for each case yet kept across its times, so state the mixer
        // carries from one time to the next is put to the test.
        CalModel subject(&core);
        CalModel reference(&core);
        SkinMixer* mixer = SkinMixer::Install(&subject);
        // The layers are added in the order in which the reference blends them.
        for (const Layer& layer : c.layers)
        {
            ASSERT_TRUE(mixer->AddManualAnimation(layer.animation));
            mixer->SetManualAnimationOn(layer.animation, true);
            mixer->SetManualAnimationScale(layer.animation, layer.scale);
            mixer->SetManualAnimationCompositionFunction(layer.animation, layer.composition);
        }
        for (float time : c.times)
        {
            SCOPED_TRACE(time);
            for (const Layer& layer : c.layers)
            {
                mixer->SetManualAnimationTime(layer.animation, time);
                mixer->SetManualAnimationWeight(layer.animation, layer.weight);
                mixer->SetManualAnimationRampValue(layer.animation, layer.weight);
            }
            // A step of zero: the times were set by hand above, and an advance here would move the
            // subject away from the time the reference uses.
            subject.update(0.0f);
            PoseWithLibrary(reference, c.layers, time);
            for (int b = 0; b < kBones; ++b)
            {
                CalBone* mine = subject.getSkeleton()->getBone(b);
                CalBone* theirs = reference.getSkeleton()->getBone(b);
                ExpectNear(mine->getTranslation(), theirs->getTranslation(), "translation", b);
                ExpectNear(mine->getRotation(), theirs->getRotation(), "rotation", b);
                ExpectNear(mine->getTranslationAbsolute(), theirs->getTranslationAbsolute(), "absolute translation", b);
                ExpectNear(mine->getRotationAbsolute(), theirs->getRotationAbsolute(), "absolute rotation", b);
                ExpectNear(mine->getTranslationBoneSpace(), theirs->getTranslationBoneSpace(), "bone-space translation", b);
                ExpectNear(mine->getRotationBoneSpace(), theirs->getRotationBoneSpace(), "bone-space rotation", b);
                // The matrix has named fields rather than an array, so the nine entries are laid
                // out in the same order on both sides to be compared in a loop.
                const CalMatrix& m = mine->getTransformMatrix();
                const CalMatrix& r = theirs->getTransformMatrix();
                const float a[9] = {m.dxdx, m.dxdy, m.dxdz, m.dydx, m.dydy, m.dydz, m.dzdx, m.dzdy, m.dzdz};
                const float e[9] = {r.dxdx, r.dxdy, r.dxdz, r.dydx, r.dydy, r.dydz, r.dzdx, r.dzdy, r.dzdz};
                for (int k = 0; k < 9; ++k)
                    EXPECT_NEAR(a[k], e[k], 1e-5f) << "transform of bone " << b;
            }
            for (int i = 0; i < hardware->getHardwareMeshCount(); ++i)
            {
                const std::vector<float> expected = LibraryPalette(hardware.get(), reference.getSkeleton(), i);
                // Leaves room for one bone more than expected, filled with -9, so that a write
                // past the end shows up instead of damaging memory.
                std::vector<float> palette(expected.size() + 12, -9.0f);
                const int written = Keystone::Detail::ComputeBonePalette(hardware.get(), subject.getSkeleton(), i, 4,
                                                                         palette.data());
                // The return value counts bones, and one bone takes 12 floats. The assertion stops
                // the test on a mismatch, before the comparison reads values that weren't written.
                ASSERT_EQ(std::size_t(written) * 12, expected.size()) << "mesh " << i;
                for (std::size_t k = 0; k < expected.size(); ++k)
                    EXPECT_NEAR(palette[k], expected[k], 1e-5f) << "mesh " << i << " float " << k;
                EXPECT_EQ(palette[expected.size()], -9.0f) << "mesh " << i << ": written past its bones";
            }
        }
    }
}

} // namespace
