// Keystone::Path: a named point path read from "resources/paths/<Name>.path" and evaluated as
// a smooth curve parameterised by distance along its points; scripts ask for the point at a
// fraction of its length ("GetPointAt"). Paths are defined in the path manager's definitions
// file ("resources/<section>.xml", section "Path"); the definition's name names the file.
//
// Path file, little-endian: int32 version (1), int32 count, then count points of three floats.
// The file is outside input: a count that does not fit the file's length is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/kernel/Math.h"
#include "engine/kernel/String.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceManager.h"
#include "engine/scene/Curve.h"

namespace Keystone
{

// What a path file holds.
struct PathFileData
{
    enum Status
    {
        STATUS_OK,            // version 1 with a count that fits the file
        STATUS_OTHER_VERSION, // read as no file at all: one point at the origin
        STATUS_BAD_COUNT      // negative, or more points than the file holds: an empty path
    };
    Status status = STATUS_OK;
    int32_t version = 1;
    int32_t count = 0;
    std::vector<Vector3> points;
};

// Reads the bytes of a path file; never reads past size.
PathFileData ParsePathFile(const uint8_t* data, std::size_t size);

class Path : public Resource
{
    KS_PLUGIN_CLASS(Path, "Path")
    KS_PROTOTYPE(Path)

public:
    // Guard added to the length so that the last key stays just below 1.
    static constexpr float kLengthGuard = 0.00001f;

    int32_t GetPluginKind() const override { return kPluginKindPassive; }
    const char* GetDescription() const override { return "Path"; }
    void Declare(const char* key) override;
    void onInit() override;
    // A path is read once and never idles out.
    void Update() override {}
    void onUninit() override { m_Initialised = false; }
    const char* GetInstanceClassKey() const override { return "PathInstance"; }
    // Reads "resources/paths/<Name>.path" through the file system and prepares the curve.
    void LoadData() override;

    // The origin without points, the point of a one-point path, else the curve at t (0 at the
    // first point, just below 1 at the last).
    Vector3 GetPointAt(float t);
    // Replaces the points (what LoadData does with the file's points) and prepares the curve.
    void SetPoints(const std::vector<Vector3>& points);

    const std::vector<Vector3>& GetPoints() const { return m_Points; }
    float GetLength() const { return m_Length; }
    int32_t GetNumPoints() const { return m_NumPoints; }
    bool IsDataLoaded() const { return m_DataLoaded != 0; }
    const Curve& GetCurve() const { return m_Curve; }

    void IgnoreCB(const SValue& value, uint32_t index) {}

private:
    int32_t m_DataLoaded = 0;
    std::vector<Vector3> m_Points;
    Curve m_Curve;
    float m_Length = 0.0f;
    int32_t m_NumPoints = 1;
    bool m_Edit = false;
    String m_PathEntity;
};

class PathInstance : public ResourceInstance
{
    KS_PLUGIN_CLASS(PathInstance, "PathInstance")
    KS_PROTOTYPE(PathInstance)

public:
    int32_t GetPluginKind() const override { return kPluginKindPassive; }
    const char* GetDescription() const override { return "PathInstance"; }
};

class PathManager : public ResourceManager
{
    KS_PLUGIN_CLASS(PathManager, "PathManager")

public:
    int32_t GetPluginKind() const override { return kPluginKindLifecycle; }
    const char* GetDescription() const override { return "PathManagerBase"; }
    const char* GetSectionName() const override { return "Path"; }
    bool HasDefinitions() const override { return true; }
    void onCreate() override;
};

} // namespace Keystone
