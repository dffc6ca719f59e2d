// What the tests that draw a level with the game's renderer on the headless GL device (llvmpipe
// through EGL) share: the device started at a square size, a game camera placed and made the
// scene's and the game's, and the picture's pixel where a world point shows. Pictures are read
// back with ReadBackBuffer, which saves them under the build folder.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/kernel/Plugins.h"
#include "engine/render/dx9/ShaderManagerDX.h"
#include "engine/scene/GameCamera.h"
#include "engine/scene/Scene.h"
#include "game/flow/Game.h"
#include "game/render/RendererTundra.h"
#include "tests/engine/render/RenderTestSupport.h"

namespace Keystone::Test
{

// Starts the renderer's device at size x size without vsync, the shader cache it writes at
// shutdown going to the named file of the temporary folder; the test fails when the device is not
// ready.
inline void StartPictureDevice(RendererTundra* renderer, uint16_t size, const std::string& cacheFile)
{
    if (auto* shaders = dynamic_cast<DX9::ShaderManagerDX*>(Plugins::Get(ShaderManager::ClassKey)))
        shaders->SetCacheWritePath((std::filesystem::temp_directory_path() / cacheFile).string());
    renderer->SetAppliedWindowState(size, size, 0, false);
    renderer->SetVSync(false);
    renderer->CreateDevice();
    renderer->ProcessMainThreadCalls(true);
    ASSERT_TRUE(renderer->IsDeviceReady());
}

// The game camera of a square picture (60 degrees, depth 1 to 100) at the position, pitched down by
// the angle (whichever sign of it looks down), made the scene's active camera and the game's.
inline void PlacePictureCamera(GameCamera* camera, Scene* scene, Game* game, float pitchDown,
                               const Vector3& position)
{
    camera->Set("Fov", SValue::FromFloat(60.0f));
    camera->Set("Aspect", SValue::FromFloat(1.0f));
    camera->Set("zNear", SValue::FromFloat(1.0f));
    camera->Set("zFar", SValue::FromFloat(100.0f));
    Quaternion rotation = QuaternionFromEulerDegrees(0.0f, pitchDown, 0.0f);
    if (QuaternionToMatrix3(rotation).m[2][1] > 0.0f)
        rotation = QuaternionFromEulerDegrees(0.0f, -pitchDown, 0.0f);
    camera->SetRotValue(rotation);
    camera->SetPosValue(position);
    scene->AddObject(camera);
    scene->SetActiveCamera(camera);
    game->SetGameCamera(camera);
}

// The pixel of a size x size picture (rows top first) where the camera shows the world point; the
// point must lie in the picture.
inline Rgba PictureAt(const std::vector<Rgba>& pixels, uint16_t size, const Camera& camera,
                      const Vector3& world)
{
    const Vector3 ndc = Matrix4TransformPoint(camera.GetViewProjectionMatrix(), world);
    const int column = int((ndc.x + 1.0f) * 0.5f * size);
    const int row = int((1.0f - ndc.y) * 0.5f * size);
    EXPECT_TRUE(column >= 0 && column < int(size) && row >= 0 && row < int(size)) << column << ", " << row;
    return pixels[size_t(std::clamp(row, 0, int(size) - 1)) * size +
                  size_t(std::clamp(column, 0, int(size) - 1))];
}

inline int Brightness(const Rgba& p)
{
    return int(p.r) + int(p.g) + int(p.b);
}

} // namespace Keystone::Test
