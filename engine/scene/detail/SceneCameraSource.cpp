/*
 * Looks up the current scene's camera under a read lock that outlives the call.
 */
#include "engine/scene/detail/SceneCameraSource.h"

#include "engine/scene/Entity.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"

namespace Keystone
{

ICamera* SceneCameraSource::AcquireCamera()
{
    m_Claim.reset();
    Scene* scene = m_Manager.GetCurrentScene();
    if (scene == nullptr)
        return nullptr;
    m_Claim.emplace(*scene);
    // The claim stays held even when this cast gives null, until release or the next acquire.
    return dynamic_cast<ICamera*>(scene->GetCamera());
}

void SceneCameraSource::ReleaseCamera()
{
    m_Claim.reset();
}

} // namespace Keystone
