/*
 * Turns the text of a recorded camera flight into keys and timed events, then plays it back as
 * instances stepped by a microsecond clock. Parsing works line by line: the small readers at the
 * top pull numbers, frame lists and quoted texts out of a line, and the event times become seconds
 * only at the end, once the frame rate is known. An update advances an instance's time, hands the
 * events it passed to the listener, then samples the path at the new time. Instances sit in one
 * file-wide list that holds a share of each until it is deleted singly or the list is emptied.
 */
#include "game/flow/CameraPath.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "engine/kernel/Log.h"
#include "game/flow/Game.h"
#include "game/flow/GameFiles.h"

using namespace Keystone;

namespace
{

// Every running instance, in creation order.
std::vector<std::shared_ptr<CameraPathInstance>> g_Instances;

// Limits both a run of number characters and a quoted text: 127 characters pass, 128 are refused.
constexpr std::size_t kMaxToken = 127;
// Used for the step taken while an instance's time is still 0, when there is no earlier clock
// value to measure from.
constexpr float kFirstStepSeconds = 0.01f;

Vector3 Lerp3(const Vector3& a, const Vector3& b, float f)
{
    return {a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.z + (b.z - a.z) * f};
}

// The reader of one line: numbers and texts taken one after the other. A token longer than
// the format allows marks the line as broken.
struct LineReader
{
    // A view, not a copy: the text being parsed has to outlive the reader.
    std::string_view line;
    std::size_t at = 0;
    bool broken = false;

    void SkipSeparators()
    {
        while (at < line.size() && (line[at] == ' ' || line[at] == ',' || line[at] == '\t'))
            ++at;
    }
    bool AtEnd() const { return at >= line.size(); }
    // Yields '\0' past the end, so callers can compare the next character without a bounds check
    // of their own.
    char Peek() const { return at < line.size() ? line[at] : '\0'; }

    // A decimal number in the C locale's form, whatever the process locale says.
    bool Number(float& value)
    {
        std::size_t end = at;
        // This scan only limits the length and marks where the number must stop; from_chars
        // decides how much is really used. In "15f" the run is "15", while in "1-2" the run is all
        // three characters but only the 1 is consumed.
        while (end < line.size() && (std::isdigit(static_cast<unsigned char>(line[end])) != 0 || line[end] == '-' ||
                                     line[end] == '+' || line[end] == '.' || line[end] == 'e' || line[end] == 'E'))
            ++end;
        if (end - at > kMaxToken)
        {
            broken = true;
            return false;
        }
        const char* first = line.data() + at;
        const char* last = line.data() + end;
        // from_chars does not accept a leading plus sign, so it is stepped over.
        if (first < last && *first == '+')
            ++first;
        if (first == last)
            return false; // nothing that looks like a number (also at the end of the line)
        const auto result = std::from_chars(first, last, value);
        if (result.ec != std::errc())
            return false;
        // The position moves only after a successful conversion, so a failed read leaves the
        // reader where it was.
        at = static_cast<std::size_t>(result.ptr - line.data());
        return std::isfinite(value);
    }
};

// The value after the marker: three numbers "%f,%f,%f", converted from the file's axes (its
// third points up) to ours.
bool ReadPoint(std::string_view line, std::size_t after, Vector3& out, bool& broken)
{
    LineReader reader{line, after};
    float v[3];
    for (int i = 0; i < 3; ++i)
    {
        reader.SkipSeparators();
        if (!reader.Number(v[i]))
        {
            broken = reader.broken;
            return false;
        }
    }
    // The point is written only once all three numbers are read, so a failure leaves the caller's
    // value alone. The file's (1, 2, 3) becomes (-1, 3, -2).
    out = Vector3{-v[0], v[2], -v[1]};
    return true;
}

// "action_keys_time=#keys(": frame numbers each followed by "f", up to ")".
bool ReadFrames(std::string_view line, std::size_t after, std::vector<float>& frames)
{
    LineReader reader{line, after};
    frames.clear();
    for (;;)
    {
        reader.SkipSeparators();
        if (reader.AtEnd() || reader.Peek() == ')')
            return true;
        float frame = 0.0f;
        // Something that is not a number ends the list and keeps the frames read so far; only an
        // overlong token refuses the line. "0f, 15f)" gives 0 and 15.
        if (!reader.Number(frame))
            return !reader.broken;
        frames.push_back(frame);
        if (reader.Peek() == 'f')
            ++reader.at;
    }
}

// "action_keys_value=#(": double-quoted texts up to the closing ")". A quote ends a text only
// outside brackets, so texts may quote inside their own calls; the depth runs over the whole
// list.
bool ReadTexts(std::string_view line, std::size_t after, std::vector<std::string>& texts)
{
    texts.clear();
    int depth = 0;
    std::size_t at = after;
    for (;;)
    {
        while (at < line.size() && (line[at] == ' ' || line[at] == ',' || line[at] == '\t'))
            ++at;
        // Whatever is not an opening quote ends the list, be it the closing bracket or the end of
        // the line.
        if (at >= line.size() || line[at] != '"')
            return true;
        ++at;
        std::string text;
        // In "say("hi")" the bracket raises the depth to 1, so the quotes around hi are kept as
        // text; the closing bracket brings it back to 0 and the next quote ends the text. An
        // unclosed bracket carries into the texts that follow.
        while (at < line.size() && !(line[at] == '"' && depth <= 0))
        {
            const char c = line[at];
            if (c == '(' || c == '[' || c == '{')
                ++depth;
            else if (c == ')' || c == ']' || c == '}')
                --depth;
            text.push_back(c);
            ++at;
        }
        // One overlong text refuses the whole list, not just itself.
        if (text.size() > kMaxToken)
            return false;
        texts.push_back(std::move(text));
        if (at < line.size())
            ++at; // the closing quote
    }
}

bool StartsWithNumber(std::string_view line, std::string_view marker, float& value)
{
    // The marker must open the line and the number must follow it directly, as no separators are
    // skipped here.
    if (line.substr(0, marker.size()) != marker)
        return false;
    LineReader reader{line, marker.size()};
    return reader.Number(value);
}

} // namespace

