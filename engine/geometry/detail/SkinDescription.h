// The text model description of a skinned model: one line per instruction (skeleton, meshes,
// animations, callbacks, scale, includes), processed in file order. The parser only reads the
// text and hands each instruction to a sink; loading what the lines name is the sink's work.
#pragma once

#include <functional>
#include <string>

namespace Keystone::Detail
{

class SkinDescriptionSink
{
public:
    virtual ~SkinDescriptionSink() = default;
    virtual void OnScale(float scale) = 0;
    // Paths arrive with the description's folder in front.
    virtual void OnMesh(const std::string& path) = 0;
    // text: path[":"name], the folder in front of it.
    virtual void OnAnimation(const std::string& text, bool retarget) = 0;
    virtual void OnSkeleton(const std::string& path) = 0;
    virtual void OnAnimSkeleton(const std::string& path) = 0;
    // A parsed callback line: kind 1 timed (time in seconds), 2 on end, 3 on loop.
    virtual void OnCallback(const std::string& animation, int kind, float time, const std::string& script) = 0;
};

// Reads a whole description; false when it cannot be opened or is empty (then it is skipped).
using SkinDescriptionReader = std::function<bool(const std::string& path, std::string& text)>;

// Includes nest at most this deep; deeper ones, and a description that includes itself
// through any chain, are refused with a log line.
constexpr int kMaxDescriptionDepth = 16;
// At most this many descriptions are read for one model description, includes counted: wide
// include trees would otherwise multiply at every level.
constexpr int kMaxDescriptionFiles = 256;

void ParseSkinDescription(const std::string& file, const SkinDescriptionReader& read, SkinDescriptionSink& sink);

// The folder part of a description path: up to and including its last "\\", then of what
// remains up to and including its last "/"; empty without either.
std::string DescriptionFolder(const std::string& file);

} // namespace Keystone::Detail
