/*
 * Drives skinned instances through hand-fed time steps and compares what comes out at each level:
 * the instance's channels, the mixer layers derived from them, bone transforms, skinned vertices
 * and ring buffer positions. A typical test loads a model from a description, attaches it, starts
 * animations, then calls _UpdateAnimation with chosen steps, as no clock runs here. Expected poses
 * are computed from the core skeleton or by plain arithmetic. The fixture remembers a single
 * attached entity for its teardown, so a test calls Attached once. Further tests cover the LOD
 * switch, ray hits, script calls and the low memory profile.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include <cal3d/bone.h>
#include <cal3d/corebone.h>
#include <cal3d/coremodel.h>
#include <cal3d/model.h>
#include <cal3d/renderer.h>
#include <cal3d/skeleton.h>

#include "engine/geometry/detail/SkinMixer.h"
#include "engine/kernel/Application.h"
#include "engine/render/RenderBuffer.h"
#include "tests/engine/geometry/SkinFixture.h"

using namespace Keystone;
using SkinTest::SkinFixture;
using Detail::SkinMixer;

namespace
{

// Animation ids of the chain model, used both as channel ids and as mixer layer ids. They must
// agree with the ids the loaded description yields; the script test checks "bend" against kBend by
// name.
constexpr int kLift = 0;
constexpr int kBend = 1;

// Looks in the mixer of the LOD now shown, as each LOD has its own. A missing layer answers -1,
// which none of the weights expected here equals, so a lost layer fails the comparison instead of
// passing as weight 0.
float MixerWeight(SkinModelInstanceCal* instance, int animation)
{
    const SkinMixer::Layer* layer = instance->GetMixer(instance->GetLod())->Find(animation);
    return layer != nullptr ? layer->weight : -1.0f;
}

// Where the chain's bone 1 stands, in model space, when it sits `height` above the root.
CalVector ChainTip(SkinModelCal* model, float height)
{
    // The root's absolute rotation has to be applied before its translation; the other way round
    // the offset of the root would be rotated too. The result is in Cal3D's axes, so a caller
    // comparing it with GetBoneTransform must negate x.
    CalCoreBone* root = model->GetCoreModel(0)->getCoreSkeleton()->getCoreBone(0);
    CalVector v(0, 0, height);
    v *= root->getRotationAbsolute();
    v += root->getTranslationAbsolute();
    return v;
}

} // namespace

// The channels keep the weights they were given, while the mixer gets each one divided by their
// sum: 0.3 / 0.5 = 0.6 and 0.2 / 0.5 = 0.4. With a fade time of 0 the full weights count from the
// first update.
TEST_F(SkinFixture, TwoBlendChannelsAreNormalisedForTheMixer)
{
    SkinModelInstanceCal* instance = Attached(Load("chain/chain.txt"));
    ASSERT_NE(instance, nullptr);
    instance->BlendAnim(kLift, 0.3f, 0.0f, 1, 0.0f);
    instance->BlendAnim(kBend, 0.2f, 0.0f, 1, 0.0f);
    instance->_UpdateAnimation(0.1f);
    ASSERT_EQ(instance->GetChannels().size(), 2u);
    EXPECT_FLOAT_EQ(instance->GetChannels()[0].weight, 0.3f);
    EXPECT_NEAR(MixerWeight(instance, kLift), 0.6f, 1e-6f);
    EXPECT_NEAR(MixerWeight(instance, kBend), 0.4f, 1e-6f);
    EXPECT_EQ(instance->GetMixer(0)->Find(kLift)->composition, SkinMixer::kAverage);
}

// A lone channel is normalised against itself, so the mixer sees weight 1 during the whole fade
// and the pose is not mixed with the rest pose. The fade shows in the channel's own weight.
TEST_F(SkinFixture, OneChannelFadingInGivesTheMixerFullWeight)
{
    SkinModelInstanceCal* instance = Attached(Load("chain/chain.txt"));
    ASSERT_NE(instance, nullptr);
    instance->PlayAnim(kBend, 1.0f, 1, 0.0f);
    // The first update starts the channel and adds nothing to its fade: the weight is still 0
    // after this 0.1 step. The next step of 0.25 in a fade of one second then gives exactly 0.25,
    // not 0.35.
    instance->_UpdateAnimation(0.1f);
    EXPECT_EQ(instance->GetChannels()[0].state, AnimationChannel::kFadingIn);
    EXPECT_FLOAT_EQ(instance->GetChannels()[0].weight, 0.0f);
    EXPECT_FLOAT_EQ(MixerWeight(instance, kBend), 1.0f);
    instance->_UpdateAnimation(0.25f);
    EXPECT_FLOAT_EQ(instance->GetChannels()[0].weight, 0.25f);
    EXPECT_FLOAT_EQ(MixerWeight(instance, kBend), 1.0f);
    EXPECT_FLOAT_EQ(instance->GetMixer(0)->Find(kBend)->ramp, 1.0f);
    EXPECT_EQ(instance->GetMixer(0)->Find(kBend)->composition, SkinMixer::kReplace);
}

// A faded-out channel is dropped if another one remains, but the last one is kept so that the
// instance still has a pose to show.
TEST_F(SkinFixture, FadeOutFinishesAndTheLastChannelStays)
{
    SkinModelInstanceCal* instance = Attached(Load("chain/chain.txt"));
    ASSERT_NE(instance, nullptr);
    instance->PlayAnim(kLift, 0.0f, 1, 0.0f);
    instance->PlayAnim(kBend, 0.0f, 1, 0.0f);
    instance->_UpdateAnimation(0.1f);
    // Of the fade of 0.5 s, the first step uses 0.25 and leaves half the weight. The second brings
    // the total to 0.55, past the end, which finishes the channel.
    instance->StopAnim(kLift, 0.5f, 0.0f);
    instance->_UpdateAnimation(0.25f);
    EXPECT_EQ(instance->GetChannels()[0].state, AnimationChannel::kFadingOut);
    EXPECT_NEAR(instance->GetChannels()[0].weight, 0.5f, 1e-5f);
    instance->_UpdateAnimation(0.3f);
    // Finished with another channel left: removed, and gone from the mixer.
    ASSERT_EQ(instance->GetChannels().size(), 1u);
    EXPECT_EQ(instance->GetChannels()[0].animation, kBend);
    EXPECT_EQ(instance->GetMixer(0)->Find(kLift), nullptr);

    // The last channel, faded out, stays at weight 0 in state 4 and keeps its pose.
    instance->StopAnim(kBend, 0.2f, 0.0f);
    // Four steps of 0.1 run to 0.4 s, twice the fade time, so the test also shows that updates
    // after the end do not remove the channel.
    for (int i = 0; i < 4; ++i)
        instance->_UpdateAnimation(0.1f);
    ASSERT_EQ(instance->GetChannels().size(), 1u);
    EXPECT_EQ(instance->GetChannels()[0].state, AnimationChannel::kFinished);
    EXPECT_FLOAT_EQ(instance->GetChannels()[0].weight, 0.0f);
    // The channel's weight is 0, yet its layer stays at full weight in the mixer; passing the 0 on
    // would lose the held pose.
    ASSERT_NE(instance->GetMixer(0)->Find(kBend), nullptr);
    EXPECT_FLOAT_EQ(MixerWeight(instance, kBend), 1.0f);
}

// An end callback belongs to an animation that plays to its end. A stop without fade is not such
// an end and must stay silent.
TEST_F(SkinFixture, EndCallbacksRunOnceAndStopsWithoutFadeRunNone)
{
    Write("chain/ends.txt", SkinTest::ChainDescription() + "onEnd=lift:lift_ended()\nonEnd=bend:bend_ended()\n"
                                                           "onTime=lift:0.5:half()\n");
    SkinModelInstanceCal* instance = Attached(Load("chain/ends.txt"));
    ASSERT_NE(instance, nullptr);
    // Loop 0 plays a single pass. The 30 steps add up to 3 s, well past the half-second mark and
    // the end, so a callback that fired again on a finished channel would push a count above 1.
    instance->PlayAnim(kLift, 0.0f, 0, 0.0f);
    for (int i = 0; i < 30; ++i)
        instance->_UpdateAnimation(0.1f);
    EXPECT_EQ(std::count(scripts->runs.begin(), scripts->runs.end(), "lift_ended()"), 1);
    EXPECT_EQ(std::count(scripts->runs.begin(), scripts->runs.end(), "half()"), 1);
    ASSERT_EQ(instance->GetChannels().size(), 1u);
    EXPECT_EQ(instance->GetChannels()[0].state, AnimationChannel::kFinished);

    instance->PlayAnim(kBend, 0.0f, 1, 0.0f);
    instance->_UpdateAnimation(0.1f);
    // With neither fade nor delay the channel is cut off early in its loop; the updates that
    // follow would bring out a late bend_ended() if one had been left pending.
    instance->StopAnim(kBend, 0.0f, 0.0f);
    for (int i = 0; i < 5; ++i)
        instance->_UpdateAnimation(0.1f);
    EXPECT_EQ(std::count(scripts->runs.begin(), scripts->runs.end(), "bend_ended()"), 0);
}

// Covers three ways a channel's time departs from the plain sum of steps: the restart of a loop, a
// pending stop delay, and a time factor of 0.
TEST_F(SkinFixture, LoopRestartsAtZeroAndDelayFreezesTheChannel)
{
    SkinModelInstanceCal* instance = Attached(Load("chain/chain.txt"));
    ASSERT_NE(instance, nullptr);
    instance->PlayAnim(kBend, 0.0f, 1, 0.0f);
    instance->_UpdateAnimation(0.0f);
    instance->_UpdateAnimation(0.98f);
    // 0.98 + 0.05 = 1.03 passes the end of the animation. The loop restarts at exactly 0 and the
    // remainder of 0.03 is dropped, so loops drift slightly with the step size.
    instance->_UpdateAnimation(0.05f);
    EXPECT_FLOAT_EQ(instance->GetAnimTime(kBend), 0.0f);

    instance->PlayAnim(kLift, 0.0f, 1, 0.0f);
    instance->_UpdateAnimation(0.2f);
    // The third argument is a delay of 0.3 s before the fade of 0.5 s. The first step of 0.2 falls
    // inside the delay and leaves the time unchanged; the second reaches 0.4, so the channel moves
    // again while it fades.
    instance->StopAnim(kLift, 0.5f, 0.3f);
    const float time = instance->GetAnimTime(kLift);
    instance->_UpdateAnimation(0.2f);
    EXPECT_FLOAT_EQ(instance->GetAnimTime(kLift), time);
    instance->_UpdateAnimation(0.2f);
    EXPECT_GT(instance->GetAnimTime(kLift), time);

    // Time factor 0 freezes every channel; a per-animation factor 0 freezes one.
    instance->SetTimeFactor(0.0f);
    const float bendTime = instance->GetAnimTime(kBend);
    instance->_UpdateAnimation(0.2f);
    EXPECT_FLOAT_EQ(instance->GetAnimTime(kBend), bendTime);
}

// An id that the loaded model does not have adds no channel and logs an error. The match includes
// the function name and the number in the message, so a change to that prefix breaks the test.
TEST_F(SkinFixture, UnknownAnimationIsRefusedOnceLoaded)
{
    SkinModelInstanceCal* instance = Attached(Load("chain/chain.txt"));
    ASSERT_NE(instance, nullptr);
    instance->PlayAnim(7, 0.0f, 0, 0.0f);
    EXPECT_TRUE(instance->GetChannels().empty());
    EXPECT_TRUE(log.Contains("Keystone::SkinModelInstanceCal::_RunAnimation(699)->ERROR: Animation not found: 7"));
    // BlendAnim with weight 0 on a playing animation fades it out.
    instance->PlayAnim(kBend, 0.0f, 1, 0.0f);
    instance->_UpdateAnimation(0.1f);
    instance->BlendAnim(kBend, 0.0f, 0.4f, 1, 0.0f);
    EXPECT_EQ(instance->GetChannels()[0].state, AnimationChannel::kFadingOut);
}

// "lift" raises bone 1 by one unit per second from its rest height of 1, so its height is 1 + t:
// 1.5 at half a second and 1.75 at three quarters.
TEST_F(SkinFixture, BonePositionsFollowTheAnimationInTime)
{
    SkinModelCal* model = Load("chain/chain.txt");
    SkinModelInstanceCal* instance = Attached(model);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->GetBoneId("bone1"), 1);
    instance->PlayAnim(kLift, 0.0f, 0, 0.0f);
    // The zero step starts the channel at time 0, so the two quarter steps count in full and give
    // 0.5.
    for (float step : {0.0f, 0.25f, 0.25f})
        instance->_UpdateAnimation(step);
    EXPECT_FLOAT_EQ(instance->GetAnimTime(kLift), 0.5f);
    Vector3 position;
    Quaternion rotation;
    ASSERT_TRUE(instance->GetBoneTransform(1, &position, &rotation));
    const CalVector expected = ChainTip(model, 1.5f);
    // The engine's x axis runs opposite to Cal3D's, so the instance answers the x of the core
    // skeleton with its sign changed; y and z carry over as they are.
    EXPECT_NEAR(position.x, -expected.x, 1e-4f);
    EXPECT_NEAR(position.y, expected.y, 1e-4f);
    EXPECT_NEAR(position.z, expected.z, 1e-4f);
    instance->_UpdateAnimation(0.25f);
    ASSERT_TRUE(instance->GetBoneTransform(1, &position, nullptr));
    EXPECT_NEAR(position.y, ChainTip(model, 1.75f).y, 1e-4f);
    EXPECT_NEAR(position.z, ChainTip(model, 1.75f).z, 1e-4f);

    // Queries past the bones are refused.
    Vector3 corners[8];
    EXPECT_FALSE(instance->GetBoneTransform(2, &position, nullptr));
    EXPECT_FALSE(instance->GetBoneBoxCorners(2, corners));
    EXPECT_TRUE(instance->GetBoneBoxCorners(1, corners));
    Vector3 low, high;
    EXPECT_TRUE(instance->GetBoneBoundingBox(0, low, high));
}

// Works on a bare CalModel and its mixer, without an instance, so no channel normalises the
// weights first and the composition rules can be tested on raw values.
TEST_F(SkinFixture, ReplaceOverridesInOrderWhileAverageBlendsByWeight)
{
    SkinModelCal* model = Load("chain/chain.txt");
    ASSERT_TRUE(model->HasLod(0));
    CalModel calModel(model->GetCoreModel(0));
    SkinMixer* mixer = SkinMixer::Install(&calModel);
    // At t = 1 "lift" puts bone 1 two units above the root, "bend" one unit.
    auto layer = [&](int animation, int composition, float weight)
    {
        // The layer must be added before its settings, as setters refuse an animation that has no
        // layer; the last check of this test shows it. The ramp gets the same value as the weight,
        // so a replace layer covers earlier ones by that share.
        mixer->AddManualAnimation(animation);
        mixer->SetManualAnimationOn(animation, true);
        mixer->SetManualAnimationTime(animation, 1.0f);
        mixer->SetManualAnimationWeight(animation, weight);
        mixer->SetManualAnimationCompositionFunction(animation, composition);
        mixer->SetManualAnimationRampValue(animation, weight);
    };
    auto height = [&]
    {
        // A step of 0 applies the manual layers without moving any time. The translation read is
        // relative to the parent bone, so the root's own rotation and position play no part in the
        // height.
        calModel.update(0.0f);
        const CalVector t = calModel.getSkeleton()->getBone(1)->getTranslation();
        return t.z;
    };
    struct Case
    {
        int composition;
        float liftWeight, bendWeight, expected;
    };
    // With lift at height 2 and bend at 1: a full replace leaves the later layer, 1; equal
    // averages give 1.5; replace at 0.6 and 0.4 gives 2 * 0.6 + 1 * 0.4 = 1.6; average at 1 and 3
    // gives (2 + 3) / 4 = 1.25; a lift of weight 0 drops out and leaves 1.
    for (const Case& c : {Case{SkinMixer::kReplace, 1.0f, 1.0f, 1.0f}, Case{SkinMixer::kAverage, 1.0f, 1.0f, 1.5f},
                          Case{SkinMixer::kReplace, 0.6f, 0.4f, 1.6f}, Case{SkinMixer::kAverage, 1.0f, 3.0f, 1.25f},
                          Case{SkinMixer::kAverage, 0.0f, 1.0f, 1.0f}})
    {
        // Both layers are taken out so that each case adds them anew, lift before bend. The
        // replace cases depend on that order, and no setting of the previous case carries over.
        mixer->RemoveManualAnimation(kLift);
        mixer->RemoveManualAnimation(kBend);
        layer(kLift, c.composition, c.liftWeight);
        layer(kBend, c.composition, c.bendWeight);
        EXPECT_NEAR(height(), c.expected, 1e-4f) << c.composition << " " << c.liftWeight << " " << c.bendWeight;
    }
    // Without layers the bone is back at rest; an unknown animation is refused.
    mixer->RemoveManualAnimation(kLift);
    mixer->RemoveManualAnimation(kBend);
    EXPECT_NEAR(height(), 1.0f, 1e-5f);
    EXPECT_FALSE(mixer->AddManualAnimation(9));
    EXPECT_FALSE(mixer->SetManualAnimationTime(kLift, 0.5f));
}

// Tracks of a retargeted animation are matched to the model by bone name, not by index. Here
// "bone1" is bone 2 in the animation's skeleton and bone 1 in the model, and "extra" has no
// partner at all.
TEST_F(SkinFixture, RetargetedAnimationMovesTheBoneOfTheSameName)
{
    // An animation skeleton whose bones stand in another order, with one the model lacks.
    CalCoreSkeletonPtr other = new CalCoreSkeleton();
    const char* names[] = {"extra", "root", "bone1"};
    const int parents[] = {-1, -1, 1};
    for (int b = 0; b < 3; ++b)
    {
        auto* bone = new CalCoreBone(names[b]);
        bone->setParentId(parents[b]);
        bone->setTranslation(CalVector(0, 0, b == 2 ? 1.0f : 0.0f));
        bone->setRotation(CalQuaternion(0, 0, 0, 1));
        // The bone space translation undoes the bone's absolute position. With identity rotations
        // that is its negation: bone1 stands at z = 1, hence -1.
        bone->setTranslationBoneSpace(CalVector(0, 0, b == 2 ? -1.0f : 0.0f));
        bone->setRotationBoneSpace(CalQuaternion(0, 0, 0, 1));
        if (b == 1)
            bone->addChildId(2);
        bone->setCoreSkeleton(other.get());
        other->mapCoreBoneName(other->addCoreBone(bone), names[b]);
    }
    // Derives the absolute transforms from the root bones down through the child lists, so it has
    // to wait until all three bones and the child link of "root" are in place.
    other->calculateState();
    const std::filesystem::path base = folder.Path() / "base" / "chain";
    CalSaver::saveCoreSkeleton((base / "other.csf").string(), other.get());
    CalCoreAnimationPtr walk = new CalCoreAnimation();
    walk->setDuration(1.0f);
    const CalQuaternion still(0, 0, 0, 1);
    walk->addCoreTrack(SkinTest::MakeTrack(2, {{0.0f, CalVector(0, 0, 1)}, {1.0f, CalVector(0, 0, 3)}}, {still, still}));
    // The x of 5 is a tell-tale: if track 0 were applied by index it would land on the model's
    // root, and the check of root.x at the end would see it.
    walk->addCoreTrack(SkinTest::MakeTrack(0, {{0.0f, CalVector(5, 0, 0)}, {1.0f, CalVector(5, 0, 0)}}, {still, still}));
    CalSaver::saveCoreAnimation((base / "walk.caf").string(), walk.get());
    SkinTest::FreeTracks(walk.get());

    // The same file is listed twice, once through the other skeleton as "walk" and once directly
    // as "plain", so that a single model shows both the accepted and the refused reading.
    Write("chain/retarget.txt", "skeleton=skeleton.csf\nmesh=mesh.cmf\nanim_skeleton=other.csf\n"
                                "animation_ret=walk.caf:walk\nanimation=walk.caf:plain\n");
    SkinModelCal* model = Load("chain/retarget.txt");
    ASSERT_TRUE(model->HasLod(0));
    // Read against the model's own two bones, the plain copy names bone 2: refused.
    EXPECT_EQ(model->GetAnimationCount(0), 1);
    EXPECT_TRUE(log.Contains("Error loading Cal Animation: chain/walk.caf (track bone out of range)"));
    SkinModelInstanceCal* instance = Attached(model);
    ASSERT_NE(instance, nullptr);
    // Looks the id up by name, so the test does not depend on how the refused entry affects
    // numbering. At 0.5 s the track is halfway from 1 to 3, so the tip is expected at height 2.
    instance->PlayAnim(model->GetAnimationId(0, "walk"), 0.0f, 0, 0.0f);
    instance->_UpdateAnimation(0.0f);
    instance->_UpdateAnimation(0.5f);
    Vector3 tip, root;
    ASSERT_TRUE(instance->GetBoneTransform(1, &tip, nullptr));
    ASSERT_TRUE(instance->GetBoneTransform(0, &root, nullptr));
    EXPECT_NEAR(tip.z, ChainTip(model, 2.0f).z, 1e-4f);
    EXPECT_NEAR(tip.y, ChainTip(model, 2.0f).y, 1e-4f);
    // The "extra" track had no bone of that name: the root did not move.
    EXPECT_NEAR(root.x, 0.0f, 1e-5f);
}

// Channels belong to the instance and mixers to the LODs, so after a switch the new LOD's mixer
// must hold the same layers at the same times or the animation would jump.
TEST_F(SkinFixture, LodSwitchKeepsChannelsAndTimes)
{
    SkinTest::ChainShape fine;
    fine.rows = 6;
    WriteChainModel("fine", fine);
    SkinModelInstanceCal* instance = Attached(Load("chain/chain.txt", {"fine/fine.txt"}));
    ASSERT_NE(instance, nullptr);
    ASSERT_NE(instance->GetCalModel(1), nullptr);
    instance->PlayAnim(kLift, 0.0f, 1, 0.0f);
    instance->BlendAnim(kBend, 0.5f, 0.0f, 1, 0.0f);
    instance->_UpdateAnimation(0.0f);
    instance->_UpdateAnimation(0.3f);
    // A LOD past the range is clamped to 3 rather than refused. The manager holds the wanted
    // level; the instance takes it over in its Update.
    manager->Set("Lod", SValue::FromInt(7));
    EXPECT_EQ(manager->GetLod(), 3);
    manager->Set("Lod", SValue::FromInt(1));
    instance->Update();
    EXPECT_EQ(instance->GetLod(), 1);
    ASSERT_EQ(instance->GetChannels().size(), 2u);
    EXPECT_FLOAT_EQ(instance->GetAnimTime(kLift), 0.3f);
    const SkinMixer::Layer* layer = instance->GetMixer(1)->Find(kLift);
    ASSERT_NE(layer, nullptr);
    EXPECT_FLOAT_EQ(layer->time, 0.3f);
    EXPECT_NE(instance->GetMixer(1)->Find(kBend), nullptr);
    // A LOD the model lacks keeps the one shown.
    instance->_SetLod(3);
    EXPECT_EQ(instance->GetLod(), 1);
}

// Skins the same pose twice, once with Cal3D's own renderer and once by applying the bone palettes
// by hand, and expects the same positions. Two animations at uneven weights make the pose a real
// blend.
TEST_F(SkinFixture, GpuPalettesAndCpuSkinningAgree)
{
    SkinTest::ChainShape shape;
    shape.bones = 4;
    shape.rows = 7;
    shape.columns = 3;
    WriteChainModel("four", shape);
    SkinModelCal* model = Load("four/four.txt");
    SkinModelInstanceCal* instance = Attached(model);
    ASSERT_NE(instance, nullptr);
    instance->PlayAnim(kBend, 0.0f, 1, 0.0f);
    instance->BlendAnim(kLift, 0.5f, 0.0f, 1, 0.0f);
    instance->_UpdateAnimation(0.0f);
    instance->_UpdateAnimation(0.7f);
    // The palettes must be brought up to the pose of the last step before they are read below;
    // otherwise the two sides would compare different moments.
    instance->_UpdateBonePalettes(true);

    // CPU: the library skins every vertex.
    CalRenderer* cpu = instance->GetCalModel(0)->getRenderer();
    // Cal3D answers vertex queries for the selected submesh, so the selection must come between
    // beginRendering and getVertices. The buffer needs three floats per vertex.
    ASSERT_TRUE(cpu->beginRendering());
    ASSERT_TRUE(cpu->selectMeshSubmesh(0, 0));
    std::vector<float> skinned(std::size_t(cpu->getVertexCount()) * 3);
    cpu->getVertices(skinned.data());
    cpu->endRendering();
    std::vector<std::array<float, 3>> expected;
    for (std::size_t v = 0; v < skinned.size(); v += 3)
        expected.push_back({skinned[v], skinned[v + 1], skinned[v + 2]});

    // GPU: the palettes applied to the static buffer as the vertex shader does.
    const RenderBuffer* vb = model->GetVertexBuffer(0);
    ASSERT_NE(vb->GetData(), nullptr);
    const auto* vertices = reinterpret_cast<const float*>(vb->GetData());
    std::vector<std::array<float, 3>> got;
    for (const SkinHardwareMesh& mesh : model->GetHardwareMeshes(0))
    {
        // The palette index is the mesh's position in the list, found from its address. The loop
        // variable therefore has to stay a reference; the address of a copy would give a
        // meaningless index.
        const float* palette = instance->GetPalette(int(&mesh - model->GetHardwareMeshes(0).data()));
        ASSERT_NE(palette, nullptr);
        for (int v = mesh.baseVertex; v < mesh.baseVertex + mesh.vertexCount; ++v)
        {
            // A vertex is 20 floats: position at 0 to 2, four palette indices at 12 to 15 and
            // their weights at 16 to 19. The indices count within this mesh's palette, not within
            // the skeleton. A change of the vertex layout must be repeated here.
            const float* in = vertices + std::size_t(v) * 20;
            std::array<float, 3> out{0, 0, 0};
            for (int k = 0; k < 4; ++k)
            {
                const float weight = in[16 + k];
                // A palette entry is 12 floats, three rows of four, with the translation in the
                // last column. Index 2 thus starts at float 24.
                const float* e = palette + int(in[12 + k]) * 12;
                for (int r = 0; r < 3; ++r)
                    out[r] += weight * (e[r * 4] * in[0] + e[r * 4 + 1] * in[1] + e[r * 4 + 2] * in[2] + e[r * 4 + 3]);
            }
            got.push_back(out);
        }
    }
    // Equal counts show that the hardware meshes together hold as many vertices as the submesh.
    // Both lists are then sorted, since splitting into hardware meshes may reorder vertices and
    // only the set of positions has to agree.
    ASSERT_EQ(got.size(), expected.size());
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    for (std::size_t i = 0; i < got.size(); ++i)
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR(got[i][a], expected[i][a], 1e-4f) << i << " " << a;
}

// Software skinning writes each drawn submesh into the shared vertex ring and keeps a draw record
// for it. The test checks both the limit on the records and the offsets in the ring.
TEST_F(SkinFixture, SoftwareDrawsThroughTheRingsAndBoundsItsRecords)
{
    // Nine meshes: the ninth is past the draw records and is skipped with one line.
    std::string text = "skeleton=skeleton.csf\n";
    for (int i = 0; i < 9; ++i)
        text += "mesh=mesh.cmf\n";
    Write("chain/nine.txt", text + "animation=lift.caf:lift\n");
    SkinModelCal* model = Load("chain/nine.txt");
    GiveMaterial(model);
    SkinModelInstanceCal* instance = Attached(model);
    ASSERT_NE(instance, nullptr);
    instance->PlayAnim(kLift, 0.0f, 1, 0.0f);
    instance->_UpdateAnimation(0.1f);
    EXPECT_TRUE(instance->IsPaletteValid());
    // Two frames show that the message is logged once, not once per frame, and that the second
    // frame continues in the ring behind the first instead of overwriting it.
    for (int frame = 0; frame < 2; ++frame)
        instance->Render();
    EXPECT_EQ(log.Count("software skinning draws at most 8 meshes of 16 submeshes"), 1);
    const SkinSubmeshDraw& first = instance->GetSoftwareDraw(0, 0, 0);
    const SkinSubmeshDraw& last = instance->GetSoftwareDraw(0, 7, 0);
    EXPECT_EQ(first.indexCount, 12);
    EXPECT_EQ(first.vertexCount, 6);
    EXPECT_EQ(last.vertexStart, 6 * 8 + 6 * 7); // second frame, eighth mesh
    // Eight meshes of 6 vertices in two frames make 96, right behind the last draw at 90. The
    // skipped ninth mesh takes no room in the ring.
    EXPECT_EQ(manager->GetVertexRingPosition(), 6u * 16u);
}

// Each successful allocation is unmapped before the next one, while a refused one maps nothing and
// needs no unmap. The start offset is counted in vertices, not bytes.
TEST_F(SkinFixture, RingRefusesRequestsLargerThanItselfAndWraps)
{
    uint32_t start = 99;
    EXPECT_EQ(manager->_AllocIndices(SkinModelManager::kRingSize + 1, start), nullptr);
    // A count this large would overflow a 32-bit byte size once multiplied by the vertex size, so
    // it has to be refused by its count.
    EXPECT_EQ(manager->_AllocVertices(1u << 31, start), nullptr);
    EXPECT_NE(manager->_AllocVertices(60000, start), nullptr);
    manager->_UnmapVertices();
    EXPECT_EQ(start, 0u);
    // 60000 + 5000 = 65000 still fits, so this block follows the first. The next 1000 do not, and
    // an allocation is never split across the end: it moves to 0 as a whole.
    EXPECT_NE(manager->_AllocVertices(5000, start), nullptr);
    manager->_UnmapVertices();
    EXPECT_EQ(start, 60000u);
    EXPECT_NE(manager->_AllocVertices(1000, start), nullptr);
    manager->_UnmapVertices();
    EXPECT_EQ(start, 0u); // 65000 + 1000 passes the wrap point: back to the start
    EXPECT_NE(manager->_AllocVertices(100, start), nullptr);
    manager->_UnmapVertices();
    EXPECT_EQ(start, 1000u);
    // A device reset puts the write position back to the start, here from 1100 to 0.
    manager->OnDeviceReset();
    EXPECT_EQ(manager->GetVertexRingPosition(), 0u);
}

// The ray runs through the box of bone 0 in the pose the instance has on attaching, as no
// animation is played. A taller chain gives the box more faces to hit.
TEST_F(SkinFixture, RayMissesBetweenBonesButHitsABoneBox)
{
    SkinTest::ChainShape tall;
    tall.rows = 5;
    WriteChainModel("tall", tall);
    SkinModelCal* model = Load("tall/tall.txt");
    SkinModelInstanceCal* instance = Attached(model);
    ASSERT_NE(instance, nullptr);
    Vector3 low, high;
    ASSERT_TRUE(instance->GetBoneBoundingBox(0, low, high));
    // Off the centre: the centre of a face lies on the diagonal its two triangles share.
    const Vector3 centre = low * 0.7f + high * 0.3f;
    // Across the flat grid's box, along its thinnest axis, through the centre.
    Vector3 across{0, 0, 0};
    const Vector3 size = high - low;
    // The flat grid has its smallest extent along its normal, so a segment of 5 units either way
    // on that axis crosses the surface instead of running within it. Ties go to x, then y.
    if (size.x <= size.y && size.x <= size.z)
        across.x = 5;
    else if (size.y <= size.z)
        across.y = 5;
    else
        across.z = 5;
    float fraction = 0;
    EXPECT_TRUE(model->IntersectRay(instance, centre - across, centre + across, &fraction))
        << low.x << " " << low.y << " " << low.z << " / " << high.x << " " << high.y << " " << high.z;
    // Far outside everything.
    EXPECT_FALSE(model->IntersectRay(instance, Vector3{50, 50, 50}, Vector3{60, 50, 50}, &fraction));
}

// Calls the methods by name with fewer arguments than they accept, to pin the defaults that
// scripts rely on.
TEST_F(SkinFixture, ScriptMethodsTakeTheirDefaults)
{
    SkinModelInstanceCal* instance = Attached(Load("chain/chain.txt"));
    ASSERT_NE(instance, nullptr);
    const SValue bend[] = {SValue::FromString("bend")};
    EXPECT_EQ(Scriptable::CallFunction(instance, "GetAnim", 1, bend).ToInt(), kBend);
    EXPECT_EQ(Scriptable::CallFunction(instance, "GetAnim").ToInt(), 0);
    const SValue one[] = {SValue::FromInt(kBend)};
    // The id alone means loop on and no fade in; the loop comes from the method, not from an
    // argument.
    Scriptable::CallFunction(instance, "PlayAnimLoop", 1, one);
    ASSERT_EQ(instance->GetChannels().size(), 1u);
    EXPECT_EQ(instance->GetChannels()[0].loop, 1);
    EXPECT_FLOAT_EQ(instance->GetChannels()[0].fadeInTime, 0.0f);
    const SValue blend[] = {SValue::FromInt(kLift)};
    // The weight left out defaults to 1. The blend channel joins the playing one instead of
    // replacing it, so it stands second in the list.
    Scriptable::CallFunction(instance, "BlendAnim", 1, blend);
    ASSERT_EQ(instance->GetChannels().size(), 2u);
    EXPECT_EQ(instance->GetChannels()[1].mode, AnimationChannel::kModeBlend);
    EXPECT_FLOAT_EQ(instance->GetChannels()[1].fullWeight, 1.0f);
    const SValue flags[] = {SValue::FromInt(5)};
    Scriptable::CallFunction(instance, "SetMeshRenderFlags", 1, flags);
    EXPECT_EQ(instance->GetMeshRenderFlags(), 5);
    const SValue fade[] = {SValue::FromFloat(0.5f)};
    // Stopping changes the state of both channels at once, before any update; the fade of 0.5 s
    // would then run in later steps.
    Scriptable::CallFunction(instance, "StopAllAnims", 1, fade);
    EXPECT_EQ(instance->GetChannels()[0].state, AnimationChannel::kFadingOut);
    EXPECT_EQ(instance->GetChannels()[1].state, AnimationChannel::kFadingOut);
    const SValue factor[] = {SValue::FromFloat(0.0f)};
    Scriptable::CallFunction(instance, "SetTimeFactor", 1, factor);
    EXPECT_FLOAT_EQ(instance->GetTimeFactor(), 0.0f);
    // The channel factor keeps its fraction although the signature names it INT.
    const SValue channelFactor[] = {SValue::FromInt(kBend), SValue::FromFloat(0.25f)};
    Scriptable::CallFunction(instance, "SetAnimationTimeFactor", 2, channelFactor);
    EXPECT_FLOAT_EQ(instance->GetAnimationTimeFactor(kBend), 0.25f);
    // The render flags take exactly one argument.
    const SValue twoFlags[] = {SValue::FromInt(9), SValue::FromInt(1)};
    // A call with the wrong number of arguments answers 0 and leaves the flags at 5, so the 9
    // never reaches the instance.
    EXPECT_EQ(Scriptable::CallFunction(instance, "SetMeshRenderFlags", 2, twoFlags).ToInt(), 0);
    EXPECT_EQ(instance->GetMeshRenderFlags(), 5);
}

namespace
{
// The fixture with an Application set to the low memory profile. Both hooks run inside SetUp: the
// plugin is created while registration is still open, and the profile is set before the manager's
// onInit, which would otherwise start with the normal profile.
class SkinLowMemory : public SkinFixture
{
protected:
    void CreateMorePlugins() override { application = tree.Create<Application>(); }
    void BeforeInit() override { application->SetLowMemoryProfile(true); }
    Application* application = nullptr;
};
} // namespace

// In this profile a model counts as loaded though it has no LOD, so code must ask HasLod before
// using its core model. The manager has no rings, and even a small allocation answers null.
TEST_F(SkinLowMemory, ModelsLoadEmptyAndNoRingsExist)
{
    SkinModelCal* model = Load("chain/chain.txt");
    EXPECT_TRUE(model->IsLoaded());
    EXPECT_FALSE(model->HasLod(0));
    EXPECT_EQ(manager->GetRingVertexBuffer(), nullptr);
    EXPECT_EQ(manager->GetRingIndexBuffer(), nullptr);
    uint32_t start = 0;
    EXPECT_EQ(manager->_AllocVertices(10, start), nullptr);
    // Uses Instance rather than Attached, as loading alone is under test. The instance also ends
    // up loaded, although its onLoad logs that there was no Cal model to build from.
    SkinModelInstanceCal* instance = Instance(model);
    EXPECT_TRUE(instance->IsLoaded());
    EXPECT_TRUE(log.Contains("Keystone::SkinModelInstanceCal::onLoad(454)->ERROR: Error loading Cal Model"));
}