// ---------------------------------------------------------------------------------------
// Loading

bool ParseCameraPath(CameraPath& path, std::string_view text, const char* name)
{
    path.events.clear();
    path.keys.clear();
    path.duration = 0.0f;
    float fps = 0.0f;
    float recordedDuration = 0.0f;
    // Carries the last viewing direction from line to line, so a new key can start from it.
    Vector3 direction;
    std::vector<float> frames;
    std::vector<std::string> texts;
    std::vector<float> eventFrames; // the action times in frames, divided by the rate at the end
    std::size_t start = 0;
    while (start < text.size())
    {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            continue;
        if (line.find("Fps=") != std::string_view::npos && StartsWithNumber(line, "Fps=", fps))
            continue;
        if (line.find("Duration=") != std::string_view::npos && StartsWithNumber(line, "Duration=", recordedDuration))
            continue;

        static constexpr std::string_view kTimes = "action_keys_time=#keys(";
        static constexpr std::string_view kValues = "action_keys_value=#(";
        if (const std::size_t at = line.find(kTimes); at != std::string_view::npos)
        {
            // Frames and texts are read into scratch vectors first, so a refused line leaves the
            // events gathered so far untouched.
            if (ReadFrames(line, at + kTimes.size(), frames))
            {
                eventFrames = frames;
                path.events.resize(frames.size());
            }
        }
        if (const std::size_t at = line.find(kValues); at != std::string_view::npos)
        {
            if (ReadTexts(line, at + kValues.size(), texts))
            {
                // Times and texts may come in either order, and the later line sets the number of
                // events: three times followed by two texts leave two events.
                path.events.resize(texts.size());
                for (std::size_t i = 0; i < texts.size(); ++i)
                {
                    if (!texts[i].empty())
                        path.events[i].text = texts[i];
                }
            }
        }

        bool broken = false;
        Vector3 point;
        if (const std::size_t at = line.find("cam_pos=["); at != std::string_view::npos)
        {
            if (ReadPoint(line, at + 9, point, broken))
            {
                // Until its own lines come, a key looks the way the previous one did.
                CameraPathKey key;
                key.position = point;
                key.forward = direction;
                key.up = Vector3{0.0f, 1.0f, 0.0f};
                // The first key starts at 45 degrees; later ones inherit the previous value until
                // a "fov=" line replaces it.
                key.fov = path.keys.empty() ? 45.0f : path.keys.back().fov;
                key.rotation = LengthSquared(direction) > 0.0f ? CameraPath::DirectionToRotation(direction) : Quaternion{};
                path.keys.push_back(key);
            }
        }
        else if (const std::size_t at2 = line.find("cam_target_pos=["); at2 != std::string_view::npos)
        {
            if (!path.keys.empty() && ReadPoint(line, at2 + 16, point, broken))
            {
                CameraPathKey& key = path.keys.back();
                // The file gives a target point, not a direction, so the key's position is
                // subtracted. The position line must therefore come before this one.
                const Vector3 d{point.x - key.position.x, point.y - key.position.y, point.z - key.position.z};
                key.forward = Vector3Normalized(d);
                direction = key.forward;
                key.rotation = CameraPath::DirectionToRotation(direction);
            }
        }
        else if (const std::size_t at3 = line.find("cam_up=["); at3 != std::string_view::npos)
        {
            if (!path.keys.empty() && ReadPoint(line, at3 + 8, point, broken))
            {
                CameraPathKey& key = path.keys.back();
                // The up value is also a point relative to the camera position. It does not enter
                // the stored rotation, which comes from the direction alone; it takes effect when
                // samples between keys are built.
                const Vector3 d{point.x - key.position.x, point.y - key.position.y, point.z - key.position.z};
                key.up = Vector3Normalized(d);
                key.rotation = CameraPath::DirectionToRotation(direction);
            }
        }
        else if (const std::size_t at4 = line.find("fov="); at4 != std::string_view::npos)
        {
            LineReader reader{line, at4 + 4};
            float fov = 0.0f;
            if (!path.keys.empty() && reader.Number(fov))
                path.keys.back().fov = fov;
        }
    }
    // Times and the duration divide by the rate: a file without one, or without frames, has
    // nothing to play.
    if (!(fps > 0.0f) || !std::isfinite(fps) || path.keys.empty())
    {
        KS_LOG(ERROR, CameraPath::LoadCameraPathFile, __LINE__, "Camera path %s has no frame rate or no keys",
               name != nullptr ? name : "");
        path.keys.clear();
        path.events.clear();
        return false;
    }
    // With 30 frames per second, frame 45 becomes 1.5 seconds. An event without a matching frame
    // gets time 0.
    for (std::size_t i = 0; i < path.events.size(); ++i)
        path.events[i].time = i < eventFrames.size() ? eventFrames[i] / fps : 0.0f;
    path.duration = static_cast<float>(path.keys.size()) / fps;
    return true;
}

