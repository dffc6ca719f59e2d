/*
 * Draws a decal by redrawing the triangles of a target mesh or skin that lie within a radius of a
 * point, using the decal's own material. Generate finds the target, then _SelectMesh or
 * _SelectSkin gathers the triangles into m_Indices and splits them into runs that share a base
 * vertex and bone palette. Each frame onUpdate counts down the life and follows the target, and
 * Render binds the target's buffers for each run and hands it to the material; DrawGeometry issues
 * the draw. The selection is not refreshed by itself, so a changed position, radius or target
 * needs another Generate. The selection buffers are static and shared by all decals, so two
 * selections must not run at once.
 */
#include "game/map/FiredDecal.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "engine/geometry/MeshResource.h"
#include "engine/geometry/SkinModel.h"
#include "engine/geometry/SkinModelInstance.h"
#include "engine/geometry/SkinModelManager.h"
#include "engine/kernel/FastCast.h"
#include "engine/kernel/Format.h"
#include "engine/kernel/Random.h"
#include "engine/physics/PhysicManager.h"
#include "engine/render/Material.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/RenderTypes.h"
#include "engine/render/Renderer.h"
#include "engine/resources/Loadable.h"
#include "engine/resources/Resource.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "engine/script/ScriptManager.h"
#include "game/actors/Character.h"
#include "game/combat/EffectEntity.h"
#include "game/combat/ShootManager.h"
#include "game/flow/Game.h"
#include "game/map/Map.h"
#include "game/map/MapActor.h"
#include "game/render/GameMaterialSupport.h"

using namespace Keystone;

namespace
{

Scene* CurrentScene()
{
    SceneManager* scenes = SceneManager::Get();
    return scenes != nullptr ? scenes->GetCurrentScene() : nullptr;
}

template <class T>
void Hold(T*& slot, T* object)
{
    // Without this, a repeated assignment would do a needless add and release. The new object is
    // counted before the old one is released, in case the old one holds the last reference to it.
    if (object == slot)
        return;
    if (object != nullptr)
        object->AddRef();
    if (slot != nullptr)
        PluginNode::ReleaseNode(slot);
    slot = object;
}

// What a map actor shows a decal on: the mesh of its "Resource", else of its first
// "DestroyableMesh"; null with neither. pieces tells whether it is the destroyable mesh drawn
// through its per-piece matrices.
MeshResourceInstance* ActorMesh(MapActor* actor, bool& pieces)
{
    pieces = false;
    ResourceInstance* shown = actor->GetResource(0);
    if (auto* mesh = dynamic_cast<MeshResourceInstance*>(shown))
        return mesh;
    auto* destroyable = dynamic_cast<MeshResourceInstance*>(actor->Get("DestroyableMesh", 0).AsObject());
    if (destroyable == nullptr)
        return nullptr;
    auto* resource = FastCast<MeshResource>(destroyable->GetMaster());
    pieces = shown == nullptr && resource != nullptr && resource->HasMeshMatrices();
    return destroyable;
}

SkinModelInstance* CharacterSkin(Character* character)
{
    // Null when the character's model is not a skin, which Generate treats as nothing to lie on.
    return dynamic_cast<SkinModelInstance*>(character->GetModel());
}

// Skins draw their vertices mirrored in x before their world matrix.
Matrix4 SkinDrawMatrix(SkinModelInstance* skin)
{
    const Matrix4 mirror = ComposeTransform(Quaternion{}, Vector3{-1.0f, 1.0f, 1.0f}, Vector3{0, 0, 0});
    return Matrix4Multiply(mirror, static_cast<TransformableEntityResourceInstance*>(skin)->GetWorldMatrix());
}

// Takes the matrix by value because it is inverted in place. A matrix without an inverse, such as
// one with a zero scale, gives the point back unchanged.
Vector3 InverseTransform(Matrix4 m, const Vector3& p)
{
    if (!Matrix4Invert(m))
        return p;
    return Matrix4TransformPoint(m, p);
}

float SegmentDistanceSquared(const Vector3& p, const Vector3& a, const Vector3& b)
{
    const Vector3 ab = b - a;
    const float length = Dot(ab, ab);
    // t is the position along the segment, clamped to its ends; a segment of no length uses a. For
    // a = (0, 0, 0), b = (2, 0, 0) and p = (3, 1, 0), t is 6 / 4, clamped to 1, and the result is
    // 1 + 1 = 2.
    float t = length > 0.0f ? Dot(p - a, ab) / length : 0.0f;
    t = std::clamp(t, 0.0f, 1.0f);
    const Vector3 d = p - (a + ab * t);
    return Dot(d, d);
}

// The squared distance from p to the triangle abc (see PointTriangleDistanceSquared). Inline in
// the selection loops: they call it for every triangle of a mesh or skin, with corners read
// straight from the vertex data into registers.
[[gnu::always_inline]] inline float TriangleDistanceSquared(const Vector3& p, const Vector3& a, const Vector3& b,
                                                            const Vector3& c)
{
    // The closest point by the Voronoi regions of the triangle (vertices, edges, face).
    const Vector3 ab = b - a, ac = c - a, ap = p - a;
    const Vector3 normal = Cross(ab, ac);
    // The squared normal equals |ab|² |ac|² sin², so the test depends on the angle at a and not on
    // the triangle's size. The floor covers sides of no length, and the negated comparison also
    // sends NaN this way, so the division at the end never sees a zero normal.
    if (!(Dot(normal, normal) > 1e-12f * std::max(Dot(ab, ab) * Dot(ac, ac), 1e-30f)))
    {
        // No area: the nearest of its three sides.
        return std::min({SegmentDistanceSquared(p, a, b), SegmentDistanceSquared(p, b, c),
                         SegmentDistanceSquared(p, a, c)});
    }
    const float d1 = Dot(ab, ap), d2 = Dot(ac, ap);
    // p lies behind a along both sides, so a is the closest point.
    if (d1 <= 0.0f && d2 <= 0.0f)
        return Dot(ap, ap);
    const Vector3 bp = p - b;
    const float d3 = Dot(ab, bp), d4 = Dot(ac, bp);
    // p is past b along ab and no further along ac, so b is the closest point.
    if (d3 >= 0.0f && d4 <= d3)
        return Dot(bp, bp);
    // vc, vb and va are the unscaled barycentric weights of c, b and a. A weight of zero or less
    // puts p beyond the side opposite that corner, and the accompanying sign tests check that it
    // projects between the side's ends.
    const float vc = d1 * d4 - d3 * d2;
    if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f)
        return SegmentDistanceSquared(p, a, b);
    const Vector3 cp = p - c;
    const float d5 = Dot(ab, cp), d6 = Dot(ac, cp);
    // The mirror case of b: p is past c along ac and no further along ab.
    if (d6 >= 0.0f && d5 <= d6)
        return Dot(cp, cp);
    const float vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f)
        return SegmentDistanceSquared(p, a, c);
    const float va = d3 * d6 - d5 * d4;
    if (va <= 0.0f && (d4 - d3) >= 0.0f && (d5 - d6) >= 0.0f)
        return SegmentDistanceSquared(p, b, c);
    // Inside the face: the distance to its plane.
    const float side = Dot(ap, normal);
    // Dividing by the squared normal avoids a square root. With a normal of length 4 and p 3 units
    // above the plane, side is 12 and 144 / 16 gives 9.
    return side * side / Dot(normal, normal);
}

