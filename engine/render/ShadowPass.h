// Keystone::ShadowPass: draws one light's shadow map from the light's first camera. The map (the
// light instance's "Shadowmap" render texture, a one-channel float target) receives the clip depth
// of the nearest surface in red; a depth target of the same size keeps the nearest one. Afterwards
// the light carries the world-to-map matrix and lit materials compare against the map in the shader
// (the device has no depth comparison of its own). Targets go back to the back buffer.
#pragma once

#include <cstdint>

namespace Keystone
{

class LightInstance;
class RenderScene;
class RenderTexture;

class ShadowPass
{
public:
    // The layers drawn into shadow maps by default: "Default".
    static constexpr int32_t kDefaultMask = 1;

    // False (and the light's shadow cleared) when the light has no ready map or camera, or the
    // renderer is missing.
    static bool Render(LightInstance* light, RenderScene* scene, RenderTexture* depthTarget,
                       int32_t mask = kDefaultMask);
};

} // namespace Keystone