bool LoadCameraPathFile(CameraPath& path, const char* fileName)
{
    std::string text;
    return ReadGameTextFile(fileName, text) && ParseCameraPath(path, text, fileName);
}

// ---------------------------------------------------------------------------------------
// Sampling

Quaternion CameraPath::DirectionToRotation(const Vector3& forward)
{
    constexpr float kDegrees = 57.29578f;
    // The clamp keeps rounding slightly beyond 1 from making asin return NaN. A forward of (0, -1,
    // 0) gives pitch 90, and (1, 0, 0) gives yaw 90.
    const float pitch = std::asin(std::clamp(-forward.y, -1.0f, 1.0f)) * kDegrees;
    const float yaw = std::atan2(forward.x, forward.z) * kDegrees;
    Quaternion q = QuaternionFromEulerDegrees(yaw, pitch, 0.0f);
    QuaternionNormalize(q);
    return q;
}

CameraPathKey CameraPath::SampleCameraPath(const CameraPath& path, float t)
{
    if (path.keys.empty())
        return CameraPathKey{};
    const std::size_t n = path.keys.size();
    // Written as a negated comparison so that a NaN duration also takes this exit, as does a time
    // that is not finite.
    if (!(path.duration > 0.0f) || !std::isfinite(t))
        return path.keys.back();
    const float e = t / path.duration;
    // The time expressed in keys, with negative times held at the first key. Four keys over 2
    // seconds sampled at 0.75 give 1.5: halfway between keys 1 and 2.
    const float scaled = std::max(0.0f, e * static_cast<float>(n));
    const double index = std::floor(double(scaled));
    // Guarantees that key i + 1 exists below. A path with a single key always returns here.
    if (index + 1.0 >= double(n))
        return path.keys.back();
    const auto i = static_cast<std::size_t>(index);
    const float f = scaled - static_cast<float>(index);
    const CameraPathKey& a = path.keys[i];
    const CameraPathKey& b = path.keys[i + 1];
    CameraPathKey key;
    key.position = Lerp3(a.position, b.position, f);
    key.forward = Lerp3(a.forward, b.forward, f);
    key.up = Lerp3(a.up, b.up, f);
    key.fov = a.fov + (b.fov - a.fov) * f;
    // Built from the blended forward and up, so roll given by the up vector shows here, whereas a
    // key returned as stored has none.
    key.rotation = QuaternionFromForwardUp(key.forward, key.up);
    return key;
}

