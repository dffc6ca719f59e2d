/*
 * Feeds rig text to the model tool and checks each stage of what comes out: the message for a
 * refused rig, the parsed bones, boxes, keys and events, and the files written from them. A rig
 * has to pass ParseRig before WriteModel can use it, and both report failure through a returned
 * false and an error text. Written files are judged in two ways, by loading them back through
 * Cal3D and by comparing their bytes with the models kept under data/base. Writing goes to
 * temporary folders, so the kept data is only ever read here.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include <cal3d/coreanimation.h>
#include <cal3d/corebone.h>
#include <cal3d/coremesh.h>
#include <cal3d/coreskeleton.h>
#include <cal3d/coresubmesh.h>
#include <cal3d/coretrack.h>
#include <cal3d/loader.h>

#include "tests/support/TempFolder.h"
#include "tools/models/ModelTool.h"

namespace Keystone::Test
{
namespace
{

namespace fs = std::filesystem;
using ModelTool::ParseRig;
using ModelTool::Rig;
using ModelTool::WriteModel;

// Binary mode keeps line ends as they are on disk, so two files can be compared byte for byte. A
// file that cannot be opened gives an empty string and no error, so a missing file shows up as a
// difference in the comparison.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Two folders above the test data; the rigs under tools/ and the shipped files under data/ are
// both found from here.
const fs::path kSource = fs::path(KS_TEST_DATA_DIR) / ".." / "..";

// The box hangs on "top", which stands at z 1, and reaches from z 0.5 to 1.5, half a unit either
// way. The remark after # must be skipped by the parser. The text ends with a line break because
// tests append their animations straight to it.
constexpr const char* kTwoBones = "bone root - 0 0 0\n"
                                  "bone top root 0 0 1   # one metre up\n"
                                  "box top -0.5 -0.5 0.5 0.5 0.5 1.5\n";

TEST(ModelTool, RigMistakesNameTheirLine)
{
    struct Case
    {
        const char* text;
        const char* error;
    };
    // A mistake in one instruction names its line, counted from 1. What can only be known once the
    // whole text is read, such as a missing box or an animation without keys, names no line.
    // Several rows have no box at all and still expect the error of their line, so that error has
    // to win over the check of the whole rig.
    const Case cases[] = {
        {"", "a rig needs a bone and a box"},
        {"bone root - 0 0 0\n", "a rig needs a bone and a box"},
        {"bone root - 0 0\n", "line 1: bone NAME PARENT X Y Z"},
        {"bone root - 0 0 nan\n", "line 1: bone NAME PARENT X Y Z"},
        {"bone root - 0 0 0\nbone root root 0 0 1\n", "line 2: bone root twice"},
        {"bone root - 0 0 0\nbone arm hand 0 0 1\n", "line 2: no bone hand before it"},
        {"bone root - 0 0 0\nbone other - 0 0 1\n", "line 2: a second root"},
        {"bone root - 0 0 0\nbox leg 0 0 0 1 1 1\n", "line 2: no bone leg"},
        {"bone root - 0 0 0\nkey root 0 0 0 0\n", "line 2: a key before any animation"},
        {"bone root - 0 0 0\nanimation idle 0\n", "line 2: animation NAME SECONDS (above 0)"},
        {"bone root - 0 0 0\nanimation idle 1\nkey root 1.5 0 0 0\n", "line 3: a key outside its animation"},
        {"bone root - 0 0 0\nanimation idle 1\nkey hand 0 0 0 0\n", "line 3: no bone hand"},
        {"bone root - 0 0 0\nmesh x\n", "line 2: unknown instruction mesh"},
        {"bone root - 0 0 0\nbox root 0 0 0 1 1 1\nanimation idle 1\n", "animation idle has no keys"},
        {"bone root - 0 0 0\nevent 0 go()\n", "line 2: an event before any animation"},
        {"bone root - 0 0 0\nanimation idle 1\nevent 2 go()\n", "line 3: an event outside its animation"},
        {"bone root - 0 0 0\nanimation idle 1\nevent 0.5\n", "line 3: event TIME SCRIPT"},
        {"bone root - 0 0 0\nanimation idle 1\nevent soon go()\n", "line 3: event TIME SCRIPT"},
    };
    for (const Case& c : cases)
    {
        // A new rig and error for each row, so nothing left by the row before can make this one
        // pass.
        Rig rig;
        std::string error;
        EXPECT_FALSE(ParseRig(c.text, rig, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

// A bone's name in double quotes may hold blanks (the game attaches to "Bip01 L Hand"); a quote
// left open takes the rest of the line, which then lacks its parent and place.
TEST(ModelTool, QuotedBoneNamesHoldBlanks)
{
    Rig rig;
    std::string error;
    ASSERT_TRUE(ParseRig("bone root - 0 0 0\nbone \"Bip01 L Hand\" root 0 0 1\n"
                         "box \"Bip01 L Hand\" 0 0 0 1 1 1\nanimation wave 1\nkey \"Bip01 L Hand\" 0 10 0 0\n",
                         rig, error))
        << error;
    ASSERT_EQ(rig.bones.size(), 2u);
    EXPECT_EQ(rig.bones[1].name, "Bip01 L Hand");
    ASSERT_EQ(rig.boxes.size(), 1u);
    // Boxes and keys refer to a bone by its position in rig.bones, not by name. The hand is the
    // second bone described, so its index is 1.
    EXPECT_EQ(rig.boxes[0].bone, 1);
    ASSERT_EQ(rig.animations.size(), 1u);
    EXPECT_EQ(rig.animations[0].keys.at(0).bone, 1);
    EXPECT_FALSE(ParseRig("bone root - 0 0 0\nbone \"Bip01 L Hand root 0 0 1\n", rig, error));
    EXPECT_EQ(error, "line 2: bone NAME PARENT X Y Z");
}

// An animation's events become the description's timed callbacks, in the order written, each
// script the rest of its line.
TEST(ModelTool, EventsBecomeTimedCallbacksOfTheDescription)
{
    Rig rig;
    std::string error;
    // The key is there because an animation without keys is refused. The second script has blanks
    // around it and both a colon and a blank inside: the outer blanks must go and the inner
    // characters must stay.
    ASSERT_TRUE(ParseRig(std::string(kTwoBones) + "animation lift 2\nkey top 0 0 0 0\n"
                                                  "event 0.5 this.GetOwner().AnimEvent(1)\n"
                                                  "event 1.25   Say('a: b')  \n",
                         rig, error))
        << error;
    TempFolder out;
    ASSERT_TRUE(WriteModel(rig, out.Path().string(), "lift", error)) << error;
    EXPECT_EQ(ReadAll(out.Path() / "lift.txt"),
              "skeleton=skeleton.csf\nmesh=mesh.cmf\nanimation=lift.caf:lift\n"
              "onTime=lift:0.5:this.GetOwner().AnimEvent(1)\nonTime=lift:1.25:Say('a: b')\n");
}

// The shipped hero carries the hand bones the game attaches to by name.
TEST(ModelTool, TheShippedHeroHasTheHandBonesTheGameAttachesTo)
{
    CalCoreSkeletonPtr skeleton = CalLoader::loadCoreSkeleton(
        (kSource / "data" / "base" / "models" / "demo_hero" / "skeleton.csf").string());
    ASSERT_TRUE(skeleton);
    // Cal3D answers an unknown name with a negative id. Zero is the first bone and so counts as
    // found.
    for (const char* name : {"Bip01 L Hand", "Bip01 R Hand", "grip_r"})
        EXPECT_GE(skeleton->getCoreBoneId(name), 0) << name;
}

// Written files load back through Cal3D: the bones in order under their parents, six faces of
// two triangles a box, the bind pose undoing each bone's place, and the animations' lengths.
TEST(ModelTool, WrittenFilesLoadBackThroughCal3D)
{
    Rig rig;
    std::string error;
    ASSERT_TRUE(ParseRig(std::string(kTwoBones) + "animation lift 2\nkey top 0 0 0 0\nkey top 2 90 0 0 0 0 2\n"
                                                  "animation still 0.5\nkey root 0 0 0 0\n",
                         rig, error))
        << error;
    ASSERT_EQ(rig.animations.size(), 2u);
    // The second key has seven numbers after its bone where the first has four. The three extra
    // ones are what sets moved.
    EXPECT_TRUE(rig.animations[0].keys[1].moved);
    EXPECT_FALSE(rig.animations[0].keys[0].moved);
    TempFolder folder;
    // This folder does not exist yet, so WriteModel has to create it.
    const fs::path out = folder.Path() / "model";
    ASSERT_TRUE(WriteModel(rig, out.string(), "two", error)) << error;
    EXPECT_EQ(ReadAll(out / "two.txt"),
              "skeleton=skeleton.csf\nmesh=mesh.cmf\nanimation=lift.caf:lift\nanimation=still.caf:still\n");

    CalCoreSkeletonPtr skeleton = CalLoader::loadCoreSkeleton((out / "skeleton.csf").string());
    ASSERT_TRUE(skeleton);
    ASSERT_EQ(skeleton->getVectorCoreBone().size(), 2u);
    EXPECT_EQ(skeleton->getCoreBone(1)->getName(), "top");
    EXPECT_EQ(skeleton->getCoreBone(1)->getParentId(), 0);
    // The bind pose takes a point from the model's space into the bone's. "top" stands one unit
    // above a root at the origin, so its shift is 0 - 1 = -1.
    EXPECT_FLOAT_EQ(skeleton->getCoreBone(1)->getTranslationBoneSpace().z, -1.0f);

    CalCoreMeshPtr mesh = CalLoader::loadCoreMesh((out / "mesh.cmf").string());
    ASSERT_TRUE(mesh);
    ASSERT_EQ(mesh->getCoreSubmeshCount(), 1);
    CalCoreSubmesh* submesh = mesh->getCoreSubmesh(0);
    // Each of the six faces has four corners of its own, 6 x 4 = 24, rather than sharing the box's
    // eight. The faces are triangles, 6 x 2 = 12.
    EXPECT_EQ(submesh->getVertexCount(), 24);
    EXPECT_EQ(submesh->getFaceCount(), 12);
    for (const CalCoreSubmesh::Vertex& vertex : submesh->getVectorVertex())
    {
        ASSERT_EQ(vertex.vectorInfluence.size(), 1u);
        EXPECT_EQ(vertex.vectorInfluence[0].boneId, 1);
        // Positions are kept in the model's space, as the rig gives them. Were they relative to
        // the bone at z 1, they would run from -0.5 to 0.5 and fail here.
        EXPECT_GE(vertex.position.z, 0.5f);
        EXPECT_LE(vertex.position.z, 1.5f);
    }

    for (const auto& [name, seconds] : {std::pair{"lift.caf", 2.0f}, std::pair{"still.caf", 0.5f}})
    {
        CalCoreAnimationPtr animation = CalLoader::loadCoreAnimation((out / name).string(), skeleton.get());
        ASSERT_TRUE(animation) << name;
        EXPECT_FLOAT_EQ(animation->getDuration(), seconds) << name;
        // Cal3D leaves an animation's tracks to its owner.
        for (CalCoreTrack* track : animation->getListCoreTrack())
        {
            // destroy() comes before delete because it lets go of what the track itself holds.
            track->destroy();
            delete track;
        }
        // The list still holds pointers to the deleted tracks. It is emptied before the animation
        // is released at the end of this pass.
        animation->getListCoreTrack().clear();
    }
}

// The demo's models in data/base are what the tool makes of the rigs beside it today.
TEST(ModelTool, TheShippedDemoModelsAreTheToolsOutputOfTheirRigs)
{
    TempFolder folder;
    // The first name picks the rig file and is the model's name for WriteModel; the second is the
    // shipped folder under data/base/models. The two differ, as with "ak47" in "weapons/ak47".
    const std::pair<const char*, const char*> models[] = {
        {"hero", "demo_hero"},          {"walker", "demo_walker"},          {"runner", "demo_runner"},
        {"brute", "demo_brute"},        {"ak47", "weapons/ak47"},           {"itaka", "weapons/itaka"},
        {"flamethrower", "weapons/flamethrower"}, {"pistol", "weapons/pistol"}, {"grenade", "weapons/grenade"},
        {"questionmark", "questionmark"},
    };
    for (const auto& [name, place] : models)
    {
        Rig rig;
        std::string error;
        ASSERT_TRUE(ParseRig(ReadAll(kSource / "tools" / "models" / "demo" / (std::string(name) + ".rig")), rig, error))
            << name << ": " << error;
        const fs::path out = folder.Path() / name;
        ASSERT_TRUE(WriteModel(rig, out.string(), name, error)) << error;
        const fs::path shipped = kSource / "data" / "base" / "models" / place;
        for (const auto& entry : fs::directory_iterator(out))
            EXPECT_EQ(ReadAll(entry.path()), ReadAll(shipped / entry.path().filename()))
                << name << ": " << entry.path().filename() << " differs; run tools/make-demo-models.sh";
        // The loop above only visits files the tool made, so a shipped file the tool no longer
        // writes would go unseen. Equal counts on both sides rule that out.
        EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()),
                  std::distance(fs::directory_iterator(shipped), fs::directory_iterator()));
    }
}

} // namespace
} // namespace Keystone::Test
