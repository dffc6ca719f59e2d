/*
 * Reads point files and turns their points into a curve keyed by distance travelled. LoadData
 * opens the file, ParsePathFile checks and decodes the bytes, and SetPoints measures the length
 * and builds the keys that GetPointAt evaluates. A failed load still leaves a usable path, with
 * one point at the origin or none.
 */
#include "engine/scene/Path.h"

#include <cstring>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Format.h"
#include "engine/kernel/Log.h"
#include "engine/resources/FileSystem.h"

namespace Keystone
{

namespace
{

int32_t ReadInt32(const uint8_t* at)
{
    // Built byte by byte, so neither the host's byte order nor the alignment of the data matters.
    // The bytes FF FF FF FF give -1.
    uint32_t value = static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
                     static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
    int32_t result = 0;
    std::memcpy(&result, &value, sizeof(result));
    return result;
}

float ReadFloat(const uint8_t* at)
{
    const int32_t bits = ReadInt32(at);
    float result = 0.0f;
    std::memcpy(&result, &bits, sizeof(result));
    return result;
}

} // namespace

PathFileData ParsePathFile(const uint8_t* data, std::size_t size)
{
    PathFileData file;
    if (data == nullptr)
        size = 0;
    // A file too short for its version counts as version 1.
    if (size >= 4)
        file.version = ReadInt32(data);
    if (file.version != 1)
    {
        file.status = PathFileData::STATUS_OTHER_VERSION;
        return file;
    }
    if (size < 8)
    {
        file.status = PathFileData::STATUS_BAD_COUNT;
        // No count could be read; -1 is what LoadData then logs. Null data ends here too, as size
        // 0.
        file.count = -1;
        return file;
    }
    file.count = ReadInt32(data + 4);
    // Dividing the file's length avoids the overflow that multiplying an unchecked count could
    // cause, and it bounds the resize below. A 43-byte file fits (43 - 8) / 12 = 2 points; spare
    // bytes are ignored.
    const std::size_t fits = (size - 8) / 12;
    if (file.count < 0 || static_cast<std::size_t>(file.count) > fits)
    {
        file.status = PathFileData::STATUS_BAD_COUNT;
        return file;
    }
    file.points.resize(static_cast<std::size_t>(file.count));
    for (std::size_t i = 0; i < file.points.size(); ++i)
    {
        const uint8_t* at = data + 8 + i * 12;
        file.points[i] = Vector3{ReadFloat(at), ReadFloat(at + 4), ReadFloat(at + 8)};
    }
    return file;
}

// =======================================================================================
// Path

void Path::Declare(const char* key)
{
    Resource::Declare(key);
    Declarator d(this, key);
    // Assignments to these two are dropped by the empty callback; SetPoints sets the real number
    // of points.
    d.Attr("NumPoints", &Path::m_NumPoints, 1, &Path::IgnoreCB);
    d.Attr("Edit", &Path::m_Edit, false, &Path::IgnoreCB);
    d.Attr("PathEntity", &Path::m_PathEntity, "PathEntity");
    // Without an argument the float 0, not a vector.
    d.Func<&Path::GetPointAt>("GetPointAt", "(FLOAT)", "VECTOR3", TooFew(0.0f));
}

void Path::onInit()
{
    m_Edit = false;
    PluginNode::onInit();
}

void Path::LoadData()
{
    // No file, or a file of another version: one point at the origin.
    std::vector<Vector3> points{Vector3{}};
    const std::string name = Format("resources/paths/%s.path", m_Name.c_str());
    FileSystem* files = FileSystem::Get();
    if (File* file = files != nullptr ? files->Open(name.c_str(), 0) : nullptr)
    {
        // Kept for the log message, which is written after the file is deleted. The parsed points
        // are copies and outlive the file as well.
        const uint32_t length = file->GetLength();
        const PathFileData data = ParsePathFile(file->GetData(), length);
        file->Delete();
        if (data.status == PathFileData::STATUS_OK)
            points = data.points;
        else if (data.status == PathFileData::STATUS_BAD_COUNT)
        {
            KS_LOG(ERROR, Keystone::Path::LoadData, 98, "Invalid point count %d in %s (%u bytes)", data.count,
                   name.c_str(), static_cast<unsigned>(length));
            // Drops the origin point set above, so a bad count gives 0 points where another
            // version gives 1.
            points.clear();
        }
    }
    SetPoints(points);
    // Set after a failed read too: it says that loading was done, not that a file was found.
    m_DataLoaded = 1;
}

void Path::SetPoints(const std::vector<Vector3>& points)
{
    m_Points = points;
    m_NumPoints = static_cast<int32_t>(m_Points.size());
    // The total is needed before the first key, since each key is a fraction of it.
    m_Length = 0.0f;
    for (std::size_t i = 1; i < m_Points.size(); ++i)
        m_Length += Length(m_Points[i] - m_Points[i - 1]);
    m_Curve.ClearKeys();
    m_Curve.SetDefaultMode(Curve::MODE_CUBIC);
    float along = 0.0f;
    for (std::size_t i = 0; i < m_Points.size(); ++i)
    {
        if (i > 0)
            along += Length(m_Points[i] - m_Points[i - 1]);
        // Points at x = 0, 3 and 10 get keys 0, about 0.3 and just under 1. If all points
        // coincide, the guard keeps the division from being 0 / 0 and every key is 0.
        m_Curve.AddKey(i == 0 ? 0.0f : along / (m_Length + kLengthGuard), m_Points[i]);
    }
    m_Curve.Finalize();
}

Vector3 Path::GetPointAt(float t)
{
    // The curve is consulted only with two or more points. There t is a fraction of the distance,
    // not of the point count.
    if (m_Points.empty())
        return Vector3{};
    if (m_Points.size() == 1)
        return m_Points[0];
    return m_Curve.Evaluate(t);
}

// =======================================================================================
// PathManager

void PathManager::onCreate()
{
    CreatePlugin<Path>(this);
    // Path names this class as the one for its instances.
    CreatePlugin<PathInstance>(this);
}

} // namespace Keystone
