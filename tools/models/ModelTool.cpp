/*
 * Turns the text of a rig into Cal3D skeleton, mesh and animation files and a text description
 * that names them. ParseRig reads the instructions in one pass into a Rig, where boxes, keys and
 * parents refer to bones by their index. WriteModel then builds the Cal3D objects from that Rig
 * and saves them. The index doubles as the Cal3D bone id, so the order of the bones must stay the
 * same from parsing to saving.
 */
#include "tools/models/ModelTool.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <sstream>

#include <cal3d/coreanimation.h>
#include <cal3d/corebone.h>
#include <cal3d/corekeyframe.h>
#include <cal3d/coremesh.h>
#include <cal3d/coreskeleton.h>
#include <cal3d/coresubmesh.h>
#include <cal3d/coretrack.h>
#include <cal3d/saver.h>

namespace Keystone::ModelTool
{

namespace
{

// The index found is also the bone's id in the skeleton, the mesh and the tracks. ParseRig refuses
// a second bone of the same name, so at most one can match.
int FindBone(const Rig& rig, const std::string& name)
{
    for (std::size_t i = 0; i < rig.bones.size(); ++i)
        if (rig.bones[i].name == name)
            return static_cast<int>(i);
    return -1;
}

// Stops at the first number that is missing, malformed or not finite. Numbers before it are
// already in `out` by then, and a failed read leaves the stream failed, so nothing more can be
// read from that line.
bool ReadNumbers(std::istringstream& in, float* out, int count)
{
    for (int i = 0; i < count; ++i)
        if (!(in >> out[i]) || !std::isfinite(out[i]))
            return false;
    return true;
}

// A rig bone's place in model space: its offsets summed up the chain (bones keep no turn at rest).
std::array<float, 3> RestPosition(const Rig& rig, int bone)
{
    std::array<float, 3> p{};
    // The walk ends because ParseRig lets a bone name only a parent above it: indices fall at each
    // step until the root's parent, -1.
    for (int b = bone; b >= 0; b = rig.bones[b].parent)
        for (int i = 0; i < 3; ++i)
            p[i] += rig.bones[b].offset[i];
    return p;
}

// Turns about x, then y, then z, as one quaternion (x, y, z, w).
CalQuaternion Turn(const std::array<float, 3>& degrees)
{
    // Pi / 360 rather than pi / 180, since a quaternion takes half the angle: 90 degrees become
    // 0.785, which is 45 degrees in radians. A turn of (90, 0, 0) so gives x = w = 0.707 and y = z
    // = 0.
    const float k = 3.14159265358979f / 360.0f;
    const float cx = std::cos(degrees[0] * k), sx = std::sin(degrees[0] * k);
    const float cy = std::cos(degrees[1] * k), sy = std::sin(degrees[1] * k);
    const float cz = std::cos(degrees[2] * k), sz = std::sin(degrees[2] * k);
    // qz * qy * qx
    const float w = cz * cy * cx + sz * sy * sx;
    const float x = cz * cy * sx - sz * sy * cx;
    const float y = cz * sy * cx + sz * cy * sx;
    const float z = sz * cy * cx - cz * sy * sx;
    return CalQuaternion(x, y, z, w);
}

CalVector Vec(const std::array<float, 3>& v) { return CalVector(v[0], v[1], v[2]); }

CalCoreSkeletonPtr MakeSkeleton(const Rig& rig)
{
    CalCoreSkeletonPtr skeleton = new CalCoreSkeleton();
    for (std::size_t b = 0; b < rig.bones.size(); ++b)
    {
        const Bone& source = rig.bones[b];
        auto* bone = new CalCoreBone(source.name);
        bone->setParentId(source.parent);
        bone->setTranslation(Vec(source.offset));
        bone->setRotation(CalQuaternion(0, 0, 0, 1));
        // The bone space transform takes a vertex from model space into the bone's own space, so
        // it is the inverse of the rest place. Without turns at rest that is just the negated
        // position: a root at z = 1 with a child 0.5 above it gives the child -1.5.
        const std::array<float, 3> rest = RestPosition(rig, static_cast<int>(b));
        bone->setTranslationBoneSpace(CalVector(-rest[0], -rest[1], -rest[2]));
        bone->setRotationBoneSpace(CalQuaternion(0, 0, 0, 1));
        // Children stand after their parent in the rig and are not in the skeleton yet, but their
        // ids are already known, being their indices.
        for (std::size_t c = 0; c < rig.bones.size(); ++c)
            if (rig.bones[c].parent == static_cast<int>(b))
                bone->addChildId(static_cast<int>(c));
        bone->setCoreSkeleton(skeleton.get());
        // Bones are added in rig order, so the id handed back equals b. Parent ids, child ids and
        // the mesh's influences rely on that.
        const int id = skeleton->addCoreBone(bone);
        skeleton->mapCoreBoneName(id, bone->getName());
    }
    // Works out the bones' absolute transforms down from the root, so it has to wait until the
    // whole hierarchy is in place.
    skeleton->calculateState();
    return skeleton;
}

// Each box is six faces of four corners of their own (flat normals), skinned wholly to its bone.
CalCoreMeshPtr MakeMesh(const Rig& rig)
{
    CalCoreMeshPtr mesh = new CalCoreMesh();
    auto* submesh = new CalCoreSubmesh();
    const int boxes = static_cast<int>(rig.boxes.size());
    // Six faces of four corners make 24 vertices a box, and two triangles a face make 12: two
    // boxes need 48 vertices and 24 triangles. There is one set of texture coordinates and no
    // springs.
    submesh->reserve(boxes * 24, 1, boxes * 12, 0);
    submesh->setCoreMaterialThreadId(0);
    submesh->setLodCount(0);
    // Per face: the axis it faces, its sign, and the two axes across it.
    struct Side
    {
        int axis;
        float sign;
        int u;
        int v;
    };
    // The order of u and v is chosen so that u cross v points along the signed axis: y cross z is
    // +x for the first side, z cross y is -x for the second. Swapping a pair would turn that
    // side's triangles inside out.
    static constexpr Side kSides[6] = {{0, 1, 1, 2}, {0, -1, 2, 1}, {1, 1, 2, 0},
                                       {1, -1, 0, 2}, {2, 1, 0, 1}, {2, -1, 1, 0}};
    int vertex = 0;
    int face = 0;
    for (const Box& box : rig.boxes)
    {
        for (const Side& side : kSides)
        {
            const int first = vertex;
            for (int corner = 0; corner < 4; ++corner)
            {
                std::array<float, 3> p{};
                p[side.axis] = side.sign > 0 ? box.high[side.axis] : box.low[side.axis];
                // Corners 0 to 3 run (low, low), (high, low), (high, high), (low, high) in u and
                // v, which is once around the face, counter-clockwise seen from outside.
                const bool alongU = corner == 1 || corner == 2;
                const bool alongV = corner >= 2;
                p[side.u] = alongU ? box.high[side.u] : box.low[side.u];
                p[side.v] = alongV ? box.high[side.v] : box.low[side.v];
                CalCoreSubmesh::Vertex v;
                v.position = Vec(p);
                std::array<float, 3> n{};
                n[side.axis] = side.sign;
                v.normal = Vec(n);
                // No vertex collapses into another, in keeping with the level of detail count of 0
                // above.
                v.collapseId = -1;
                v.faceCollapseCount = 0;
                CalCoreSubmesh::Influence influence;
                influence.boneId = box.bone;
                influence.weight = 1.0f;
                v.vectorInfluence.push_back(influence);
                submesh->setVertex(vertex, v);
                CalCoreSubmesh::TextureCoordinate uv;
                uv.u = alongU ? 1.0f : 0.0f;
                uv.v = alongV ? 1.0f : 0.0f;
                submesh->setTextureCoordinate(vertex, 0, uv);
                ++vertex;
            }
            // Both triangles start at the face's first corner and share the diagonal 0-2, which
            // keeps the winding of the corners.
            CalCoreSubmesh::Face a;
            CalCoreSubmesh::Face b;
            a.vertexId[0] = first, a.vertexId[1] = first + 1, a.vertexId[2] = first + 2;
            b.vertexId[0] = first, b.vertexId[1] = first + 2, b.vertexId[2] = first + 3;
            submesh->setFace(face++, a);
            submesh->setFace(face++, b);
        }
    }
    mesh->addCoreSubmesh(submesh);
    return mesh;
}

CalCoreAnimationPtr MakeAnimation(const Rig& rig, const Animation& source)
{
    CalCoreAnimationPtr animation = new CalCoreAnimation();
    animation->setDuration(source.seconds);
    // A track belongs to one bone, while the rig may mix the bones' keys freely. The map gathers
    // them and yields the tracks in order of bone index, whatever the order of the lines.
    std::map<int, std::vector<Key>> byBone;
    for (const Key& key : source.keys)
        byBone[key.bone].push_back(key);
    for (auto& [bone, keys] : byBone)
    {
        // Keys may be written in any order of time. Two keys at the same time keep the order of
        // their lines.
        std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.time < b.time; });
        auto* track = new CalCoreTrack();
        track->create();
        track->setCoreBoneId(bone);
        for (const Key& key : keys)
        {
            auto* frame = new CalCoreKeyframe();
            frame->create();
            frame->setTime(key.time);
            // A keyframe holds the full offset from the parent, not a change to it. A key without
            // an offset must therefore repeat the rest offset, as zero would pull the bone onto
            // its parent.
            frame->setTranslation(Vec(key.moved ? key.offset : rig.bones[bone].offset));
            frame->setRotation(Turn(key.degrees));
            track->addCoreKeyframe(frame);
        }
        animation->addCoreTrack(track);
    }
    return animation;
}