// Appends to `selected` the triangles of indices [first, end) (each index counted from `base`)
// that come closer than sqrt(limit) to the centre, as indices counted from `base`, until it holds
// `cap` triangles. A triangle naming a vertex past the positions, or past what 16-bit decal
// indices can name, is skipped.
template <class Index, class Fetch>
void SelectWithin(const Index* indices, uint32_t first, uint32_t end, uint32_t base, uint32_t vertexCount,
                  const Fetch& fetch, const Vector3& centre, float limit, uint32_t cap, std::vector<uint16_t>& selected)
{
    // The smaller of the two limits described above. Indices are stored relative to base, so the
    // 16-bit range starts there and not at vertex 0.
    const uint32_t usable = std::min(vertexCount, base + 0x10000u);
    const std::size_t full = std::size_t(cap) * 3;
    // The cap counts what `selected` already holds, so successive calls share one budget. An
    // incomplete triangle at the end of the range is not read.
    for (uint32_t i = first; i + 2 < end && selected.size() < full; i += 3)
    {
        const uint32_t a = base + indices[i], b = base + indices[i + 1], c = base + indices[i + 2];
        if (a >= usable || b >= usable || c >= usable)
            continue;
        // The comparison is strict, so a radius of 0 selects nothing.
        if (TriangleDistanceSquared(centre, fetch(a), fetch(b), fetch(c)) < limit)
            selected.insert(selected.end(), {uint16_t(a - base), uint16_t(b - base), uint16_t(c - base)});
    }
}

