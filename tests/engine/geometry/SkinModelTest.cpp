/*
 * These tests drive a skinned model from its text description to loaded LODs, and drive the parser
 * and binary file checks behind it directly. Fixture tests write descriptions and chain-shaped
 * meshes into a temporary folder, load them as a model, then query its LODs, animations, bones,
 * buffers and callbacks and read the captured log. Parser tests feed descriptions from memory into
 * a sink that records the calls in order. File tests cut or patch good Cal3D bytes and expect
 * refusal. The last test goes through resource sections and a scene file, then animates and
 * renders the placed instance.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include <cal3d/coremodel.h>

#include "engine/geometry/detail/CalFiles.h"
#include "engine/geometry/detail/SkinDescription.h"
#include "engine/render/RenderBuffer.h"
#include "tests/engine/geometry/SkinFixture.h"
#include "tests/engine/scene/SceneTestSupport.h"

using namespace Keystone;
using SkinTest::SkinFixture;

namespace
{

// Returns a copy of the file's bytes from the chain folder under base, so a test can cut or patch
// the result without touching the file that other loads read.
std::string ChainFile(const Keystone::Test::TempFolder& folder, const char* name)
{
    return SkinTest::ReadBytes(folder.Path() / "base" / "chain" / name);
}

// Keeps just the yes or no and drops the error text. The bone count bears on animations: the
// two-track "bend" file passes with 2 and is refused with 1, because one of its tracks names bone
// 1.
bool Check(Detail::CalFileKind kind, const std::string& bytes, int bones = -1)
{
    std::string error;
    return Detail::CheckCalFile(kind, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), error, bones);
}

// Records what the parser hands over.
struct RecordingSink : Detail::SkinDescriptionSink
{
    // One string per call, in call order, so a single vector comparison checks both the content
    // and the sequence of what the parser reports.
    std::vector<std::string> lines;
    // std::to_string prints six decimals, so 2.5 is recorded as "scale 2.500000" and expected
    // strings must be spelled that way.
    void OnScale(float scale) override { lines.push_back("scale " + std::to_string(scale)); }
    void OnMesh(const std::string& path) override { lines.push_back("mesh " + path); }
    void OnAnimation(const std::string& text, bool retarget) override
    {
        lines.push_back(std::string(retarget ? "animation_ret " : "animation ") + text);
    }
    void OnSkeleton(const std::string& path) override { lines.push_back("skeleton " + path); }
    void OnAnimSkeleton(const std::string& path) override { lines.push_back("anim_skeleton " + path); }
    void OnCallback(const std::string& animation, int kind, float time, const std::string& script) override
    {
        // The kind is recorded as its number and the time with six decimals: an onEnd line for
        // "run" becomes "callback run 2 0.000000 done()".
        lines.push_back("callback " + animation + " " + std::to_string(kind) + " " + std::to_string(time) + " " +
                        script);
    }
};

// Runs the parser without a disk: the lambda plays the file reader and the map the folder tree.
// Keys must equal the full path the parser builds for an include, such as
// "models/hero/parts/body.txt".
std::vector<std::string> Parse(const std::map<std::string, std::string>& files, const std::string& start)
{
    RecordingSink sink;
    Detail::ParseSkinDescription(
        start,
        [&](const std::string& path, std::string& text)
        {
            auto it = files.find(path);
            // An unknown path reports failure and leaves the text untouched, as a file that can't
            // be read would.
            if (it == files.end())
                return false;
            text = it->second;
            return true;
        },
        sink);
    return sink.lines;
}

} // namespace

TEST_F(SkinFixture, LoadsTheChainModel)
{
    SkinModelCal* model = Load("chain/chain.txt");
    ASSERT_TRUE(model->IsLoaded());
    ASSERT_TRUE(model->HasLod(0));
    EXPECT_EQ(model->GetAnimationCount(0), 2);
    // Ids count from zero, and a name that isn't found gives -1, so callers must test the id
    // before using it as an index.
    EXPECT_EQ(model->GetAnimationId(0, "lift"), 0);
    EXPECT_EQ(model->GetAnimationId(0, "bend"), 1);
    EXPECT_EQ(model->GetAnimationId(0, "none"), -1);
    EXPECT_EQ(model->GetAnimationName(0, 1), "bend");
    // With two animations, id 2 is the first one past the end. Out-of-range ids answer with an
    // empty name or a zero duration instead of failing.
    EXPECT_EQ(model->GetAnimationName(0, 2), "");
    EXPECT_FLOAT_EQ(model->GetAnimationDuration(0, 0), 1.0f);
    EXPECT_FLOAT_EQ(model->GetAnimationDuration(0, 5), 0.0f);
    EXPECT_EQ(model->GetBoneCount(0), 2);
    EXPECT_EQ(model->GetBoneId(0, "bone1"), 1);
    EXPECT_EQ(model->GetBoneId(0, "nope"), -1);
    // Absent LODs answer empty.
    EXPECT_EQ(model->GetAnimationCount(2), 0);
    EXPECT_EQ(model->GetBoneId(2, "bone1"), -1);

    RenderBuffer* vb = nullptr;
    RenderBuffer* ib = nullptr;
    model->GetBuffers(&vb, &ib);
    ASSERT_NE(vb, nullptr);
    ASSERT_NE(ib, nullptr);
    EXPECT_EQ(vb->GetVertexType(), 9u);
    EXPECT_EQ(vb->GetStride(), 80u);
    // 2 x 3 grid: 6 vertices, 4 faces.
    EXPECT_EQ(vb->GetCount(), 6u);
    // Four triangles with three indices apiece make 12.
    EXPECT_EQ(ib->GetCount(), 12u);
    ASSERT_EQ(model->GetHardwareMeshes(0).size(), 1u);
    EXPECT_EQ(model->GetHardwareMeshes(0)[0].faceCount, 4);
    EXPECT_EQ(model->GetHardwareMeshes(0)[0].boneCount, 2);

    // Flags starts at 7 so that the 0 expected further down proves that GetIndexData wrote it.
    uint32_t count = 0, flags = 7;
    const float* positions = model->GetVertexPositions(count, 0);
    ASSERT_NE(positions, nullptr);
    EXPECT_EQ(count, 6u);
    // The same count variable is overwritten here: it held 6 vertices and now holds 12 indices,
    // which is what the loop below runs over.
    const uint16_t* indices = model->GetIndexData(count, flags, 0);
    ASSERT_NE(indices, nullptr);
    EXPECT_EQ(count, 12u);
    EXPECT_EQ(flags, 0u);
    for (uint32_t i = 0; i < count; ++i)
        EXPECT_LT(indices[i], 6u);

    // The box spans the grid (1 wide, 1 high) in some axis order.
    float box[6];
    // The first three floats are the minimum corner and the last three the maximum. Summing the
    // three extents gives 1 + 1 + 0 = 2 whichever axes the flat grid lies in, so the test doesn't
    // depend on the orientation.
    model->GetBoundingBox(box);
    float extent = 0;
    for (int a = 0; a < 3; ++a)
        extent += box[3 + a] - box[a];
    EXPECT_NEAR(extent, 2.0f, 1e-4f);
}

// Two LODs of different size show that a query for one isn't answered from the other's data or
// with the other's offsets.
TEST_F(SkinFixture, EachLodAnswersWithItsOwnPositionsAndIndices)
{
    SkinTest::ChainShape fine;
    // Six rows of four columns give 24 vertices and 5 x 3 = 15 cells. Two triangles per cell make
    // 30 faces, hence 90 indices.
    fine.rows = 6;
    fine.columns = 4;
    WriteChainModel("fine", fine);
    // The list names the further LODs, so its first entry becomes LOD 1; the first argument is LOD
    // 0.
    SkinModelCal* model = Load("chain/chain.txt", {"fine/fine.txt"});
    ASSERT_TRUE(model->HasLod(1));
    uint32_t count0 = 0, count1 = 0, indexCount = 0, flags = 0;
    ASSERT_NE(model->GetVertexPositions(count0, 0), nullptr);
    ASSERT_NE(model->GetVertexPositions(count1, 1), nullptr);
    EXPECT_EQ(count0, 6u);
    EXPECT_EQ(count1, 24u);
    const uint16_t* indices = model->GetIndexData(indexCount, flags, 1);
    ASSERT_NE(indices, nullptr);
    EXPECT_EQ(indexCount, 5u * 3u * 2u * 3u);
    uint16_t highest = 0;
    for (uint32_t i = 0; i < indexCount; ++i)
        highest = std::max(highest, indices[i]);
    // Indices count from the LOD's own first vertex, so the highest is 24 - 1 = 23. Had they been
    // shifted by the six vertices of LOD 0, it would be 29.
    EXPECT_EQ(highest, 23);
}

TEST_F(SkinFixture, LodWithAnotherAnimationCountIsDropped)
{
    // This description has one animation where chain.txt has two. An animation id is used across
    // LODs, so a LOD with another count can't answer for the same ids.
    Write("chain/short.txt", "skeleton=skeleton.csf\nmesh=mesh.cmf\nanimation=lift.caf:lift\n");
    SkinModelCal* model = Load("chain/chain.txt", {"chain/chain.txt", "chain/short.txt", "chain/chain.txt"});
    EXPECT_TRUE(model->HasLod(1));
    // The refused LOD leaves a gap: the following one keeps number 3 and isn't moved down to 2.
    EXPECT_FALSE(model->HasLod(2));
    EXPECT_TRUE(model->HasLod(3));
    EXPECT_TRUE(log.Contains("Keystone::SkinModelCal::onLoad(1218)->ERROR: Different animation count Lod0 = 2 <-> Lod2 = 1"));
}

TEST_F(SkinFixture, DescriptionWithoutSkeletonGivesAnEmptyModel)
{
    Write("chain/noskeleton.txt", "mesh=mesh.cmf\nanimation=lift.caf:lift\n");
    SkinModelCal* model = Load("chain/noskeleton.txt");
    // Loaded doesn't mean that there is something to draw: the model counts as loaded while LOD 0
    // is absent, so HasLod has to be asked separately.
    EXPECT_TRUE(model->IsLoaded());
    EXPECT_FALSE(model->HasLod(0));
    EXPECT_EQ(model->GetAnimationCount(0), 0);
    // Starts at a wrong value so that the 0 below proves the count is reset even when the call
    // returns null.
    uint32_t count = 5;
    EXPECT_EQ(model->GetVertexPositions(count, 0), nullptr);
    EXPECT_EQ(count, 0u);
}

TEST_F(SkinFixture, CallbacksAttachToAnimationsLoadedBeforeThem)
{
    // Line order matters here. The early() line comes before any animation named "lift" exists and
    // attaches to nothing. Both animations then take the name "lift", so the later callbacks go to
    // the two of them. The last two lines are malformed: one has no script, the other neither name
    // nor script.
    Write("chain/callbacks.txt", "skeleton=skeleton.csf\n"
                                 "onEnd=lift:early()\n"
                                 "animation=lift.caf:lift\n"
                                 "animation=bend.caf:lift\n"
                                 "onFrame=lift:12:at_frame(\"a:b\")\n"
                                 "onTime=lift:0.25:at_time()\n"
                                 "onEnd=lift:ended()\n"
                                 "onLoop=lift:looped()\n"
                                 "onTime=lift:0.5\n"
                                 "onEnd=:\n");
    SkinModelCal* model = Load("chain/callbacks.txt");
    ASSERT_TRUE(model->HasLod(0));
    for (int animation : {0, 1})
    {
        const auto* list = model->GetCallbacks(0, animation);
        ASSERT_NE(list, nullptr);
        // Of seven callback lines, early() finds no animation and two fail to parse, which leaves
        // four, kept in file order.
        ASSERT_EQ(list->size(), 4u) << animation;
        EXPECT_EQ((*list)[0].kind, AnimationCallback::kTimed);
        // Frame 12 is stored as time 0.5, which is 24 frames to one unit of time; onTime values
        // such as 0.25 are stored as written.
        EXPECT_FLOAT_EQ((*list)[0].time, 0.5f);
        // The colon inside the quotes survives: after the name and the frame, the rest of the line
        // belongs to the script.
        EXPECT_EQ((*list)[0].script, "at_frame(\"a:b\")");
        EXPECT_FLOAT_EQ((*list)[1].time, 0.25f);
        EXPECT_EQ((*list)[2].kind, AnimationCallback::kOnEnd);
        EXPECT_EQ((*list)[2].script, "ended()");
        EXPECT_EQ((*list)[3].kind, AnimationCallback::kOnLoop);
    }
    EXPECT_TRUE(log.Contains("_AddCallback(1783)->ERROR: Callback parser error: lift:0.5"));
    EXPECT_TRUE(log.Contains("_AddCallback(1798)->ERROR: Callback parser error: :"));
}

TEST(SkinDescription, LinesIncludesAndFolders)
{
    // The hero text mixes lines that must be reported with ones that must be ignored: a comment, a
    // blank line, an unknown key and a mesh line with a leading space. The included file has its
    // own folder and one Windows line ending.
    const std::map<std::string, std::string> files = {
        {"models/hero/hero.txt", "# comment\n\nskeleton=hero.csf\ninclude=parts/body.txt\nmesh=head.cmf\nscale=2.5\n"
                                 "unknown=1\n mesh=indented.cmf\nanimation_ret=walk.caf:walk\nanim_skeleton=other.csf\n"},
        {"models/hero/parts/body.txt", "mesh=body.cmf\r\nanimation=run.caf:run\nonEnd=run:done()\n"},
    };
    // An include is read in place, so the lines of body.txt come between the skeleton and
    // head.cmf. Its paths are built from its own folder, models/hero/parts/, not from that of the
    // including file. A line ends at the newline alone, so the carriage return stays in the mesh
    // path.
    const std::vector<std::string> expected = {
        "skeleton models/hero/hero.csf",
        "mesh models/hero/parts/body.cmf\r",
        "animation models/hero/parts/run.caf:run",
        "callback run 2 0.000000 done()",
        "mesh models/hero/head.cmf",
        "scale 2.500000",
        "animation_ret models/hero/walk.caf:walk",
        "anim_skeleton models/hero/other.csf",
    };
    EXPECT_EQ(Parse(files, "models/hero/hero.txt"), expected);
    // The folder runs up to and including the last slash, with backslashes left as they are. A
    // bare file name gives an empty folder, so joining the two again yields the same name.
    EXPECT_EQ(Detail::DescriptionFolder("a\\b/c\\d/e.txt"), "a\\b/c\\d/");
    EXPECT_EQ(Detail::DescriptionFolder("x.txt"), "");
}

TEST(SkinDescription, SelfIncludeAndDeepChainsAreCut)
{
    Keystone::Test::LogCapture log;
    // b.txt includes both its includer and itself. Both are refused, which makes the two log lines
    // counted below, and reading goes on after them, so b2.cmf is still reported.
    const std::map<std::string, std::string> loop = {
        {"a.txt", "mesh=a.cmf\ninclude=b.txt\n"},
        {"b.txt", "mesh=b.cmf\ninclude=a.txt\ninclude=b.txt\nmesh=b2.cmf\n"},
    };
    const std::vector<std::string> expected = {"mesh a.cmf", "mesh b.cmf", "mesh b2.cmf"};
    EXPECT_EQ(Parse(loop, "a.txt"), expected);
    EXPECT_EQ(log.Count("Description includes itself"), 2);

    // A chain of 20 files: the first 16 are read, the 17th is refused once.
    std::map<std::string, std::string> chain;
    for (int i = 0; i < 20; ++i)
        chain["d" + std::to_string(i) + ".txt"] =
            "mesh=m" + std::to_string(i) + ".cmf\ninclude=d" + std::to_string(i + 1) + ".txt\n";
    // Each file contributes one mesh line, so the number of recorded lines is the number of files
    // read: d0 to d15.
    EXPECT_EQ(Parse(chain, "d0.txt").size(), 16u);
    EXPECT_EQ(log.Count("Includes nested deeper than 16: d16.txt"), 1);

    // A wide tree stops after 256 descriptions, with one line.
    std::map<std::string, std::string> wide;
    // Five levels with ten includes per file would give 1 + 10 + 100 + 1,000 + 10,000 = 11,111
    // descriptions. The nesting stays well below 16, so it is the total limit that stops this
    // tree, not the depth limit.
    for (int level = 0; level < 4; ++level)
    {
        std::string text = "mesh=m.cmf\n";
        for (int i = 0; i < 10; ++i)
            text += "include=l" + std::to_string(level + 1) + ".txt\n";
        wide["l" + std::to_string(level) + ".txt"] = text;
    }
    wide["l4.txt"] = "mesh=m.cmf\n";
    // One mesh line per description makes the size a count of descriptions, with the starting file
    // among the 256.
    EXPECT_EQ(Parse(wide, "l0.txt").size(), 256u);
    EXPECT_EQ(log.Count("More than 256 descriptions included"), 1);

    // The same file included twice side by side (not through itself) is read twice.
    const std::map<std::string, std::string> twice = {{"top.txt", "include=part.txt\ninclude=part.txt\n"},
                                                      {"part.txt", "mesh=p.cmf\n"}};
    EXPECT_EQ(Parse(twice, "top.txt").size(), 2u);
}

TEST_F(SkinFixture, SavedFilesPassTheChecksAndEveryTruncationIsRefused)
{
    const std::string skeleton = ChainFile(folder, "skeleton.csf");
    const std::string mesh = ChainFile(folder, "mesh.cmf");
    const std::string animation = ChainFile(folder, "bend.caf");
    ASSERT_TRUE(Check(Detail::CalFileKind::Skeleton, skeleton));
    ASSERT_TRUE(Check(Detail::CalFileKind::Mesh, mesh));
    ASSERT_TRUE(Check(Detail::CalFileKind::Animation, animation, 2));
    EXPECT_FALSE(Check(Detail::CalFileKind::Animation, animation, 1)); // a track names bone 1
    // Good bytes of the wrong kind are refused as well, so a skeleton named on a mesh line can't
    // get through.
    EXPECT_FALSE(Check(Detail::CalFileKind::Mesh, skeleton));
    struct Case
    {
        Detail::CalFileKind kind;
        const std::string* bytes;
    };
    // Tries every proper prefix of the three files, from zero bytes to one byte short of the full
    // size.
    for (const Case& c : {Case{Detail::CalFileKind::Skeleton, &skeleton}, Case{Detail::CalFileKind::Mesh, &mesh},
                          Case{Detail::CalFileKind::Animation, &animation}})
        for (std::size_t n = 0; n < c.bytes->size(); ++n)
        {
            // The cut is a string of its own, so what lies behind its end is not the rest of the
            // good file. A read past the end can't quietly succeed on valid data.
            const std::string cut = c.bytes->substr(0, n);
            std::string error;
            EXPECT_FALSE(Check(c.kind, cut)) << n;
            // The loaders refuse the same cuts without reading past them.
            const auto* data = reinterpret_cast<const uint8_t*>(cut.data());
            // The loaders are called without the check before them, so they have to refuse a short
            // file by themselves.
            if (c.kind == Detail::CalFileKind::Skeleton)
                EXPECT_FALSE(Detail::LoadCalSkeleton(data, cut.size(), error));
            else if (c.kind == Detail::CalFileKind::Mesh)
                EXPECT_FALSE(Detail::LoadCalMesh(data, cut.size(), error));
            else
                EXPECT_FALSE(Detail::LoadCalAnimation(data, cut.size(), nullptr, error));
        }
}

TEST_F(SkinFixture, HostileCountsAndIndicesAreRefused)
{
    const std::string skeleton = ChainFile(folder, "skeleton.csf");
    const std::string mesh = ChainFile(folder, "mesh.cmf");
    // The bytes are taken by value, so each case starts from the good file with one field changed.
    // The copy goes through memcpy because fields that follow a name may be unaligned, such as the
    // one at byte 77. The offset must leave four bytes before the end.
    auto patched = [](std::string bytes, std::size_t offset, int32_t value)
    {
        std::memcpy(&bytes[offset], &value, 4);
        return bytes;
    };
    // Skeleton: bone count, name length without its terminator, a parent out of range.
    EXPECT_FALSE(Check(Detail::CalFileKind::Skeleton, patched(skeleton, 8, 0x7fffffff)));
    // A negative count must be refused as such; converted to an unsigned size it would turn into a
    // huge number.
    EXPECT_FALSE(Check(Detail::CalFileKind::Skeleton, patched(skeleton, 8, -1)));
    std::string unterminated = skeleton;
    // The first bone starts at byte 12 with a four-byte name length. "root" fills bytes 16 to 19,
    // so its terminator is byte 20.
    unterminated[12 + 4 + 4] = 'x'; // "root" + NUL: the NUL becomes 'x'
    EXPECT_FALSE(Check(Detail::CalFileKind::Skeleton, unterminated));
    // Past the header, the name length, the five name bytes and fourteen four-byte values, the
    // root's parent lies at byte 77. Parent 5 doesn't exist in a two-bone skeleton. Parent 1 does,
    // but that bone hangs below the root, so walking up the parents would not end.
    const std::size_t rootParent = 12 + 4 + 5 + 14 * 4;
    EXPECT_FALSE(Check(Detail::CalFileKind::Skeleton, patched(skeleton, rootParent, 5)));
    EXPECT_FALSE(Check(Detail::CalFileKind::Skeleton, patched(skeleton, rootParent, 1))); // a loop
    // Mesh: submesh count, vertex count, texture map count, a face index past the vertices.
    EXPECT_FALSE(Check(Detail::CalFileKind::Mesh, patched(mesh, 8, 1 << 30)));
    // Counts of this size test the size arithmetic: in 32 bits, 2^28 records of 16 bytes come to
    // 2^32 and wrap to 0, which would look as if it fitted the file.
    EXPECT_FALSE(Check(Detail::CalFileKind::Mesh, patched(mesh, 12 + 4, 1 << 28)));
    EXPECT_FALSE(Check(Detail::CalFileKind::Mesh, patched(mesh, 12 + 20, 1000)));
    EXPECT_FALSE(Check(Detail::CalFileKind::Mesh, patched(mesh, 12 + 16, 1))); // springs
    // The last four bytes of the file are a vertex index of the last face. With six vertices, 6 is
    // the first bad value, -1 is below the range and 5 is the last good one. The accepted 5 shows
    // that patching alone isn't what causes the refusal.
    EXPECT_FALSE(Check(Detail::CalFileKind::Mesh, patched(mesh, mesh.size() - 4, 6)));
    EXPECT_FALSE(Check(Detail::CalFileKind::Mesh, patched(mesh, mesh.size() - 4, -1)));
    EXPECT_TRUE(Check(Detail::CalFileKind::Mesh, patched(mesh, mesh.size() - 4, 5)));
}

TEST_F(SkinFixture, BrokenFilesInADescriptionAreReportedAndSkipped)
{
    const std::string mesh = ChainFile(folder, "mesh.cmf");
    Write("chain/cut.cmf", mesh.substr(0, mesh.size() / 2));
    // The broken mesh is named first, so the test also shows that the lines after a failure are
    // still processed.
    Write("chain/cut.txt", "skeleton=skeleton.csf\nmesh=cut.cmf\nmesh=mesh.cmf\nanimation=lift.caf:lift\n");
    SkinModelCal* model = Load("chain/cut.txt");
    ASSERT_TRUE(model->HasLod(0));
    // The one core mesh is the intact one. A mesh file that can't be read costs that mesh, not the
    // LOD.
    EXPECT_EQ(model->GetCoreModel(0)->getCoreMeshCount(), 1);
    EXPECT_TRUE(log.Contains("Error loading Cal Mesh: chain/cut.cmf"));

    // A skeleton whose file is cut leaves the LOD without one: the model loads empty.
    const std::string skeleton = ChainFile(folder, "skeleton.csf");
    // Thirty bytes end inside the first bone's record, which reaches beyond byte 77.
    Write("chain/cut.csf", skeleton.substr(0, 30));
    Write("chain/cutskeleton.txt", "skeleton=cut.csf\nmesh=mesh.cmf\n");
    EXPECT_FALSE(Load("chain/cutskeleton.txt")->HasLod(0));
    EXPECT_TRUE(log.Contains("Error loading Cal Skeleton: chain/cut.csf"));
}

TEST_F(SkinFixture, MeshInfluencesOutsideTheSkeletonRefuseTheLod)
{
    // A three-bone mesh on a two-bone skeleton.
    SkinTest::ChainShape three;
    three.bones = 3;
    SkinTest::WriteChain(folder.Path() / "base" / "three", three);
    // The mesh comes from the "three" folder and the skeleton from "chain", so vertices refer to
    // bone 2 where the ids end at 1. Both files are valid alone; the mismatch shows when they are
    // brought together, and it costs the whole LOD.
    Write("three/mixed.txt", "skeleton=../chain/skeleton.csf\nmesh=mesh.cmf\n");
    SkinModelCal* model = Load("three/mixed.txt");
    EXPECT_FALSE(model->HasLod(0));
    EXPECT_TRUE(log.Contains("influence bone out of range"));
}

TEST_F(SkinFixture, AnimationWithMoreTracksThanBonesIsDiscarded)
{
    SkinTest::ChainShape three;
    three.bones = 3;
    SkinTest::WriteChain(folder.Path() / "base" / "three", three);
    // Loaded before the skeleton, the track bones are not bounded; the track count is.
    Write("chain/many.txt", "animation=../three/bend.caf:bend\nskeleton=skeleton.csf\nmesh=mesh.cmf\n"
                            "animation=../three/bend.caf:bend\n");
    // Both animation lines name the same file, one before the skeleton line and one after it, so
    // their position is the sole difference.
    SkinModelCal* model = Load("chain/many.txt");
    ASSERT_TRUE(model->HasLod(0));
    // One animation is counted for the two lines, and the LOD itself stays usable.
    EXPECT_EQ(model->GetAnimationCount(0), 1);
    EXPECT_TRUE(log.Contains("Error loading Cal Animation: chain/../three/bend.caf"));
}

TEST_F(SkinFixture, ScaleAppliesToTheWholeLodAndTheLastWins)
{
    // One scale line stands before the mesh and one after it. The later one still affects the
    // mesh, so the factor can't be applied while lines are being read.
    Write("chain/scaled.txt", "scale=3\nskeleton=skeleton.csf\nmesh=mesh.cmf\nscale=2\n");
    SkinModelCal* model = Load("chain/scaled.txt");
    ASSERT_TRUE(model->HasLod(0));
    EXPECT_FLOAT_EQ(model->GetScale(), 2.0f);
    float box[6];
    model->GetBoundingBox(box);
    float extent = 0;
    for (int a = 0; a < 3; ++a)
        extent += box[3 + a] - box[a];
    // The unscaled extents add up to 2, so a scale of 2 gives 4. Using the first value would give
    // 6, and multiplying the two would give 12.
    EXPECT_NEAR(extent, 4.0f, 1e-4f);
}

TEST_F(SkinFixture, SubmeshPastSixteenBitIndicesRefusesTheLod)
{
    SkinTest::ChainShape big;
    big.columns = 256;
    // A 16-bit index reaches 65,535, enough for 65,536 vertices; 256 x 257 is 256 too many. The
    // faces are 255 x 256 x 2 = 130,560, the figure in the log line.
    big.rows = 257; // 65,792 vertices on two bones: one hardware mesh
    WriteChainModel("big", big);
    SkinModelCal* model = Load("big/big.txt");
    EXPECT_TRUE(model->IsLoaded());
    EXPECT_FALSE(model->HasLod(0));
    EXPECT_TRUE(log.Contains("big/mesh.cmf: a submesh of 65792 vertices and 130560 faces passes the 16-bit limit"));
}

namespace
{

using namespace Keystone::Test;

// A skinned character as a level designer sets it up: the model and its material defined in
// their sections, the character placed by a scene file.
class SkinModelDefinitionTest : public SceneFixture
{
protected:
    // The three definitions are tied by name: the scene actor "Snake" refers to the model "snake",
    // which refers to the material "scales". Renaming one means changing the place that points to
    // it.
    void WriteData() override
    {
        SkinTest::WriteChain(BasePath() / "chain");
        WriteFile("chain/chain.txt", SkinTest::ChainDescription());
        WriteFile("resources/Material.xml", ObjectElement("Material", "scales", "Material"));
        WriteFile(
            "resources/SkinModel.xml",
            ObjectElement("SkinModel", "snake", "SkinModel",
                          Att("File", "chain/chain.txt") +
                              InstanceAtt("Material", "scales", "MaterialInstance", "MaterialManager")));
        WriteFile("scenes/pit.scene",
                  PlacedActor("Snake", "(0,0,2)", "snake", "SkinModelInstance", "SkinModelManager"));
    }
    // A manager is created before the plugins that take it as their parent.
    void CreateMorePlugins() override
    {
        CreatePlugin<Renderer>(root);
        materials = CreatePlugin<MaterialManager>(root);
        CreatePlugin<Material>(materials);
        skins = CreatePlugin<SkinModelManager>(root);
        CreatePlugin<SkinModelCal>(skins);
        CreatePlugin<SkinModelInstanceCal>(skins);
        // Hands both managers to the base fixture, the materials ahead of the models that refer to
        // them.
        moreManagers = {materials, skins};
    }

    // Null until CreateMorePlugins has run, so tests may use the managers but not member
    // initializers. The class itself doesn't delete them.
    MaterialManager* materials = nullptr;
    SkinModelManager* skins = nullptr;
    // Constructed with the fixture, before SetUp runs, so messages logged during setup are
    // captured too.
    LogCapture log;
};

} // namespace

// Follows the model from its section to the screen: the definition and its material link first,
// then the instance placed by the scene, then one animated frame.
TEST_F(SkinModelDefinitionTest, ASkinnedModelDefinedInItsSectionIsPlacedByASceneFileAndDraws)
{
    auto* snake = dynamic_cast<SkinModelCal*>(skins->FindResource("snake"));
    ASSERT_NE(snake, nullptr);
    EXPECT_EQ(snake->Get("File").ToString(), "chain/chain.txt");
    // The model holds an instance of the material rather than the material itself, so the link to
    // "scales" is checked through the instance's master.
    auto* material = dynamic_cast<MaterialInstance*>(snake->GetMaterial());
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->GetMaster(), materials->FindResource("scales"));

    LoadSceneFile("pit.scene");
    auto* instance = PlacedInstance<SkinModelInstanceCal>("Snake");
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->GetMaster(), snake);
    EXPECT_EQ(instance->GetOwner(), scene->FindObject("Snake"));
    ASSERT_TRUE(snake->IsLoaded());
    EXPECT_EQ(snake->GetAnimationCount(0), 2);
    ASSERT_TRUE(instance->IsLoaded());
    EXPECT_TRUE(instance->IsActive());
    // The id is looked up by name, so the test doesn't depend on the order of the animations in
    // the description.
    instance->PlayAnim(snake->GetAnimationId(0, "bend"), 0.0f, 1, 0.0f);
    instance->_UpdateAnimation(0.1f);
    instance->Render();
    // The draw data is read after the update and the render. One draw covers the whole 2 x 3 grid:
    // 4 faces, 12 indices and 6 vertices.
    EXPECT_EQ(instance->GetSoftwareDraw(0, 0, 0).indexCount, 12);
    EXPECT_EQ(instance->GetSoftwareDraw(0, 0, 0).vertexCount, 6);
    // Comes last so that it covers the loading of the sections, the scene and the model alike.
    ExpectNoLoadErrors(log);
}
