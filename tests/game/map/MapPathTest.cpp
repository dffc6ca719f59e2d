// Map paths: the curve by travelled length, its ends and tangents, the scene's "Curve" text,
// the loose ".path" files in their lookup order (bad counts ignored), and the identity
// transform on joining.
#include "game/map/MapPath.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/resources/XML.h"
#include "tests/game/GameTestSupport.h"
#include "tests/support/LogCapture.h"

namespace Keystone::Test
{
namespace
{

// Fixture for the path tests: a game scene with the MapPath class added. Paths from MakePath stay
// outside the scene, so the fixture owns them and deletes them itself.
class MapPathTest : public GameSceneFixture
{
protected:
    void CreateMorePlugins() override
    {
        GameSceneFixture::CreateMorePlugins();
        CreatePlugin<::MapPath>(root);
    }

    ::MapPath* MakePath(const std::vector<Vector3>& points)
    {
        // Every path made here is called "Trail"; the warning text and the ".path" file names
        // checked below depend on that name.
        auto* path = Make<::MapPath>("MapPath", "Trail");
        made.push_back(path);
        path->SetPoints(points);
        return path;
    }

    // Reads the "UserXML" element of the text into the path.
    static void LoadUserXML(::MapPath* path, const std::string& userXML)
    {
        // The document lives only for this call, so the path has to take over what it needs while
        // loading. A failed ASSERT leaves just this helper, not the calling test.
        ITiXMLDoc doc("user");
        ASSERT_TRUE(doc.Parse(userXML.data(), userXML.size()));
        path->LoadUserXML(doc.FirstChildElement("UserXML"));
    }

    // Builds the bytes of a ".path" file: version at offset 0, count at 4, then 12 bytes a point
    // from offset 8, so three points make 44 bytes. The count is passed apart from the points so
    // that a header can disagree with its data. Copying whole points relies on Vector3 being three
    // packed floats.
    static std::string PathBytes(int32_t version, int32_t count, const std::vector<Vector3>& points)
    {
        std::string bytes(8 + points.size() * 12, '\0');
        std::memcpy(bytes.data(), &version, 4);
        std::memcpy(bytes.data() + 4, &count, 4);
        for (std::size_t i = 0; i < points.size(); ++i)
            std::memcpy(bytes.data() + 8 + i * 12, &points[i], 12);
        return bytes;
    }

    // The paths go first, while the plugins and the scene that the base fixture takes down still
    // stand.
    void TearDown() override
    {
        for (::MapPath* path : made)
            path->Delete();
        GameSceneFixture::TearDown();
    }

