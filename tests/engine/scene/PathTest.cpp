/*
 * Tests path resources read from small binary files: point count, length, lookup by fraction,
 * script access, and files that are damaged, absent or packed in an archive. The fixture writes
 * the files together with a list of definitions, and most tests then fetch a path by name through
 * the path manager. The parser is also run directly on raw bytes, without a resource around it.
 */
#include "SceneTestSupport.h"

#include <cstring>

#include <zip.h>

namespace Keystone::Test
{

namespace
{

// Writes version at byte 0, count at byte 4 and then 12 bytes per point. The count is stored as
// given and not compared with the points, so a header can disagree with its data: count 4 with
// three points gives 44 bytes where 56 are needed.
std::string PathBytes(int32_t version, int32_t count, const std::vector<Vector3>& points)
{
    std::string bytes(8 + points.size() * 12, '\0');
    std::memcpy(&bytes[0], &version, 4);
    std::memcpy(&bytes[4], &count, 4);
    for (std::size_t i = 0; i < points.size(); ++i)
        std::memcpy(&bytes[8 + i * 12], &points[i], 12);
    return bytes;
}

std::string Definition(const std::string& name)
{
    return "<Path><Att Name=\"Name\" Val=\"" + name + "\"/><Att Name=\"TypeName\" Val=\"Path\"/></Path>";
}

class PathTest : public SceneFixture
{
protected:
    void WriteData() override
    {
        // Two legs of 10 at a right angle, so the length is 20 and the halfway point is the corner
        // itself.
        const std::vector<Vector3> corner{{0, 0, 0}, {10, 0, 0}, {10, 0, 10}};
        WriteFile("resources/paths/corner.path", PathBytes(1, 3, corner));
        WriteFile("resources/paths/future.path", PathBytes(2, 3, corner));
        WriteFile("resources/paths/negative.path", PathBytes(1, -5, corner));
        WriteFile("resources/paths/oversized.path", PathBytes(1, 4, corner));
        WriteFile("resources/paths/empty.path", PathBytes(1, 0, {}));
        // The first and last points are equal, which is what makes this path closed.
        WriteFile("resources/paths/loop.path", PathBytes(1, 4, {{0, 0, 0}, {4, 0, 0}, {4, 0, 4}, {0, 0, 0}}));
        // Only inside an archive of the base folder, under a name in capitals.
        WritePathArchive("paths.zip", "resources/paths/Packed.path", PathBytes(1, 2, {{0, 0, 0}, {0, 3, 4}}));
        std::string definitions;
        // "missing" has a definition but no file, and "packed" differs in case from its archive
        // entry.
        for (const char* name :
             {"corner", "future", "negative", "oversized", "empty", "loop", "missing", "packed"})
            definitions += Definition(name);
        WriteFile("resources/Path.xml", definitions);
    }
    void WritePathArchive(const char* archive, const char* entry, const std::string& bytes)
    {
        WriteFile(archive, "");
        const std::string path = (std::filesystem::current_path() / "base" / archive).string();
        int error = 0;
        // ZIP_TRUNCATE makes libzip disregard the existing content, so the empty placeholder is
        // not read as an archive.
        zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        ASSERT_NE(zip, nullptr);
        // libzip reads the buffer only in zip_close and, with a last argument of 0, does not free
        // it, so the bytes must stay alive and unchanged until then.
        m_ArchiveBytes = bytes;
        zip_source_t* source = zip_source_buffer(zip, m_ArchiveBytes.data(), m_ArchiveBytes.size(), 0);
        ASSERT_GE(zip_file_add(zip, entry, source, ZIP_FL_OVERWRITE), 0);
        ASSERT_EQ(zip_close(zip), 0);
    }
    Path* Find(const char* name) { return dynamic_cast<Path*>(paths()->FindResource(name)); }
    ResourceManager* paths() { return dynamic_cast<ResourceManager*>(root->FindChild("PathManager")); }

