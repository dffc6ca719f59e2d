// CameraPathEventListener: what a camera-path instance tells as it passes the event keys of its
// path (the event's text). Cinematic actions listen to run the texts on their character.
// Least form: the camera paths themselves arrive with the game cameras.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CameraPathEventListener
{
public:
    virtual int32_t OnEvent(const char* text) = 0;
    virtual ~CameraPathEventListener() = default;
};

// --- Least camera paths (the game cameras bring the real ones) ---------------------------------
// A path lasts its duration and tells its event texts at their times; an instance is one run of
// it, owning its listener.
struct CameraPathEvent
{
    float time = 0.0f;
    std::string text;
};

class CameraPath;

struct CameraPathInstance
{
    const CameraPath* path = nullptr;
    CameraPathEventListener* listener = nullptr; // owned
    float time = 0.0f;
    std::size_t nextEvent = 0;

    float GetDuration() const;
    ~CameraPathInstance() { delete listener; }
};

class CameraPath
{
public:
    float duration = 0.0f;
    std::vector<CameraPathEvent> events; // in time order

    // A new instance of the path (null without one); it owns the listener either way.
    static CameraPathInstance* CreateCameraPathInstance(const CameraPath* path,
                                                        CameraPathEventListener* listener)
    {
        if (path == nullptr)
        {
            delete listener;
            return nullptr;
        }
        auto* instance = new CameraPathInstance;
        instance->path = path;
        instance->listener = listener;
        return instance;
    }
    // Advances the instance, telling the events passed; false once it is over.
    static bool UpdateCameraPathInstance(CameraPathInstance* instance, float dt)
    {
        if (instance == nullptr || instance->path == nullptr)
            return false;
        instance->time += dt;
        const std::vector<CameraPathEvent>& events = instance->path->events;
        while (instance->nextEvent < events.size() && events[instance->nextEvent].time <= instance->time)
        {
            if (instance->listener != nullptr)
                instance->listener->OnEvent(events[instance->nextEvent].text.c_str());
            ++instance->nextEvent;
        }
        return instance->time < instance->path->duration;
    }
    static void DeleteCameraPathInstance(CameraPathInstance* instance) { delete instance; }
};

inline float CameraPathInstance::GetDuration() const
{
    return path != nullptr ? path->duration : 0.0f;
}
