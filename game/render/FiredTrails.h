// FiredTrails: the game's ribbon trail. Attached to a moving entity (a projectile, a sword, a
// leaping creature) its FiredTrailsInstance records points along the owner's path in a fixed
// ring, ages them, and draws three crossed ribbons through them with the immediate renderer, so
// the band keeps its width from every side.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/geometry/RenderableInstance.h"
#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/String.h"
#include "engine/scene/Curve.h"

class FiredTrails : public Keystone::EntityResource
{
    KS_PLUGIN_CLASS(FiredTrails, Keystone::ClassKeys::FiredTrails)
    KS_PROTOTYPE(FiredTrails)

public:
    static constexpr int32_t kMaxPoints = 512;

    FiredTrails();

    int32_t GetPluginKind() const override { return Keystone::kPluginKindPassive; }
    const char* GetDescription() const override { return "FiredTrails"; }
    const char* GetInstanceClassKey() const override { return Keystone::ClassKeys::FiredTrailsInstance; }
    void Declare(const char* key) override;
    // A fixed small cube: the instances report their own extent.
    void GetBoundingBox(float box[6]) override;

    void SetMaterialCB(const Keystone::SValue& value, uint32_t index);
    // Clamps to -1..512, then asks for a reload.
    void SetMaxPointsCB(const Keystone::SValue& value, uint32_t index);
    void SetColorsCurveCB(const Keystone::SValue& value, uint32_t index);
    void IgnoreCB(const Keystone::SValue&, uint32_t) {}

    // The ring an instance holds: "MaxPoints", or without it 60 points per whole second of life
    // (nearest, halves to even), never more than kMaxPoints nor fewer than 1.
    uint32_t GetRingSize() const;
    Keystone::Curve4& GetCurve() { return m_Curve; }

    Keystone::ILoadable* m_Material = nullptr;
    int32_t m_MaxPoints = 128;
    float m_LifeTime = 1.0f;
    float m_MinEmitSpeed = 0.0f; // data only
    float m_AnimSpeed = 0.0f;    // data only
    Keystone::Vector2 m_Size{1, 1};
    Keystone::Vector4 m_StartColor{1, 1, 1, 1};
    Keystone::Vector4 m_MidColor{1, 1, 1, 1};
    Keystone::Vector4 m_EndColor{1, 1, 1, 1};
    Keystone::Vector4 m_Colors{1, 1, 1, 1}; // stands for the curve; assignments are ignored
    Keystone::String m_ColorsCurve;
    Keystone::Vector2 m_Alpha{1, 1}; // data only
    int32_t m_RenderMask = 1;

private:
    Keystone::Curve4 m_Curve;
};

class FiredTrailsInstance : public Keystone::RenderableEntityResourceInstance
{
    KS_PLUGIN_CLASS(FiredTrailsInstance, Keystone::ClassKeys::FiredTrailsInstance)
    KS_PROTOTYPE(FiredTrailsInstance)

public:
    // A point of the trail: where it was made, the owner's local Z, X and Y axes at that moment
    // scaled to half the ribbon width, and its remaining time (-1: empty).
    struct Point
    {
        Keystone::Vector3 position;
        Keystone::Vector3 axes[3];
        float remaining = -1.0f;
    };
    static_assert(sizeof(Point) == 52);

    // The fixed ring of points; the head is the slot the next point goes to, which is also the
    // oldest point.
    class PointRing
    {
    public:
        void Resize(uint32_t count);
        void Clear();
        uint32_t Push(const Point& point);
        // i = 0 is the oldest.
        Point& At(uint32_t i) { return m_Points[(m_Head + i) % m_Points.size()]; }
        const Point& At(uint32_t i) const { return m_Points[(m_Head + i) % m_Points.size()]; }
        Point& Slot(uint32_t slot) { return m_Points[slot]; }
        uint32_t Size() const { return static_cast<uint32_t>(m_Points.size()); }
        uint32_t Head() const { return m_Head; }

    private:
        std::vector<Point> m_Points;
        uint32_t m_Head = 0;
    };

    int32_t GetPluginKind() const override { return Keystone::kPluginKindPassive; }
    const char* GetDescription() const override { return "FiredTrailsInstance"; }
    void Declare(const char* key) override;
    void onInit() override;
    bool IsReusableAsCopy() const override { return true; }

    void Update() override;
    bool onLoad() override;
    bool onUnload() override;
    void onAttach(Keystone::PluginNode* entity) override;
    void onDetach(Keystone::PluginNode* entity) override;
    void SetActive(bool active) override;
    void UpdateWorldBounds() override;
    // The cube of half-size equal to the trail radius.
    void GetBoundingBox(float box[6]) override;
    using RenderableEntityResourceInstance::GetBoundingBox;

    // IRenderable
    const Keystone::Matrix4* GetWorldMatrix(Keystone::Matrix4& scratch) override;
    void Render() override;

    // One frame step of dt seconds at the world position and rotation (Update runs it with the
    // frame time and the transform).
    void Step(float dt, const Keystone::Vector3& position, const Keystone::Quaternion& rotation);

    bool IsEnabled() const { return m_Enabled; }
    void SetEnabled(bool enabled) { m_Enabled = enabled; }
    const PointRing& GetRing() const { return m_ring; }
    PointRing& _GetRing() { return m_ring; }
    int32_t GetNewest() const { return m_newest; }
    float GetRadius() const { return m_radius; }
    // The colour of a point h of its life left (1 new, 0 spent).
    static Keystone::Vector4 ColorAt(FiredTrails& master, float h);

private:
    FiredTrails* _Master() const;
    void _ForgetPoints();

    PointRing m_ring;
    int32_t m_newest = -1;
    Keystone::Vector3 m_emission;
    float m_radius = 0.0f;
    bool m_Enabled = true;
};