    std::string m_ArchiveBytes;
};

} // namespace

TEST_F(PathTest, CornerPathLengthAndPoints)
{
    Path* path = Find("corner");
    ASSERT_NE(path, nullptr);
    EXPECT_TRUE(path->IsDataLoaded());
    EXPECT_EQ(path->GetNumPoints(), 3);
    EXPECT_FLOAT_EQ(path->GetLength(), 20.0f);
    EXPECT_EQ(path->GetPointAt(0.0f), (Vector3{0, 0, 0}));
    ExpectNear(path->GetPointAt(0.5f), Vector3{10, 0, 0}, 1e-4f);
    EXPECT_EQ(path->GetPointAt(1.0f), (Vector3{10, 0, 10}));
    // A fraction below zero is held at the start of the path.
    EXPECT_EQ(path->GetPointAt(-3.0f), (Vector3{0, 0, 0}));
}

TEST_F(PathTest, GetPointAtFromScripts)
{
    const SValue point = scripts->Eval("gPathManager.corner.GetPointAt(1)", nullptr);
    EXPECT_EQ(point.GetType(), VT_VECTOR3);
    EXPECT_EQ(point.ToVector3(), (Vector3{10, 0, 10}));
    // Without its argument the script call yields the float 0, not a vector.
    const SValue none = scripts->Eval("gPathManager.corner.GetPointAt()", nullptr);
    EXPECT_EQ(none.GetType(), VT_FLOAT);
    EXPECT_EQ(none.ToFloat(), 0.0f);
}

TEST_F(PathTest, OtherVersionOrNoFileGivesOnePointAtTheOrigin)
{
    for (const char* name : {"future", "missing"})
    {
        Path* path = Find(name);
        ASSERT_NE(path, nullptr) << name;
        EXPECT_EQ(path->GetNumPoints(), 1) << name;
        EXPECT_EQ(path->GetPointAt(0.7f), (Vector3{})) << name;
    }
}

TEST_F(PathTest, CountsThatDoNotFitTheFileGiveAnEmptyPath)
{
    // The counts are -5, and 4 with data for three points. No partial path is kept.
    for (const char* name : {"negative", "oversized"})
    {
        Path* path = Find(name);
        ASSERT_NE(path, nullptr) << name;
        EXPECT_EQ(path->GetNumPoints(), 0) << name;
        EXPECT_TRUE(path->GetPoints().empty()) << name;
        EXPECT_EQ(path->GetPointAt(0.5f), (Vector3{})) << name;
    }
    EXPECT_EQ(Find("empty")->GetNumPoints(), 0);
}

TEST_F(PathTest, ParserNeverReadsPastTheBytes)
{
    const std::string bytes = PathBytes(1, 2, {{1, 2, 3}, {4, 5, 6}});
    // Tries each prefix of the 32 bytes. At 20 bytes the header and one whole point are there, yet
    // the count of 2 still makes it a failure.
    for (std::size_t size = 0; size <= bytes.size(); ++size)
    {
        const PathFileData data = ParsePathFile(reinterpret_cast<const uint8_t*>(bytes.data()), size);
        if (size == bytes.size())
        {
            EXPECT_EQ(data.status, PathFileData::STATUS_OK);
            EXPECT_EQ(data.points[1], (Vector3{4, 5, 6}));
        }
        else
            EXPECT_NE(data.status, PathFileData::STATUS_OK) << size;
    }
    // This count times 12 does not fit in 32 bits, so a size check in 32-bit arithmetic could wrap
    // and accept it. The temporary string lives until the call returns.
    const PathFileData huge =
        ParsePathFile(reinterpret_cast<const uint8_t*>(PathBytes(1, 0x7fffffff, {}).data()), 8);
    EXPECT_EQ(huge.status, PathFileData::STATUS_BAD_COUNT);
}

TEST_F(PathTest, ClosedPathHasMatchingEndTangents)
{
    Path* path = Find("loop");
    ASSERT_NE(path, nullptr);
    const auto& keys = path->GetCurve().GetKeys();
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys.front().tangent, keys.back().tangent);
}

TEST_F(PathTest, PathFileInsideAnArchiveIsFound)
{
    Path* path = Find("packed");
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->GetNumPoints(), 2);
    // A single leg of (0, 3, 4) has length sqrt(9 + 16) = 5.
    EXPECT_FLOAT_EQ(path->GetLength(), 5.0f);
}

TEST_F(PathTest, PathMadeAfterStartReadsItsFileThroughTheFileSystem)
{
    WriteFile("resources/paths/upper.path", PathBytes(1, 2, {{0, 0, 0}, {0, 3, 4}}));
    Path* path = dynamic_cast<Path*>(paths()->CreateResource("Path", "upper"));
    ASSERT_NE(path, nullptr);
    path->LoadData();
    EXPECT_FLOAT_EQ(path->GetLength(), 5.0f);
}

} // namespace Keystone::Test