    std::vector<::MapPath*> made;
};

// Compares each component by itself, so a failure names the axis that is off.
void ExpectNear(const Vector3& got, const Vector3& want, float tolerance = 1e-4f)
{
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

// Two legs of 10 make the length 20. A key's time is its distance over the length plus 0.00001,
// which keeps the last key just below 1. Tangents are a quarter of the span between the
// neighbours: (10, 0, 0) x 0.25 at the start, (10, 0, 10) x 0.25 at the corner.
TEST_F(MapPathTest, CornerPathHasLengthKeyTimesEndsAndTangents)
{
    ::MapPath* path = MakePath({{0, 0, 0}, {10, 0, 0}, {10, 0, 10}});
    EXPECT_FLOAT_EQ(path->GetLength(), 20.0f);
    const auto& keys = path->GetCurve().GetKeys();
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_FLOAT_EQ(keys[0].t, 0.0f);
    EXPECT_FLOAT_EQ(keys[1].t, 10.0f / 20.00001f);
    EXPECT_FLOAT_EQ(keys[2].t, 20.0f / 20.00001f);
    EXPECT_LT(keys[2].t, 1.0f);
    ExpectNear(keys[0].tangent, {2.5f, 0, 0});
    ExpectNear(keys[1].tangent, {2.5f, 0, 2.5f});
    ExpectNear(path->GetPointAt(0.0f), {0, 0, 0});
    ExpectNear(path->GetPointAt(1.0f), {10, 0, 10});
    // The corner's key lies at 10 / 20.00001, a hair below 0.5, so this point is already on the
    // second leg and gets a wider tolerance.
    ExpectNear(path->GetPointAt(0.5f), {10, 0, 0}, 1e-3f);
    // At the start the derivative is three times the first handle; past either end, the end's.
    ExpectNear(path->GetTangentAt(0.0f), {7.5f, 0, 0});
    ExpectNear(path->GetTangentAt(-0.5f), {7.5f, 0, 0});
    const Vector3 beyond = path->GetTangentAt(1.02f);
    EXPECT_GT(beyond.z, 0.0f);
    ExpectNear(beyond, path->GetTangentAt(keys[2].t - 1e-6f), 1e-2f);
}

// Without points the answer is the origin, with one point that point, whatever the time asked.
// Neither has a direction, so the tangent is zero instead of a division by a zero length.
TEST_F(MapPathTest, EmptyAndOnePointPathsAnswerTheirPoint)
{
    ::MapPath* empty = MakePath({});
    ExpectNear(empty->GetPointAt(0.3f), {0, 0, 0});
    ExpectNear(empty->GetTangentAt(0.3f), {0, 0, 0});
    ::MapPath* one = MakePath({{4, 5, 6}});
    ExpectNear(one->GetPointAt(0.7f), {4, 5, 6});
    ExpectNear(one->GetTangentAt(0.7f), {0, 0, 0});
}

// A path whose last point repeats its first is a loop, so the tangent at the seam spans the points
// on both sides of it: ((4, 0, 0) - (4, 0, 4)) x 0.25 = (0, 0, -1). Treated as an open end, the
// first key would get (1, 0, 0).
TEST_F(MapPathTest, ClosedLoopSharesItsEndTangent)
{
    ::MapPath* path = MakePath({{0, 0, 0}, {4, 0, 0}, {4, 0, 4}, {0, 0, 0}});
    const auto& keys = path->GetCurve().GetKeys();
    ASSERT_EQ(keys.size(), 4u);
    // First: (Q1 - Q(n-2)) x 0.25; last: the same.
    ExpectNear(keys[0].tangent, Vector3{4 - 4, 0, 0 - 4} * 0.25f);
    ExpectNear(keys[3].tangent, keys[0].tangent);
}

TEST_F(MapPathTest, CurveDataTexts)
{
    struct Case
    {
        const char* data;
        std::size_t points; // after reading
        bool warns;
    };
    // The tuples that can be read decide the number of points, not the leading count: in the fifth
    // text one tuple holds a letter and one has two numbers, so a single point remains of the 3
    // announced.
    const Case cases[] = {
        {"3,(0, 0, 0),(1, 0, 0),(2, 0, 0)", 3, false},
        {"2,(0,0,0) ,(10, 0, 5)", 2, false},
        {"0", 0, false},
        {"", 0, false},
        {"3,(1, x, 2),(3, 4, 5),(6, 7)", 1, true},
        {"1,(1e2, -2.5, 3)", 1, false},
    };
    // Each text is read into a fresh path of two points and length 8, so whatever the reading
    // leaves untouched shows up as 2 points or a length of 8.
    for (const Case& c : cases)
    {
        ::MapPath* path = MakePath({{0, 0, 0}, {0, 0, 8}});
        LogCapture log;
        LoadUserXML(path, std::string("<UserXML><Curve Data=\"") + c.data + "\"/></UserXML>");
        EXPECT_EQ(path->GetPoints().size(), c.points) << c.data;
        EXPECT_EQ(log.Contains("Bad point in the curve of 'Trail'"), c.warns) << c.data;
        if (c.points == 0)
        {
            // No tuple: the length and the curve keep their earlier state.
            EXPECT_FLOAT_EQ(path->GetLength(), 8.0f) << c.data;
            EXPECT_EQ(path->GetCurve().GetKeyCount(), 2u) << c.data;
        }
    }
    ::MapPath* path = MakePath({});
    LoadUserXML(path, "<UserXML><Curve Data=\"1,(1e2, -2.5, 3)\"/></UserXML>");
    ExpectNear(path->GetPoints()[0], {100.0f, -2.5f, 3.0f});
    // An element without "Curve" also empties the points; the one read just before does not
    // survive.
    LoadUserXML(path, "<UserXML><Other/></UserXML>");
    EXPECT_TRUE(path->GetPoints().empty());
}

TEST_F(MapPathTest, PathFilesInLookupOrder)
{
    // Both lookup names contain the scene's name, which saving sets to "level", so this has to
    // come before any LoadData.
    ASSERT_TRUE(scene->Save("level.scene"));
    ASSERT_EQ(scene->GetSceneName(), "level");
    // The scene's points measure 6 and the file's 3 + 4 = 7, so the length alone tells which
    // source was used.
    const std::vector<Vector3> scenePoints{{0, 0, 0}, {0, 0, 6}};
    const std::vector<Vector3> filePoints{{1, 0, 0}, {1, 0, 3}, {5, 0, 3}};
    struct Case
    {
        const char* what;
        std::string first;  // "scenes/level/Trail.path" (empty: no file)
        std::string second; // "level/Trail.path"
        std::size_t points;
        float length;
        bool warns;
    };
    const std::string good = PathBytes(1, 3, filePoints);
    // An unknown version is passed over silently, while a negative count or one larger than the
    // data holds is refused with a warning; in both cases the scene's points stay. A count of 0 is
    // valid and empties the path, its length included.
    const Case cases[] = {
        {"version 1 replaces", good, "", 3, 7.0f, false},
        {"second name", "", good, 3, 7.0f, false},
        {"first wins", PathBytes(1, 1, {{9, 9, 9}}), good, 1, 0.0f, false},
        {"version 2 ignored", PathBytes(2, 3, filePoints), "", 2, 6.0f, false},
        {"count 0 empties", PathBytes(1, 0, {}), "", 0, 0.0f, false},
        {"count -1", PathBytes(1, -1, filePoints), "", 2, 6.0f, true},
        {"too many", PathBytes(1, 4, filePoints), "", 2, 6.0f, true},
        {"short", good.substr(0, good.size() - 5), "", 2, 6.0f, true},
        {"none", "", "", 2, 6.0f, false},
    };
    for (const Case& c : cases)
    {
        // Files of the previous case would otherwise win the lookup. Removing a file that does not
        // exist is no error.
        std::filesystem::remove(BasePath() / "scenes/level/Trail.path");
        std::filesystem::remove(BasePath() / "level/Trail.path");
        if (!c.first.empty())
            WriteFile("scenes/level/Trail.path", c.first);
        if (!c.second.empty())
            WriteFile("level/Trail.path", c.second);
        ::MapPath* path = MakePath(scenePoints);
        LogCapture log;
        path->LoadData();
        EXPECT_EQ(path->GetPoints().size(), c.points) << c.what;
        EXPECT_FLOAT_EQ(path->GetLength(), c.length) << c.what;
        EXPECT_EQ(log.Contains("scenes/level/Trail.path"), c.warns) << c.what;
        if (c.points == 0)
            ExpectNear(path->GetPointAt(0.5f), {0, 0, 0});
    }
    // Without points and without a file, the origin.
    std::filesystem::remove(BasePath() / "scenes/level/Trail.path");
    ::MapPath* bare = MakePath({});
    bare->LoadData();
    ASSERT_EQ(bare->GetPoints().size(), 1u);
    ExpectNear(bare->GetPoints()[0], {0, 0, 0});
}

TEST_F(MapPathTest, NamesThatLeaveTheBaseFolderAreNotRead)
{
    ASSERT_TRUE(scene->Save("level.scene"));
    ASSERT_EQ(scene->GetSceneName(), "level");
    WriteFile("../outside.path", PathBytes(1, 1, {{7, 7, 7}}));
    // From "level/" this name resolves to "../outside.path", the very file written above. That
    // file holds one point and the path two, so the count shows whether it was read.
    auto* path = Make<::MapPath>("MapPath", "../../outside");
    made.push_back(path);
    path->SetPoints({{0, 0, 0}, {0, 0, 2}});
    path->LoadData();
    EXPECT_EQ(path->GetPoints().size(), 2u);
}

TEST_F(MapPathTest, JoiningResetsTheTransform)
{
    auto* path = Make<::MapPath>("MapPath", "Trail");
    path->SetPosValue({3, 4, 5});
    path->SetRotValue(Quaternion{0, 0.7071068f, 0, 0.7071068f});
    path->SetScaleValue({2, 2, 2});
    scene->AddObject(path);
    // AddObject alone is not enough: the joining, and with it the reset, happens in the frame.
    Frame();
    EXPECT_EQ(path->GetPos(), (Vector3{0, 0, 0}));
    EXPECT_EQ(path->GetRot(), (Quaternion{0, 0, 0, 1}));
    EXPECT_EQ(path->GetScale(), (Vector3{1, 1, 1}));
}

} // namespace
} // namespace Keystone::Test