// The selection buffer every Generate shares: only the final copy is allocated per decal.
std::vector<uint16_t>& Scratch()
{
    static std::vector<uint16_t> s_Scratch;
    if (s_Scratch.capacity() < FiredDecal::kSkinTriangles * 3)
        s_Scratch.reserve(FiredDecal::kSkinTriangles * 3);
    // Clearing keeps the capacity, so later selections reuse the memory. The reference is valid
    // for one selection only: the next call empties the same vector.
    s_Scratch.clear();
    return s_Scratch;
}

// The skin's vertices [first, first + count) where its drawing puts them before the draw matrix:
// each moved by the palette entry of its first bone, as the one-bone skinned variants of the
// game material move it; without a palette (or bones) where the buffer holds them. The picking
// positions hold the buffer's (x, y, z) as (-x, -z, y).
void PoseSkinVertices(const float* picked, const uint8_t* bones, uint32_t first, uint32_t count,
                      const float* palette, uint32_t paletteBones, std::vector<Vector3>& out)
{
    out.resize(count);
    for (uint32_t i = 0; i < count; ++i)
    {
        const float* p = picked + std::size_t(first + i) * 3;
        // Undoes the picking layout: a buffer vertex (1, 2, 3) is held as (-1, -3, 2) and comes
        // back as (1, 2, 3).
        const float x = -p[0], y = p[2], z = -p[1];
        if (palette == nullptr || bones == nullptr)
        {
            out[i] = Vector3{x, y, z};
            continue;
        }
        // A bone number beyond the palette falls back to entry 0 instead of reading past its end.
        const uint32_t bone = bones[first + i] < paletteBones ? bones[first + i] : 0u;
        // An entry is 12 floats, three rows of four, with the translation in the fourth column;
        // bone 2 starts at float 24.
        const float* e = palette + std::size_t(bone) * 12;
        out[i] = Vector3{e[0] * x + e[1] * y + e[2] * z + e[3], e[4] * x + e[5] * y + e[6] * z + e[7],
                         e[8] * x + e[9] * y + e[10] * z + e[11]};
    }
}

// The posed vertices every skin selection shares.
std::vector<Vector3>& PosedScratch()
{
    static std::vector<Vector3> s_Posed;
    return s_Posed;
}

} // namespace

float PointTriangleDistanceSquared(const Vector3& p, const Vector3& a, const Vector3& b, const Vector3& c)
{
    return TriangleDistanceSquared(p, a, b, c);
}

FiredDecal::FiredDecal()
{
    // The bits of k choose the sign on each axis, giving the eight corners; k = 5 is (1000, -1000,
    // 1000).
    for (int k = 0; k < 8; ++k)
        m_RenderBox[k] = Vector3{(k & 1) != 0 ? 1000.0f : -1000.0f, (k & 2) != 0 ? 1000.0f : -1000.0f,
                                 (k & 4) != 0 ? 1000.0f : -1000.0f};
}

FiredDecal::~FiredDecal()
{
    _ReleaseTarget();
    Hold(m_ChosenTarget, static_cast<Entity*>(nullptr));
    ILoadable::SetInstance(this, m_Material, 0, 0, nullptr);
}

void FiredDecal::Declare(const char* key)
{
    Entity::Declare(key);
    Declarator d(this, key);
    d.Attr("Radius", &FiredDecal::m_Radius, 1.0f);
    d.Attr("Material", &FiredDecal::m_Material, nullptr, &FiredDecal::SetMaterialCB);
}

void FiredDecal::SetMaterialCB(const SValue& value, uint32_t index)
{
    const Attribute* attribute = Scriptable::FindAttribute(this, "Material");
    // A value that is not an object is passed on as null, which clears the material.
    ILoadable::SetInstance(this, m_Material, attribute != nullptr ? attribute->serial : 0,
                           static_cast<int32_t>(index),
                           value.GetType() == VT_OBJECT ? value.AsObject() : nullptr);
}

void FiredDecal::SetMaterial(Scriptable* material)
{
    // Goes through the attribute so that SetMaterialCB does the assignment, just as when a script
    // sets it.
    Set("Material", SValue::FromObject(material));
}

void FiredDecal::SetTarget(Entity* target)
{
    // Only remembers the choice; it counts from the next Generate, where it replaces the search
    // for a nearby target.
    Hold(m_ChosenTarget, target);
}

// Drops what the last Generate found but keeps m_ChosenTarget, so that Generate can start with
// this call and still know which target was asked for.
void FiredDecal::_ReleaseTarget()
{
    Hold(m_Target, static_cast<Entity*>(nullptr));
    Hold(m_TargetMesh, static_cast<MeshResourceInstance*>(nullptr));
    Hold(m_TargetSkin, static_cast<SkinModelInstance*>(nullptr));
    m_Indices.clear();
    // clear alone would keep the memory allocated for as long as the decal exists.
    m_Indices.shrink_to_fit();
    m_Runs.clear();
    m_PieceMatrices = false;
}

