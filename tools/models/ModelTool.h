// The model tool: reads a text rig and writes the skinned model files the game loads.
//
// A rig is plain text, one instruction a line ('#' starts a comment), lengths in metres with z up
// and the model looking along -y (the game's loader turns files y-up, so that is its +z):
//   bone NAME PARENT X Y Z           a bone at that offset from its parent ("-" for the root)
//   box BONE X0 Y0 Z0 X1 Y1 Z1       a box between two corners (model space), moved by the bone alone
//   animation NAME SECONDS           starts an animation of that length
//   key BONE TIME RX RY RZ [X Y Z]   the bone's turn at TIME in the last animation (degrees about
//                                    x, then y, then z), and its offset when given (else its rest)
//   event TIME SCRIPT...             a script the model runs TIME seconds into the last animation
//                                    (the rest of the line, where '#' still starts a comment; the
//                                    description's "onTime=" line, run with the model instance as
//                                    `this`)
// A bone's name may hold blanks when written in double quotes ("Bip01 L Hand"), wherever a bone is
// named. Bones keep no turn at rest. A bone an animation has no key for stays at rest in it; an
// animation needs a key.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace Keystone::ModelTool
{

struct Bone
{
    std::string name;
    int parent = -1;
    std::array<float, 3> offset{};
};

struct Box
{
    int bone = 0;
    std::array<float, 3> low{};
    std::array<float, 3> high{};
};

struct Key
{
    int bone = 0;
    float time = 0.0f;
    std::array<float, 3> degrees{};
    bool moved = false;
    std::array<float, 3> offset{};
};

struct Event
{
    float time = 0.0f;
    std::string script;
};

struct Animation
{
    std::string name;
    float seconds = 1.0f;
    std::vector<Key> keys;
    std::vector<Event> events;
};

struct Rig
{
    std::vector<Bone> bones;
    std::vector<Box> boxes;
    std::vector<Animation> animations;
};

// Parses the rig text; false with the line and reason in `error`.
bool ParseRig(const std::string& text, Rig& rig, std::string& error);

// Writes skeleton.csf, mesh.cmf, one NAME.caf per animation and the description `name`.txt into
// the folder (made when missing); false with the reason in `error`.
bool WriteModel(const Rig& rig, const std::string& folder, const std::string& name, std::string& error);

} // namespace Keystone::ModelTool
