/*
 * Hands the view matrix of the render scene's current camera to the sound manager, through one
 * shared stateless object.
 */
#include "game/app/CameraListener.h"

#include "engine/audio/SoundManager.h"
#include "engine/render/RenderScene.h"

using namespace Keystone;

namespace
{

class CameraListener : public IAudioListenerSource
{
public:
    bool GetListenerViewMatrix(Matrix4& view) override
    {
        ICameraSource* source = RenderScene::GetCameraSource();
        if (source == nullptr)
            return false;
        const ICamera* camera = source->AcquireCamera();
        if (camera != nullptr)
            view = camera->GetViewMatrix();
        // Balances AcquireCamera even when it gave null; the matrix is copied out before this.
        source->ReleaseCamera();
        return camera != nullptr;
    }
};

} // namespace

IAudioListenerSource* GetCameraListener()
{
    static CameraListener listener;
    return &listener;
}
