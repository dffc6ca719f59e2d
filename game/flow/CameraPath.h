// CameraPathEventListener: what a camera-path instance tells as it passes the event keys of its
// path (the event's text). Cinematic actions listen to run the texts on their character.
// Least form: the camera paths themselves arrive with the game cameras.
#pragma once

#include <cstdint>

class CameraPathEventListener
{
public:
    virtual int32_t OnEvent(const char* text) = 0;
    virtual ~CameraPathEventListener() = default;
};