void FiredDecal::_Leave()
{
    // Removal is requested once; from here on the flag also stops onUpdate and Render from working
    // on the decal.
    if (m_Leaving)
        return;
    m_Leaving = true;
    // Falls back on the current scene when the decal does not have one of its own.
    Scene* scene = GetScene() != nullptr ? GetScene() : CurrentScene();
    if (scene == nullptr)
        return;
    if (IsVolatile())
        scene->RemoveVolatileObject(this);
    else
        scene->RemoveObject(this);
}

void FiredDecal::Generate()
{
    _ReleaseTarget();
    Entity* target = nullptr;
    MeshResourceInstance* mesh = nullptr;
    SkinModelInstance* skin = nullptr;
    bool pieces = false;
    if (m_ChosenTarget != nullptr)
    {
        // A chosen target is binding: when it is deleted or has nothing to draw on, the decal
        // leaves instead of looking for another.
        if (m_ChosenTarget->IsDeleted())
        {
            _Leave();
            return;
        }
        if (auto* actor = dynamic_cast<MapActor*>(m_ChosenTarget))
            mesh = ActorMesh(actor, pieces);
        else if (auto* character = dynamic_cast<Character*>(m_ChosenTarget))
            skin = CharacterSkin(character);
        if (mesh == nullptr && skin == nullptr)
        {
            _Leave(); // nothing to lie on
            return;
        }
        target = m_ChosenTarget;
    }
    else if (PhysicManager* physics = PhysicManager::Get())
    {
        // The candidates in the square around the decal, nearest first; the first that carries
        // a mesh or a skin is taken.
        std::vector<Entity*> found = physics->Query2D(Vector2{m_Pos.x - m_Radius, m_Pos.z - m_Radius},
                                                      Vector2{m_Pos.x + m_Radius, m_Pos.z + m_Radius}, 255, 255);
        const auto distance = [this](const Entity* e)
        {
            const Vector3 d = e->GetPos() - m_Pos;
            return Dot(d, d);
        };
        std::stable_sort(found.begin(), found.end(),
                         [&](const Entity* l, const Entity* r) { return distance(l) < distance(r); });
        for (Entity* candidate : found)
        {
            if (candidate == nullptr || candidate->IsDeleted())
                continue;
            if (auto* actor = dynamic_cast<MapActor*>(candidate))
                mesh = ActorMesh(actor, pieces);
            else if (auto* character = dynamic_cast<Character*>(candidate))
                skin = CharacterSkin(character);
            if (mesh != nullptr || skin != nullptr)
            {
                target = candidate;
                break;
            }
        }
    }
    if (target == nullptr)
        return; // nothing selected: it lives out its life unseen
    Hold(m_Target, target);
    // Remembers the point in the target's own space, from which onUpdate works out the world
    // position again as the target moves.
    if (m_Follow)
        m_LocalPosition = m_Target->WorldToLocal(m_Pos);
    if (mesh != nullptr)
        _SelectMesh(mesh, pieces);
    else
        _SelectSkin(skin);
}

