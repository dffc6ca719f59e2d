// The sound listener follows the camera the frame is drawn through: an adapter from the render
// scene's camera source (the scene manager's active camera) to the sound manager's listener
// source, so that neither the scene nor the audio library depends on the other.
#pragma once

namespace Keystone
{
class IAudioListenerSource;
}

// The one adapter of the process (it holds no state of its own).
Keystone::IAudioListenerSource* GetCameraListener();
