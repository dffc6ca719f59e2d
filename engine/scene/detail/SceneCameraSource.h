// The render scene's camera source on the scene side: the scene manager's current scene's
// active camera, with a shared claim on that scene's object list held from AcquireCamera to
// ReleaseCamera, so the camera cannot leave the scene while a frame is drawn through it.
#pragma once

#include <optional>

#include "engine/kernel/Lock.h"
#include "engine/render/RenderScene.h"

namespace Keystone
{

class SceneManager;

class SceneCameraSource : public ICameraSource
{
public:
    explicit SceneCameraSource(SceneManager& manager) : m_Manager(manager) {}

    ICamera* AcquireCamera() override;
    void ReleaseCamera() override;

private:
    SceneManager& m_Manager;
    std::optional<ScopedReadLock> m_Claim;
};

} // namespace Keystone