// ---------------------------------------------------------------------------------------
// Instances

std::shared_ptr<CameraPathInstance> CameraPath::CreateCameraPathInstance(std::shared_ptr<const CameraPath> path,
                                                                         CameraPathEventListener* listener)
{
    // Ownership is taken before the path is checked, so the early return destroys the listener
    // too. The caller must pass one made with new and not delete it.
    std::unique_ptr<CameraPathEventListener> owned(listener);
    if (path == nullptr)
        return nullptr;
    auto instance = std::make_shared<CameraPathInstance>();
    instance->path = std::move(path);
    instance->listener = std::move(owned);
    instance->current = SampleCameraPath(*instance->path, 0.0f);
    g_Instances.push_back(instance);
    return instance;
}

void CameraPath::FireActionKeys(CameraPathInstance& instance, float from, float step)
{
    if (instance.listener == nullptr || instance.path == nullptr)
        return;
    const float until = from + step;
    for (const CameraPathEvent& event : instance.path->events)
    {
        if (event.time < from)
            continue;
        // Ending the walk here relies on the events being in rising time order.
        if (event.time > until)
            break;
        instance.listener->OnEvent(event.text.c_str());
        // The listener's script may have ended the run.
        if (instance.listener == nullptr)
            return;
    }
}

void CameraPath::UpdateCameraPathInstance(CameraPathInstance* instance)
{
    const Game* game = Game::Get();
    // Without a game the clock reads 0, so a run makes its first fixed step and then stands still.
    UpdateCameraPathInstance(instance, game != nullptr ? game->GetGameClock() : 0);
}

void CameraPath::UpdateCameraPathInstance(CameraPathInstance* instance, uint64_t clockUs)
{
    if (instance == nullptr || instance->stopped || instance->path == nullptr)
        return;
    // A clock that went back (play restarted) gives no step.
    float step = kFirstStepSeconds;
    // A time above 0 means an earlier step stored its clock. Going from 1000000 to 1016000
    // microseconds gives 0.016 seconds; subtracting as integers first keeps the precision a float
    // clock would lose.
    if (instance->time > 0.0f)
        step = clockUs > instance->lastClockUs ? float(double(clockUs - instance->lastClockUs) * 1e-6) : 0.0f;
    // Stored even when the clock went back, so the next step is measured from the new, lower
    // value.
    instance->lastClockUs = clockUs;
    const float from = instance->time;
    instance->time += step;
    // The instance is advanced before its texts run, so a text that steps the same run again
    // finds it already moved on.
    FireActionKeys(*instance, from, step);
    // Reads the time from the instance again, since a text run just above may have moved it
    // further.
    instance->current = SampleCameraPath(*instance->path, instance->time);
}

void CameraPath::DeleteCameraPathInstance(const CameraPathInstance* instance)
{
    // The pointer is only compared with the listed ones, so null simply counts as not listed.
    const auto found = std::find_if(g_Instances.begin(), g_Instances.end(),
                                    [instance](const auto& listed) { return listed.get() == instance; });
    if (found == g_Instances.end())
    {
        KS_LOG(ERROR, CameraPath::DeleteCameraPathInstance, __LINE__, "%s", "CAMERA DOESN'T EXISTS <------------------");
        return;
    }
    // Drops the list's share only. The instance is not marked as stopped and keeps its listener,
    // so another holder can go on stepping it.
    g_Instances.erase(found);
}

void CameraPath::DeleteAllCameraPathInstances()
{
    // Taken out first: a listener's destructor may reach the list.
    std::vector<std::shared_ptr<CameraPathInstance>> instances;
    // From here the shared list is empty, so an instance created while the old ones are torn down
    // lands in the new list and is not stopped by this loop.
    instances.swap(g_Instances);
    for (const auto& instance : instances)
    {
        // Holders elsewhere may keep the instance alive; this flag makes their later updates
        // return at once.
        instance->stopped = true;
        instance->listener.reset();
    }
}

std::size_t CameraPath::GetInstanceCount()
{
    return g_Instances.size();
}