// Gathers the triangles in the mesh's own space by bringing the decal's centre back through the
// matrix each part is drawn with. Piecewise meshes are tested one sub-mesh at a time because each
// has its own matrix.
void FiredDecal::_SelectMesh(MeshResourceInstance* mesh, bool pieces)
{
    Hold(m_TargetMesh, mesh);
    m_PieceMatrices = pieces;
    auto* resource = FastCast<MeshResource>(mesh->GetMaster());
    bool is32 = false;
    uint32_t indexCount = 0, positionCount = 0, stride = 0;
    const void* indices = resource != nullptr ? resource->GetIndexData(is32, indexCount) : nullptr;
    const Vector3* positions = resource != nullptr ? resource->GetPositions(positionCount, stride) : nullptr;
    if (resource == nullptr || resource->GetVertexBuffer() == nullptr || indices == nullptr ||
        positions == nullptr || indexCount < 3)
    {
        m_LifeLeft = 0.0f; // nothing to draw from: gone on the next update
        return;
    }
    std::vector<uint16_t>& selected = Scratch();
    const float limit = m_Radius * m_Radius;
    const auto fetch = [positions](uint32_t v) -> const Vector3& { return positions[v]; };
    const auto test = [&](const Vector3& centre, uint32_t first, uint32_t count, uint32_t cap)
    {
        // Keeps the range inside the index buffer. With 100 indices, a part of 30 starting at 90
        // ends at 100, and one starting past the end becomes empty.
        const uint32_t end = first + std::min(count, indexCount - std::min(first, indexCount));
        if (is32)
            SelectWithin(static_cast<const uint32_t*>(indices), first, end, 0, positionCount, fetch, centre, limit,
                         cap, selected);
        else
            SelectWithin(static_cast<const uint16_t*>(indices), first, end, 0, positionCount, fetch, centre, limit,
                         cap, selected);
    };
    const Matrix4& world = static_cast<TransformableEntityResourceInstance*>(mesh)->GetWorldMatrix();
    if (pieces)
    {
        const float* stored = mesh->IsLoaded() ? mesh->GetMeshMatrices() : nullptr;
        const auto& subMeshes = resource->GetSubMeshes();
        for (std::size_t s = 0; s < subMeshes.size(); ++s)
        {
            Matrix4 piece = Matrix4::Identity();
            if (stored != nullptr && s < mesh->GetMeshCount())
            {
                // Stored piece matrices are either already in world space or relative to the
                // instance; in the second case the instance's world matrix is applied after them.
                // _BindRun makes the same distinction when it sets the world matrix, and the two
                // must agree or the decal would be selected in one place and drawn in another.
                piece = FromMeshMatrix(stored + s * 12);
                if (!mesh->HasWorldMeshMatrices())
                    piece = Matrix4Multiply(piece, world);
            }
            // The pieces fill one common selection, so the cap is for the whole decal and early
            // pieces can use it up.
            test(InverseTransform(piece, m_Pos), subMeshes[s].firstIndex, subMeshes[s].indexCount,
                 kPieceMeshTriangles);
        }
    }
    else
        test(InverseTransform(world, m_Pos), 0, indexCount, kMeshTriangles);
    // The target stays held, but without indices Render draws nothing.
    if (selected.empty())
        return;
    m_Indices.assign(selected.begin(), selected.end());
    // Mesh indices count from vertex 0, so a single run covers them all; -1 says that no hardware
    // mesh, and so no bone palette, belongs to it.
    m_Runs.push_back(Run{0, static_cast<uint32_t>(m_Indices.size() / 3), 0, -1});
}

// Gathers triangles per hardware mesh, since each has its own base vertex and palette. The
// vertices are posed first, so the choice follows the skin as it stands now and not its bind pose.
void FiredDecal::_SelectSkin(SkinModelInstance* skin)
{
    Hold(m_TargetSkin, skin);
    auto* model = FastCast<SkinModelCal>(skin->GetMaster());
    if (model == nullptr)
        return;
    // The selected indices are valid for this level of detail only; _BindRun refuses to draw while
    // the skin shows another.
    m_SkinLod = skin->GetLod();
    uint32_t positionCount = 0, indexCount = 0, flags = 0, boneCount = 0;
    const float* positions = model->GetVertexPositions(positionCount, m_SkinLod);
    const uint8_t* bones = model->GetVertexBones(boneCount, m_SkinLod);
    const uint16_t* indices = model->GetIndexData(indexCount, flags, m_SkinLod);
    if (positions == nullptr || indices == nullptr)
        return;
    // Both arrays are read with the same vertex number, so the shorter one sets the limit.
    positionCount = bones != nullptr ? std::min(positionCount, boneCount) : positionCount;
    // The space the skin is drawn in: its vertices moved by their bones, then the mirror before
    // its world matrix. The point goes back through the matrix, the vertices through their bones.
    const Vector3 centre = InverseTransform(SkinDrawMatrix(skin), m_Pos);
    const float limit = m_Radius * m_Radius;
    // The palette is the one the decal draws with: only the device's skinning has one (the
    // processor's skinning leaves it unfilled, and the decal undrawn), else the bind pose.
    auto* posedBy = dynamic_cast<SkinModelInstanceCal*>(skin);
    SkinModelManager* skinning = SkinModelManager::Get();
    const bool posed = posedBy != nullptr && bones != nullptr && skinning != nullptr &&
                       skinning->UseGpuSkinning() && posedBy->IsPaletteValid();
    std::vector<uint16_t>& selected = Scratch();
    std::vector<Vector3>& drawn = PosedScratch();
    const auto& meshes = model->GetHardwareMeshes(m_SkinLod);
    for (std::size_t m = 0; m < meshes.size() && selected.size() < kSkinTriangles * 3; ++m)
    {
        const SkinHardwareMesh& hardware = meshes[m];
        Run run{static_cast<uint32_t>(selected.size() / 3), 0, hardware.baseVertex, static_cast<int32_t>(m)};
        const uint32_t first = static_cast<uint32_t>(std::max(hardware.startIndex, 0));
        // Start, count and base vertex come from the model data and are cut to the buffers' sizes,
        // so a bad entry yields fewer triangles or none.
        const uint32_t end = std::min(first + uint32_t(hardware.faceCount) * 3, indexCount);
        const uint32_t base =
            std::min(static_cast<uint32_t>(std::max(hardware.baseVertex, 0)), positionCount);
        const uint32_t meshEnd = std::min(base + uint32_t(hardware.vertexCount), positionCount);
        // `drawn` is overwritten for each hardware mesh and holds only its vertices, starting at
        // base.
        PoseSkinVertices(positions, posed ? bones : nullptr, base, meshEnd - base,
                         posed ? posedBy->GetPalette(static_cast<int>(m)) : nullptr, hardware.boneCount,
                         drawn);
        const Vector3* vertices = drawn.data();
        // Turns a vertex number of the whole model into a place in `drawn`. SelectWithin asks only
        // for vertices from base up to meshEnd, so the subtraction stays in range.
        const auto vertex = [vertices, base](uint32_t i) -> const Vector3& { return vertices[i - base]; };
        SelectWithin(indices, first, end, base, meshEnd, vertex, centre, limit, kSkinTriangles, selected);
        run.triangleCount = static_cast<uint32_t>(selected.size() / 3) - run.firstTriangle;
        // Hardware meshes without a selected triangle leave no run, so a run's place in m_Runs can
        // differ from its mesh number, which is why the run stores that number.
        if (run.triangleCount > 0)
            m_Runs.push_back(run);
    }
    if (!selected.empty())
        m_Indices.assign(selected.begin(), selected.end());
}

