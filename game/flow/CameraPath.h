// Camera paths: recorded camera flights (".cam" text files exported frame by frame from a
// modelling tool) with timed action texts. A CameraPathInstance is one run of a path on the
// game clock; it samples the path and hands the action texts it passes to its listener.
//
// Ownership: paths and instances are shared. The game's path cache, the instance list, the
// path-flying camera node and the action that started a run each hold their own share, so a
// path reloaded or a list emptied while something still plays it never leaves a dangling
// pointer behind. Emptying the list (DeleteAllCameraPathInstances, when play starts) also stops
// every instance: a stopped instance no longer advances or fires.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/kernel/Math.h"

class Character;

// What a camera-path instance tells as it passes the action keys of its path (the key's text).
// Cinematic actions listen to run the texts on their character.
class CameraPathEventListener
{
public:
    virtual int32_t OnEvent(const char* text) = 0;
    virtual ~CameraPathEventListener() = default;
};

// One recorded frame. A sample carries position, rotation and Fov only.
struct CameraPathKey
{
    Keystone::Vector3 position;
    Keystone::Quaternion rotation;
    float fov = 0.0f; // degrees
    Keystone::Vector3 forward;
    Keystone::Vector3 up;
};

// An action key: a script chunk for the listener at a time (seconds from the start).
struct CameraPathEvent
{
    float time = 0.0f;
    std::string text;
};

class CameraPath;

struct CameraPathInstance
{
    std::shared_ptr<const CameraPath> path;
    std::unique_ptr<CameraPathEventListener> listener; // owned: destroyed with the instance
    float time = 0.0f;                                 // seconds played
    CameraPathKey current;                             // the last sample
    Character* owner = nullptr;                        // who the run plays for (not counted)
    uint64_t lastClockUs = 0;                          // game clock at the previous step
    bool stopped = false;                              // ended with the instance list

    float GetDuration() const;
};

class CameraPath
{
public:
    float duration = 0.0f;             // seconds: keys / Fps
    std::vector<CameraPathKey> keys;   // one per recorded frame
    std::vector<CameraPathEvent> events; // the action keys, in file order

    // A new instance at time 0 sampled there, listed; null (the listener destroyed) without a
    // path.
    static std::shared_ptr<CameraPathInstance> CreateCameraPathInstance(std::shared_ptr<const CameraPath> path,
                                                                        CameraPathEventListener* listener);
    // One step on the game clock: the first step is 0.01 s, every later one the clock's advance
    // since the previous; the action keys passed fire, then the current key is sampled.
    static void UpdateCameraPathInstance(CameraPathInstance* instance);
    // The same step against a given clock (microseconds).
    static void UpdateCameraPathInstance(CameraPathInstance* instance, uint64_t clockUs);
    // Unlinks the instance from the list (its holders keep their shares); an instance that is
    // not listed is reported.
    static void DeleteCameraPathInstance(const CameraPathInstance* instance);
    // Stops every listed instance (listeners destroyed) and empties the list.
    static void DeleteAllCameraPathInstances();
    static std::size_t GetInstanceCount();

    // The key at a time: keys i and i + 1 interpolated (rotation from the interpolated forward
    // and up), the last key as stored from its frame on; the origin, no rotation and Fov 0
    // without keys.
    static CameraPathKey SampleCameraPath(const CameraPath& path, float t);
    // Calls the listener with every action key from time `from` through `from + step` (a key
    // exactly at `from` fires too).
    static void FireActionKeys(CameraPathInstance& instance, float from, float step);
    // Pitch asin(-y) about X and yaw atan2(x, z) about Y; no roll.
    static Keystone::Quaternion DirectionToRotation(const Keystone::Vector3& forward);
};

inline float CameraPathInstance::GetDuration() const
{
    return path != nullptr ? path->duration : 0.0f;
}

// Fills the path from the ".cam" text. Numbers are read the same whatever the locale. Refused
// (false, logged with the name) unless "Fps=" gives a rate above 0 and at least one camera key
// exists; a line with a token over 127 characters is dropped.
bool ParseCameraPath(CameraPath& path, std::string_view text, const char* name);
// The ".cam" file through the file system; false when it is missing, empty or refused.
bool LoadCameraPathFile(CameraPath& path, const char* fileName);