// Animations leave their tracks to their owner.
void FreeTracks(CalCoreAnimation* animation)
{
    for (CalCoreTrack* track : animation->getListCoreTrack())
    {
        // Frees the keyframes the track holds, which has to come before the track itself goes.
        track->destroy();
        delete track;
    }
    // Without this the animation would be left with pointers to deleted tracks.
    animation->getListCoreTrack().clear();
}

} // namespace

// Keys and events go to the last animation read, and a bone must be described before a line names
// it. On failure the rig keeps what was read up to that line, so it is only fit for use after
// true.
bool ParseRig(const std::string& text, Rig& rig, std::string& error)
{
    rig = Rig();
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    auto fail = [&](const std::string& why)
    {
        error = "line " + std::to_string(number) + ": " + why;
        return false;
    };
    while (std::getline(lines, line))
    {
        ++number;
        // Cut before the words are read, so a '#' inside a quoted name ends the line as well.
        if (const std::size_t hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        std::istringstream in(line);
        // Numbers keep a point as the decimal sign, whatever the program's global locale is.
        in.imbue(std::locale::classic());
        std::string word;
        if (!(in >> word))
            continue;
        if (word == "bone")
        {
            Bone bone;
            std::string parent;
            if (!(in >> std::quoted(bone.name) >> std::quoted(parent)) || !ReadNumbers(in, bone.offset.data(), 3))
                return fail("bone NAME PARENT X Y Z");
            if (FindBone(rig, bone.name) >= 0)
                return fail("bone " + bone.name + " twice");
            if (parent != "-")
            {
                // Only bones already read are found, so a parent's index is below its child's. The
                // first bone has none to name and must be the root, with its parent left at -1.
                bone.parent = FindBone(rig, parent);
                if (bone.parent < 0)
                    return fail("no bone " + parent + " before it");
            }
            else if (!rig.bones.empty())
                return fail("a second root");
            rig.bones.push_back(bone);
        }
        else if (word == "box")
        {
            Box box;
            std::string bone;
            if (!(in >> std::quoted(bone)) || !ReadNumbers(in, box.low.data(), 3) || !ReadNumbers(in, box.high.data(), 3))
                return fail("box BONE X0 Y0 Z0 X1 Y1 Z1");
            box.bone = FindBone(rig, bone);
            if (box.bone < 0)
                return fail("no bone " + bone);
            // The corners may be given in any order: x from 1 to -1 is stored as low -1, high 1.
            // MakeMesh needs low below high for its faces to look outwards.
            for (int i = 0; i < 3; ++i)
                if (box.low[i] > box.high[i])
                    std::swap(box.low[i], box.high[i]);
            rig.boxes.push_back(box);
        }
        else if (word == "animation")
        {
            Animation animation;
            if (!(in >> animation.name) || !ReadNumbers(in, &animation.seconds, 1) || animation.seconds <= 0.0f)
                return fail("animation NAME SECONDS (above 0)");
            rig.animations.push_back(animation);
        }
        else if (word == "key")
        {
            if (rig.animations.empty())
                return fail("a key before any animation");
            Key key;
            std::string bone;
            if (!(in >> std::quoted(bone)) || !ReadNumbers(in, &key.time, 1) || !ReadNumbers(in, key.degrees.data(), 3))
                return fail("key BONE TIME RX RY RZ [X Y Z]");
            key.bone = FindBone(rig, bone);
            if (key.bone < 0)
                return fail("no bone " + bone);
            if (key.time < 0.0f || key.time > rig.animations.back().seconds)
                return fail("a key outside its animation");
            // The offset is optional: when three numbers do not follow, the key is merely marked
            // as not moved, and MakeAnimation uses the rest offset.
            key.moved = ReadNumbers(in, key.offset.data(), 3);
            rig.animations.back().keys.push_back(key);
        }
        else if (word == "event")
        {
            if (rig.animations.empty())
                return fail("an event before any animation");
            Event event;
            if (!ReadNumbers(in, &event.time, 1))
                return fail("event TIME SCRIPT");
            if (event.time < 0.0f || event.time > rig.animations.back().seconds)
                return fail("an event outside its animation");
            // The script is the rest of the line, blanks included. Trailing space is stripped,
            // which also takes the '\r' of a Windows line ending.
            std::getline(in >> std::ws, event.script);
            while (!event.script.empty() && std::isspace(static_cast<unsigned char>(event.script.back())))
                event.script.pop_back();
            // The description holds one script a line.
            if (event.script.empty())
                return fail("event TIME SCRIPT");
            rig.animations.back().events.push_back(event);
        }
        else
            return fail("unknown instruction " + word);
    }
    // These checks concern the rig as a whole, so their messages carry no line number.
    if (rig.bones.empty() || rig.boxes.empty())
    {
        error = "a rig needs a bone and a box";
        return false;
    }
    // Cal3D refuses to load an animation file without tracks.
    for (const Animation& animation : rig.animations)
        if (animation.keys.empty())
        {
            error = "animation " + animation.name + " has no keys";
            return false;
        }
    return true;
}

// The description is written last, after the files it names have been saved. A failure on the way
// returns at once and leaves the files already written in the folder.
bool WriteModel(const Rig& rig, const std::string& folder, const std::string& name, std::string& error)
{
    namespace fs = std::filesystem;
    std::error_code code;
    // The error code is not examined here: a folder that could not be made shows when the saves
    // below fail.
    fs::create_directories(folder, code);
    const fs::path base(folder);
    if (!CalSaver::saveCoreSkeleton((base / "skeleton.csf").string(), MakeSkeleton(rig).get()) ||
        !CalSaver::saveCoreMesh((base / "mesh.cmf").string(), MakeMesh(rig).get()))
    {
        error = "cannot write the skeleton or mesh into " + folder;
        return false;
    }
    std::string description = "skeleton=skeleton.csf\nmesh=mesh.cmf\n";
    for (const Animation& source : rig.animations)
    {
        CalCoreAnimationPtr animation = MakeAnimation(rig, source);
        const bool saved = CalSaver::saveCoreAnimation((base / (source.name + ".caf")).string(), animation.get());
        // Freed before the result is looked at, so that the early return on a failed save does not
        // leak the tracks.
        FreeTracks(animation.get());
        if (!saved)
        {
            error = "cannot write the animation " + source.name;
            return false;
        }
        description += "animation=" + source.name + ".caf:" + source.name + "\n";
    }
    // The event lines follow all the animation lines and refer to an animation by name. An event
    // at 0.5 in "walk" becomes "onTime=walk:0.5:" and then its script.
    for (const Animation& source : rig.animations)
        for (const Event& event : source.events)
        {
            std::ostringstream line;
            line.imbue(std::locale::classic());
            line << "onTime=" << source.name << ':' << event.time << ':' << event.script << '\n';
            description += line.str();
        }
    std::ofstream out(base / (name + ".txt"), std::ios::binary | std::ios::trunc);
    out << description;
    // The text may still sit in the stream's buffer, so a write error can first show on the flush.
    // A file that could not be opened ends here too.
    if (!out.flush())
    {
        error = "cannot write the description " + name + ".txt";
        return false;
    }
    return true;
}

} // namespace Keystone::ModelTool