void FiredDecal::onAddToScene(Scene* scene)
{
    // Keeps the decal active wherever it is, since its life is counted down in onUpdate.
    SetActivationTypeValue(ACTIVATION_ALWAYS_ACTIVE);
    Entity::onAddToScene(scene);
    Renderer* renderer = Renderer::Get();
    if (RenderScene* drawn = renderer != nullptr ? renderer->GetCurrentRenderScene() : nullptr)
    {
        // Guards against entering the render scene twice.
        if (IRenderable::m_Scene == nullptr)
            drawn->AddObject(this);
    }
    // Comes last because it can end in _Leave, which takes the decal out of the scene it has just
    // joined.
    Generate();
}

void FiredDecal::onRemoveFromScene(Scene* scene)
{
    // Gives up the counted references here, so that a removed decal does not hold on to its target
    // until it is destroyed.
    _ReleaseTarget();
    if (IRenderable::m_Scene != nullptr)
        IRenderable::m_Scene->RemoveObject(this);
    Entity::onRemoveFromScene(scene);
}

float FiredDecal::GetFade() const
{
    // Fades in over the first half second and out over the last second. With a life time of 10,
    // 9.8 left gives 0.4, 5 left gives 1 and 0.3 left gives 0.3.
    if (m_LifeLeft > m_LifeTime - 0.5f)
        return std::clamp((m_LifeTime - m_LifeLeft) * 2.0f, 0.0f, 1.0f);
    if (m_LifeLeft > 1.0f)
        return 1.0f;
    return std::max(m_LifeLeft, 0.0f);
}

void FiredDecal::onUpdate()
{
    // The "Transparent" layer; decals of one target and one material draw side by side.
    m_RenderMask = 2;
    const uint64_t target = m_TargetMesh != nullptr   ? m_TargetMesh->GetSerial()
                            : m_TargetSkin != nullptr ? m_TargetSkin->GetSerial()
                                                      : 0u;
    // The target's serial fills the high half, so decals sort by target first and by material
    // within it; target 5 and material 7 give 5 * 2^32 + 7.
    m_SortKey = (target << 32) | (m_Material != nullptr ? m_Material->GetSerial() : 0u);
    m_Dirty = kDirtyAll;
    if (m_Leaving)
        return;
    m_LifeLeft -= Game::GetFrameSeconds();
    const auto gone = [](const PluginNode* node) { return node != nullptr && node->IsDeleted(); };
    // The references taken by Hold keep these pointers usable after their objects are marked
    // deleted. The drawn mesh or skin is checked apart from the target because it can be replaced
    // while the actor lives on.
    if (m_LifeLeft < 0.0f || gone(m_TargetMesh) || gone(m_TargetSkin) ||
        (m_Target != nullptr && (m_Target->IsDeleted() || m_Target->IsRemoved())))
    {
        _Leave();
        return;
    }
    if (m_Follow && m_Target != nullptr)
        SetPosValue(m_Target->LocalToWorld(m_LocalPosition));
}

