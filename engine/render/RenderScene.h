// Keystone::IRenderable and Keystone::RenderScene: everything drawn object by object goes
// through the one interface and the one container. A render scene is a flat, locked list of
// renderables; the renderer sorts its default scene once a frame and draws it once per pass
// with its "Mask" selecting the layers. Objects are culled against the camera's frustum.
//
// The camera comes from the scene side through ICameraSource (the scene manager installs one:
// the current scene's active camera, with the scene's read claim held during the draw).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/kernel/Lock.h"
#include "engine/kernel/Math.h"
#include "engine/kernel/PluginNode.h"

namespace Keystone
{

class RenderScene;

class IRenderable
{
public:
    IRenderable() = default;
    // A renderable destroyed while listed is reported and removed from its scene.
    virtual ~IRenderable();
    IRenderable(const IRenderable&) = delete;
    IRenderable& operator=(const IRenderable&) = delete;

    // The world matrix; an implementation may fill the scratch matrix and return it.
    virtual const Matrix4* GetWorldMatrix(Matrix4& scratch) = 0;
    // Draws the whole object; the renderer's world matrix is already set.
    virtual void Render() = 0;
    // Draws one part; a material calls it back while it draws the object.
    virtual void DrawGeometry(int32_t part) = 0;
    // The eight world-space corners (corner k: max x when bit 0 is set, y bit 1, z bit 2).
    virtual const Vector3* GetBoundingBox() = 0;

    uint32_t m_RenderMask = 1;
    uint32_t m_LightMask = 1;
    uint64_t m_SortKey = 0;
    RenderScene* m_Scene = nullptr;

private:
    friend class RenderScene;
    // Where the box and the world matrix were at the last draw: only ever prefetched, never
    // read, so a stale address costs a wasted prefetch and nothing else.
    const void* m_BoxSeen = nullptr;
    const void* m_MatrixSeen = nullptr;
};

// What a render scene needs of a camera.
class ICamera
{
public:
    virtual ~ICamera() = default;
    virtual const Matrix4& GetViewMatrix() const = 0;
    virtual const Matrix4& GetProjectionMatrix() const = 0;
    virtual float GetZFar() const = 0;
    // False only when all eight corners lie at or behind one enabled frustum plane.
    virtual bool IsBoxVisible(const Vector3 corners[8]) const = 0;
};

// The scene side: the current scene's active camera, with its read claim taken until Release.
class ICameraSource
{
public:
    virtual ~ICameraSource() = default;
    virtual ICamera* AcquireCamera() = 0; // may return null (the claim is still released)
    virtual void ReleaseCamera() = 0;
};

class RenderScene : public PluginNode
{
    KS_PLUGIN_CLASS(RenderScene, "RenderScene")
    KS_PROTOTYPE(RenderScene)

public:
    RenderScene() = default;
    ~RenderScene() override;

    const char* GetDescription() const override { return "RenderScene"; }
    int32_t GetPluginKind() const override { return kPluginKindPassive; }
    void onUninit() override;
    // Sorts the objects by ascending key (the renderer calls it once a frame).
    void Update() override;

    void AddObject(IRenderable* object);
    void RemoveObject(IRenderable* object);
    // Draws the objects whose mask meets the renderer's "Mask" and whose box the camera sees.
    void Render();
    // The same with a given camera (previews, tests).
    void Render(ICamera* camera);

    ICamera* GetCamera() const { return m_Camera; }
    std::size_t GetObjectCount();
    IRenderable* GetObject(std::size_t index);

    // The process-wide camera source (null: nothing is drawn).
    static void SetCameraSource(ICameraSource* source);
    static ICameraSource* GetCameraSource();

private:
    void Draw(ICamera* camera);

    ICriticalSection m_Lock;
    ICamera* m_Camera = nullptr;
    std::vector<IRenderable*> m_Objects;
};

} // namespace Keystone
