// MapPath: an ordered list of control points in world coordinates and a smooth curve through
// them, parameterised from 0 to 1 by travelled length. Designers place paths in scenes; roads
// (MapRoad) derive from it and lay their strip along the curve.
//
// The points come from the scene definition ("UserXML" / "Curve" "Data": a count, then
// "(x, y, z)" tuples) and, when present, from a loose ".path" file named after the scene and the
// object ("scenes/<scene>/<name>.path", then "<scene>/<name>.path" below the base folder), whose
// version-1 points replace the scene's. The file layout is the path resource's (ParsePathFile).
// The points are world coordinates, so the entity's own transform stays the identity.
#pragma once

#include <string>
#include <vector>

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/Math.h"
#include "engine/scene/Curve.h"
#include "engine/scene/Entity.h"

class MapPath : public Keystone::Entity
{
    KS_PLUGIN_CLASS(MapPath, Keystone::ClassKeys::MapPath)
    KS_PROTOTYPE(MapPath)

public:
    const char* GetDescription() const override { return "MapPath"; }
    void Declare(const char* key) override;
    // Reads the loose ".path" file of this scene and object, then rebuilds the curve.
    void LoadData() override;
    // Reads the points of the "Curve" child's "Data" text.
    void LoadUserXML(Keystone::IXMLElement* element) override;
    // The entity's own joining, then the identity transform.
    void onAddToScene(Keystone::Scene* scene) override;

    // Curve keys from the points: times by travelled length, cubic, tangents computed.
    void RebuildCurve();
    // The origin without points, the single point of a one-point path, else the curve at t.
    Keystone::Vector3 GetPointAt(float t);
    // The curve's derivative at t (not normalised); past either end, the derivative there.
    Keystone::Vector3 GetTangentAt(float t);

    // Replaces the points, recomputes the length and rebuilds the curve.
    void SetPoints(const std::vector<Keystone::Vector3>& points);
    const std::vector<Keystone::Vector3>& GetPoints() const { return m_Points; }
    float GetLength() const { return m_Length; }
    bool IsEdit() const { return m_Edit; }
    const Keystone::Curve& GetCurve() const { return m_Curve; }

    // Reads a "Data" text into points: false when the text holds no comma (nothing to read).
    // A tuple that is not three numbers is skipped with a warning naming `owner`.
    static bool ParseCurveData(const char* text, std::vector<Keystone::Vector3>& points, const char* owner);

protected:
    void _ComputeLength();

    std::vector<Keystone::Vector3> m_Points;
    Keystone::Curve m_Curve;
    float m_Length = 0.0f;
    bool m_Edit = false;
};