const Matrix4* FiredDecal::GetWorldMatrix(Matrix4& scratch)
{
    // The decal's triangles stay in the target's space, and _BindRun sets the target's matrix for
    // them, so the decal adds none of its own.
    scratch = Matrix4::Identity();
    return &scratch;
}

Vector3 FiredDecal::GetMaterialCentre() const
{
    if (m_TargetSkin == nullptr)
        return m_Pos;
    // The same space in which _SelectSkin measured its distances: the skin's space before the
    // mirror and the world matrix.
    return InverseTransform(SkinDrawMatrix(m_TargetSkin), m_Pos);
}

// Sets the target's matrix, vertex buffer and per-piece or per-bone constants for one run. It
// returns false when the run cannot be drawn now, and callers then skip it for this frame; a later
// frame may succeed.
bool FiredDecal::_BindRun(const Run& run)
{
    Renderer* renderer = Renderer::Get();
    if (renderer == nullptr)
        return false;
    if (m_TargetMesh != nullptr)
    {
        auto* resource = FastCast<MeshResource>(m_TargetMesh->GetMaster());
        RenderBuffer* vertices = resource != nullptr ? resource->GetVertexBuffer() : nullptr;
        if (vertices == nullptr)
            return false;
        const float* pieces = m_TargetMesh->GetMeshMatrices();
        // Twelve floats of four bytes make 48 bytes a piece, so 10 pieces send 480 bytes.
        if (resource->HasMeshMatrices() && pieces != nullptr)
            renderer->SetShaderConstants(0, -3, pieces, m_TargetMesh->GetMeshCount() * 12 * sizeof(float));
        // World-space pieces already contain the instance's transform; setting its world matrix as
        // well would apply it twice.
        const bool worldPieces = m_PieceMatrices && m_TargetMesh->HasWorldMeshMatrices();
        renderer->SetMatrix(MATRIX_WORLD,
                            worldPieces ? Matrix4::Identity()
                                        : static_cast<TransformableEntityResourceInstance*>(m_TargetMesh)->GetWorldMatrix());
        renderer->SetVertexBuffer(vertices, 0);
        renderer->SetVertexType(static_cast<uint8_t>(vertices->GetVertexType()), 0, 0);
        return true;
    }
    if (m_TargetSkin == nullptr)
        return false;
    // The selection indexes the level it was made on, drawn from the GPU-skinned buffer with the
    // bone palette of its hardware mesh.
    auto* model = FastCast<SkinModelCal>(m_TargetSkin->GetMaster());
    auto* skin = dynamic_cast<SkinModelInstanceCal*>(m_TargetSkin);
    SkinModelManager* skins = SkinModelManager::Get();
    // With another level of detail the stored indices would name the wrong vertices, and without a
    // valid palette the vertices could not be posed as they were when selected.
    if (model == nullptr || skin == nullptr || skins == nullptr || !skins->UseGpuSkinning() ||
        skin->GetLod() != m_SkinLod || !skin->IsPaletteValid())
        return false;
    RenderBuffer* vertices = model->GetVertexBuffer(m_SkinLod);
    const float* palette = skin->GetPalette(run.hardwareMesh);
    const auto& meshes = model->GetHardwareMeshes(m_SkinLod);
    if (vertices == nullptr || palette == nullptr || run.hardwareMesh < 0 ||
        static_cast<std::size_t>(run.hardwareMesh) >= meshes.size())
        return false;
    renderer->SetShaderConstants(0, -3, palette,
                                 uint32_t(meshes[std::size_t(run.hardwareMesh)].boneCount) * kSkinPaletteEntryBytes);
    renderer->SetMatrix(MATRIX_WORLD, SkinDrawMatrix(m_TargetSkin));
    renderer->SetVertexBuffer(vertices, 0);
    renderer->SetVertexType(static_cast<uint8_t>(vertices->GetVertexType()), 0, 0);
    return true;
}

void FiredDecal::Render()
{
    auto* material = dynamic_cast<MaterialInstance*>(m_Material);
    if (GameMaterial::GfxQuality() == 0 || m_Indices.empty() || m_Target == nullptr || material == nullptr ||
        m_Leaving)
        return;
    // Only materials that offer this interface are given the sphere. The last argument tells them
    // whether the centre is in skin space or in world space.
    if (auto* sphere = dynamic_cast<GameMaterial::DecalSphere*>(material))
        sphere->SetDecal(GetMaterialCentre(), m_Radius, m_TargetSkin != nullptr);
    float targetAlpha = 1.0f;
    ILoadable* targetMaterial = nullptr;
    if (m_TargetSkin != nullptr)
        targetMaterial = m_TargetSkin->GetMaterial();
    else if (m_TargetMesh != nullptr)
        targetMaterial = dynamic_cast<ILoadable*>(m_TargetMesh->Get("Material").AsObject());
    if (auto* instance = dynamic_cast<MaterialInstance*>(targetMaterial))
        targetAlpha = instance->GetAlpha();
    // Taking the smaller value keeps the decal from showing more strongly than its target: a
    // target at 0.3 holds a fully faded-in decal at 0.3.
    material->SetAlpha(std::min(targetAlpha, GetFade()));
    Renderer* renderer = Renderer::Get();
    if (renderer == nullptr)
        return;
    renderer->SetPrimitiveType(3);
    for (std::size_t i = 0; i < m_Runs.size(); ++i)
    {
        // The material picks its variant by the bound vertex type: the target's is bound first.
        if (_BindRun(m_Runs[i]))
            material->Render(this, static_cast<int32_t>(i));
    }
}

void FiredDecal::DrawGeometry(int32_t part)
{
    Renderer* renderer = Renderer::Get();
    ShootManager* shots = ShootManager::Get();
    if (renderer == nullptr || shots == nullptr || part < 0 || static_cast<std::size_t>(part) >= m_Runs.size())
        return;
    const Run& run = m_Runs[static_cast<std::size_t>(part)];
    // Binds the run again, so the draw does not depend on what was set since Render bound it.
    if (!_BindRun(run))
        return;
    renderer->SetPrimitiveType(3);
    const uint32_t count = run.triangleCount * 3;
    // Copies this run's part of m_Indices into the shared decal index buffer and returns where it
    // begins. A run with firstTriangle 4 and two triangles copies indices 12 to 17.
    const int32_t first = shots->FillDecalIB(count, m_Indices.data() + std::size_t(run.firstTriangle) * 3);
    if (first == ShootManager::kDecalFailed)
        return; // nothing was copied: drawing would read another decal's indices
    // The stored indices count from the run's base vertex, so the draw call has to add it back.
    renderer->DrawIndexed(count, static_cast<uint32_t>(first), run.baseVertex);
}

// ---------------------------------------------------------------------------------------------

namespace
{

template <class T>
T* CreateScripted(const char* classKey, const char* name, const char* luaText)
{
    // Checked before anything is created, so without a scene there is no object to clean up.
    Scene* scene = CurrentScene();
    if (scene == nullptr)
        return nullptr;
    PluginNode* made = CreateByClassKey(classKey);
    auto* object = dynamic_cast<T*>(made);
    if (object == nullptr)
    {
        // An object of another class than T is deleted here, as nobody else has received it yet.
        if (made != nullptr)
            made->Delete();
        return nullptr;
    }
    object->SetName(name != nullptr ? name : "");
    if (luaText != nullptr && luaText[0] != '\0')
    {
        // The script runs before the object joins the scene, so what it sets, such as a decal's
        // position or radius, is in place when onAddToScene reads it.
        if (ScriptManager* scripts = ScriptManager::Get())
            scripts->RunNow(luaText, object);
    }
    scene->AddObject(object);
    return object;
}

} // namespace

// Returns null without a current scene or when the class cannot be created. The decal joins the
// scene before the caller gets it, so whatever Generate reads belongs in the script text, or needs
// a new Generate afterwards.
FiredDecal* CreateFiredDecal(const char* name, const char* luaText)
{
    return CreateScripted<FiredDecal>(FiredDecal::ClassKey, name, luaText);
}

FiredDecal* CreateTempDecal(Keystone::Scriptable* material)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    // Tells apart decals made within the same millisecond, whose names would otherwise be equal.
    const int32_t salt = Keystone::Random();
    FiredDecal* decal =
        CreateFiredDecal(Keystone::Format("ZTemp/_decal/%i_%i", static_cast<int32_t>(ms), salt), "");
    // Can be set this late because Generate does not read the material; Render looks it up each
    // time and skips the decal while there is none.
    if (decal != nullptr)
        decal->SetMaterial(material);
    return decal;
}

EffectEntity* SpawnScriptedEffect(const char* name, const char* luaText)
{
    // Follows the same steps as a decal, so the text has run on the effect before the scene
    // receives it, and null is returned in the same cases.
    return CreateScripted<EffectEntity>(EffectEntity::ClassKey, name, luaText);
}
