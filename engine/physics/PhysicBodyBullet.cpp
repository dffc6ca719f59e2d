/*
 * Builds, updates and removes the Bullet body of each physics instance, plus a static Box2D
 * footprint on the XZ plane for bodies of zero mass. Enabling physics checks the entity's
 * instances for conflicts, makes a single or compound shape and adds the body to the worlds under
 * the manager's lock. Instances merged into another's compound are flagged m_compoundChild and
 * have no body of their own. Setters only mark an instance dirty; Update then has it rebuilt or
 * copies the body's motion to the entity, while ApplyPending hands over stored pushes and
 * teleports.
 */
#include "engine/physics/PhysicBodyBullet.h"

#include <typeinfo>

#include <box2d/box2d.h>
#include <btBulletDynamicsCommon.h>

#include "engine/kernel/FastCast.h"
#include "engine/kernel/Log.h"
#include "engine/physics/PhysicManagerBullet.h"
#include "engine/scene/Entity.h"

namespace Keystone
{

namespace
{

Vector3 Multiply(const Vector3& a, const Vector3& b)
{
    return Vector3{a.x * b.x, a.y * b.y, a.z * b.z};
}

// The entity's scale is left out because a rigid transform cannot hold it; the shape builders work
// it into the sizes and offsets instead.
btTransform EntityTransform(const Entity& entity)
{
    const Quaternion& r = entity.GetRot();
    const Vector3& p = entity.GetPos();
    return btTransform(btQuaternion(r.x, r.y, r.z, r.w), btVector3(p.x, p.y, p.z));
}

// The body instances of the entity of the same class as X (X included), in attach order,
// each referenced while the list lives.
class SameClassInstances
{
public:
    SameClassInstances(Entity* entity, const PhysicBodyBulletInstance* x)
    {
        if (entity != nullptr)
            m_All = entity->CopyAttached();
        for (EntityResourceInstance* instance : m_All)
        {
            // The exact class is compared, so an instance of a class derived from X's is left out
            // as well.
            if (typeid(*instance) == typeid(*x))
                list.push_back(static_cast<PhysicBodyBulletInstance*>(instance));
        }
    }
    ~SameClassInstances()
    {
        // Goes through the full copy and not the filtered list, because the instances of other
        // classes were referenced too.
        for (EntityResourceInstance* instance : m_All)
            instance->Release();
    }
    SameClassInstances(const SameClassInstances&) = delete;
    SameClassInstances& operator=(const SameClassInstances&) = delete;

    std::vector<PhysicBodyBulletInstance*> list;

private:
    std::vector<EntityResourceInstance*> m_All;
};

// The values index kConflictMessages, so both must be changed together.
enum ConflictRule
{
    NoConflict = 0,
    KinematicMix = 1,
    TrimeshCompound = 2,
    StaticDynamicMix = 3
};

const char* const kConflictMessages[] = {"", "You cannot mix kinematic with non kinematic shapes",
                                         "Trimesh shapes cannot be compound",
                                         "You cannot mix static with dynamic shapes"};

ConflictRule FindConflict(const PhysicBody& r, const PhysicBody& s, bool checkTrimesh)
{
    if (r.IsKinematic() != s.IsKinematic())
        return KinematicMix;
    // Two instances of the same mesh resource pass, as the addresses are compared; two different
    // mesh resources on one entity do not. Callers that pass false for checkTrimesh skip this
    // rule.
    if (checkTrimesh && &r != &s && r.GetShape() == PhysicBody::SHAPE_MESH && s.GetShape() == PhysicBody::SHAPE_MESH)
        return TrimeshCompound;
    // Only zero against nonzero matters: masses 2 and 5 go together, 0 and 5 do not.
    if ((r.GetMass() == 0.0f) != (s.GetMass() == 0.0f))
        return StaticDynamicMix;
    return NoConflict;
}

// The first conflict of X with its same-class instances, or NoConflict.
ConflictRule FirstConflict(const PhysicBody& r, const SameClassInstances& instances)
{
    for (PhysicBodyBulletInstance* s : instances.list)
    {
        const PhysicBody* body = s->GetBody();
        if (body == nullptr)
            continue;
        const ConflictRule rule = FindConflict(r, *body, true);
        if (rule != NoConflict)
            return rule;
    }
    return NoConflict;
}

// The builders' conflict lines, each at the place that checks.
enum class BuildSite
{
    Shape,
    Shape2D
};

void LogBuildConflict(ConflictRule rule, BuildSite site)
{
    const char* text = kConflictMessages[rule];
    const bool flat = site == BuildSite::Shape2D;
    switch (rule)
    {
    case KinematicMix:
        if (flat)
            KS_LOG(WARNING, Keystone::PhysicBodyBulletInstance::_CreateShape2D, 500, "%s", text);
        else
            KS_LOG(WARNING, Keystone::PhysicBodyBulletInstance::_CreateShape, 317, "%s", text);
        break;
    case TrimeshCompound:
        if (flat)
            KS_LOG(WARNING, Keystone::PhysicBodyBulletInstance::_CreateShape2D, 508, "%s", text);
        else
            KS_LOG(WARNING, Keystone::PhysicBodyBulletInstance::_CreateShape, 325, "%s", text);
        break;
    case StaticDynamicMix:
        if (flat)
            KS_LOG(WARNING, Keystone::PhysicBodyBulletInstance::_CreateShape2D, 515, "%s", text);
        else
            KS_LOG(WARNING, Keystone::PhysicBodyBulletInstance::_CreateShape, 332, "%s", text);
        break;
    case NoConflict:
        break;
    }
}

// The comparison is exact. A tiny offset, or the same rotation written with w = -1, counts as
// placed and leads to a compound, which can carry the offset.
bool IsIdentityPlacement(const PhysicBodyBulletInstance& x)
{
    const Quaternion& rot = x.GetRot();
    return LengthSquared(x.GetPos()) == 0.0f && rot.x == 0.0f && rot.y == 0.0f && rot.z == 0.0f &&
           rot.w == 1.0f && x.GetScale() == Vector3{1.0f, 1.0f, 1.0f};
}

// The instance's placement as it stands now: its matrix may not have caught up with a
// "Pos" or "Rot" set since its last update.
Matrix4 CurrentLocalMatrix(const PhysicBodyBulletInstance& s)
{
    return ComposeTransform(s.GetRot(), s.GetScale(), s.GetPos());
}

// Dynamic, non-kinematic resources always merge; answers whether X merges with another
// instance of its entity.
bool MarkCompoundResources(const PhysicBodyBulletInstance* x, const PhysicBody& r,
                           const SameClassInstances& instances)
{
    bool merges = false;
    for (PhysicBodyBulletInstance* s : instances.list)
    {
        PhysicBody* body = s->GetBody();
        // This writes to the shared resource, so the flag then holds for its instances on other
        // entities too.
        if (body != nullptr && body->GetMass() != 0.0f && !body->IsKinematic())
            body->SetCompound(true);
        if (s != x && r.IsCompound())
            merges = true;
    }
    return merges;
}

// The common start of both builders: false on a conflict (logged); otherwise `compound`
// tells whether X's shape merges with others (placed off the entity, or another instance).
bool PrepareBuild(const PhysicBodyBulletInstance* x, const PhysicBody& r, const SameClassInstances& instances,
                  BuildSite site, bool& compound)
{
    const ConflictRule rule = FirstConflict(r, instances);
    if (rule != NoConflict)
    {
        LogBuildConflict(rule, site);
        return false;
    }
    // The marking must stay on the left of the "or": it changes the resources and has to run even
    // when X's own placement already calls for a compound. A lone instance that sits off the
    // entity still needs one, since only a compound child can have its own transform.
    compound = MarkCompoundResources(x, r, instances) || !IsIdentityPlacement(*x);
    return true;
}

// Whether S joins X's compound; the first compound-enabled instance owns it, later ones
// become compound children.
bool JoinsCompound(const PhysicBodyBulletInstance* x, PhysicBodyBulletInstance* s, const PhysicBody& r,
                   bool& ownerChosen, std::vector<PhysicBodyBulletInstance*>& children)
{
    const PhysicBody* body = s->GetBody();
    if (body == nullptr || (!r.IsCompound() && s != x))
        return false;
    if (body->IsCompound())
    {
        // Tested before ownerChosen is set, so the first instance is not listed as a child. With
        // compound instances A, B and C in attach order, A becomes the owner and B and C go into
        // the list.
        if (ownerChosen)
            children.push_back(s);
        ownerChosen = true;
        return true;
    }
    return s == x;
}

} // namespace

// ---------------------------------------------------------------------------------------
// Shape factories

std::unique_ptr<btCollisionShape> CreateShape(int32_t kind, const Vector3& size, const Vector3& scale,
                                              ResourceInstance* meshInstance)
{
    // Sizes are full extents, while Bullet takes half extents and radii: a box of size (2, 4, 2)
    // at scale 1 gets the half extents (1, 2, 1). Sphere, cylinder and capsule take their radius
    // from x alone, so z has no effect on them.
    const float sx = size.x * scale.x;
    const float sy = size.y * scale.y;
    const float sz = size.z * scale.z;
    switch (kind)
    {
    case PhysicBody::SHAPE_BOX:
        return std::make_unique<btBoxShape>(btVector3(sx / 2, sy / 2, sz / 2));
    case PhysicBody::SHAPE_SPHERE:
        return std::make_unique<btSphereShape>(sx / 2);
    case PhysicBody::SHAPE_CYLINDER:
        return std::make_unique<btCylinderShape>(btVector3(sx / 2, sy / 2, sx / 2));
    case PhysicBody::SHAPE_CAPSULE:
        // Bullet measures a capsule's height between the centres of its end spheres. Size (1, 2,
        // 1) gives radius 0.5 and a total height of 3.
        return std::make_unique<btCapsuleShape>(sx / 2, sy);
    case PhysicBody::SHAPE_MESH:
    {
        PhysicManagerBullet* manager = PhysicManagerBullet::Get();
        if (meshInstance == nullptr || manager == nullptr)
            return nullptr;
        btBvhTriangleMeshShape* shared = manager->GetTriangleMeshShape(meshInstance);
        if (shared == nullptr)
        {
            // Nothing uses a mesh without geometry: its entry goes, so that a later request
            // (the mesh loaded by then) builds it afresh.
            manager->ReleaseTriangleMeshShape(meshInstance);
            return nullptr;
        }
        // The triangle tree is shared through the manager and stays unscaled; this wrapper adds
        // the scale for one body. "Size" plays no part for meshes. The user pointer records which
        // mesh to give back, and DestroyShape depends on it.
        auto shape = std::make_unique<btScaledBvhTriangleMeshShape>(shared, btVector3(scale.x, scale.y, scale.z));
        shape->setUserPointer(meshInstance);
        return shape;
    }
    default:
        return nullptr;
    }
}

std::unique_ptr<b2Shape> CreateShape2D(const Matrix4* localMatrix, int32_t kind, const Vector3& size,
                                       const Vector3& scale)
{
    // The 2D world looks down on the XZ plane, so height is dropped. A local translation of (1, 5,
    // 2) at entity scale 2 puts the centre at (2, 4).
    b2Vec2 centre(0.0f, 0.0f);
    if (localMatrix != nullptr)
    {
        const Vector3 t = Matrix4GetTranslation(*localMatrix);
        centre = b2Vec2(scale.x * t.x, scale.z * t.z);
    }
    switch (kind)
    {
    case PhysicBody::SHAPE_BOX:
    {
        auto box = std::make_unique<b2PolygonShape>();
        const float hx = size.x * scale.x / 2;
        const float hy = size.z * scale.z / 2;
        if (localMatrix == nullptr)
            box->SetAsBox(hx, hy);
        else
            box->SetAsBox(hx, hy, centre, YawTo2DAngle(MatrixToQuaternion(*localMatrix)));
        return box;
    }
    case PhysicBody::SHAPE_SPHERE:
    case PhysicBody::SHAPE_CYLINDER:
    case PhysicBody::SHAPE_CAPSULE:
    {
        // Seen from above, all three kinds are a circle, so the local rotation is not used. Only x
        // gives the radius.
        auto circle = std::make_unique<b2CircleShape>();
        circle->m_radius = size.x * scale.x / 2;
        circle->m_p = centre;
        return circle;
    }
    // Mesh shapes end here and so get no footprint.
    default:
        return nullptr;
    }
}

void DestroyShape(btCollisionShape* shape)
{
    if (shape == nullptr)
        return;
    if (shape->isCompound())
    {
        auto* compound = static_cast<btCompoundShape*>(shape);
        // Runs from the last child to the first, so that a removal does not move children still to
        // be visited. Each child is detached before it is destroyed, and the compound itself is
        // deleted at the end.
        for (int i = compound->getNumChildShapes() - 1; i >= 0; --i)
        {
            btCollisionShape* child = compound->getChildShape(i);
            compound->removeChildShapeByIndex(i);
            DestroyShape(child);
        }
    }
    else if (auto* mesh = static_cast<ResourceInstance*>(shape->getUserPointer()))
    {
        if (PhysicManagerBullet* manager = PhysicManagerBullet::Get())
            manager->ReleaseTriangleMeshShape(mesh);
    }
    delete shape;
}

// ---------------------------------------------------------------------------------------
// PhysicBodyBullet

bool PhysicBodyBullet::onLoad()
{
    return Resource::onLoad();
}

bool PhysicBodyBullet::onUnload()
{
    SetIdleTime(0.0f);
    return ILoadable::onUnload();
}

void PhysicBodyBullet::RebuildInstances()
{
    // The lock keeps the instance list steady during the walk. For Bullet instances RebuildBody
    // just sets a flag, so no body is built while it is held.
    ScopedRecursiveSpinLock guard(m_childLock);
    for (ResourceInstance* instance : m_instances)
    {
        if (auto* body = FastCast<PhysicBodyInstance>(instance))
            body->RebuildBody();
    }
}

// ---------------------------------------------------------------------------------------
// PhysicBodyBulletInstance: life

struct PhysicBodyBulletInstance::Shape2D
{
    std::unique_ptr<b2Shape> shape;
    uint32_t category = 0;
    uint32_t mask = 0;
};

PhysicBodyBulletInstance::~PhysicBodyBulletInstance()
{
    // Detaching normally took the body out already; this covers an instance never detached.
    SetPhysicsEnabled(false);
    if (PhysicManager* manager = PhysicManager::Get())
        manager->RemoveListener(this);
}

void DestroyFootprint(b2Body*& body)
{
    if (body == nullptr)
        return;
    // Read before the body is destroyed, since the user data goes with it. The reference taken in
    // SetPhysicsEnabled is released after the manager's lock has been left, and also when there is
    // no manager.
    auto* holder = reinterpret_cast<Entity*>(body->GetUserData().pointer);
    if (PhysicManagerBullet* manager = PhysicManagerBullet::Get())
    {
        ScopedLock guard(*manager);
        if (b2World* world = manager->GetWorld2D())
            world->DestroyBody(body);
    }
    if (holder != nullptr)
        holder->Release();
    body = nullptr;
}

Entity* OwnerEntity(const ILoadable* instance)
{
    ILoadable* owner = instance != nullptr ? instance->GetOwner() : nullptr;
    return owner != nullptr && (owner->GetKindFlags() & KIND_ENTITY) != 0 ? FastCast<Entity>(owner) : nullptr;
}

bool PhysicsCreationSuspended()
{
    PhysicManager* manager = PhysicManager::Get();
    return manager != nullptr && manager->IsCreationSuspended();
}

Entity* PhysicBodyBulletInstance::GetEntity() const
{
    return OwnerEntity(this);
}

bool PhysicBodyBulletInstance::CanAttach(PluginNode* node)
{
    auto* entity = FastCast<Entity>(node);
    // Nodes that are not entities are let through; only entities of a foreign scene are refused.
    return entity == nullptr || !entity->IsForeignScene();
}

void PhysicBodyBulletInstance::onAttach(PluginNode* node)
{
    bool conflict = false;
    auto* entity = FastCast<Entity>(node);
    const PhysicBody* r = GetBody();
    if (entity != nullptr && r != nullptr)
    {
        SameClassInstances instances(entity, this);
        for (PhysicBodyBulletInstance* s : instances.list)
        {
            const PhysicBody* body = s->GetBody();
            if (body == nullptr)
                continue;
            // The mesh rule is off at attach, so two different mesh resources are reported only
            // when a shape is built. The loop logs each conflicting pair and does not stop at the
            // first.
            const ConflictRule rule = FindConflict(*r, *body, false);
            if (rule == KinematicMix)
                KS_LOG(WARNING, Keystone::PhysicBodyBulletInstance::onAttach, 257, "%s", kConflictMessages[rule]);
            else if (rule == StaticDynamicMix)
                KS_LOG(WARNING, Keystone::PhysicBodyBulletInstance::onAttach, 264, "%s", kConflictMessages[rule]);
            conflict = conflict || rule != NoConflict;
        }
    }
    PhysicBodyInstance::onAttach(node);
    // A conflicting instance is still attached to the entity, but it is not registered with the
    // manager here.
    if (!conflict)
    {
        if (PhysicManager* manager = PhysicManager::Get())
            manager->AddListener(this);
    }
}

void PhysicBodyBulletInstance::onDetach(PluginNode* node)
{
    if (PhysicManager* manager = PhysicManager::Get())
        manager->RemoveListener(this);
    else
        SetPhysicsEnabled(false);
    PhysicBodyInstance::onDetach(node);
}

void PhysicBodyBulletInstance::SetActive(bool active)
{
    // Leaving the scene does not take the body out; detaching or disabling physics does.
    if (!active)
        return;
    m_active = true;
    PhysicManager* manager = PhysicManager::Get();
    onPhysicsEnabled(manager != nullptr && manager->IsEnabled());
}

bool PhysicBodyBulletInstance::CanDelete()
{
    // Update and ApplyPending hold m_busy while they work on the body, so the instance cannot be
    // deleted in the middle of either.
    return PhysicBodyInstance::CanDelete() && !m_busy.IsLocked();
}

void PhysicBodyBulletInstance::RebuildBody()
{
    // Only marks the instance; the next Update does the work, so several setters in one frame cost
    // one rebuild. While physics is off no mark is needed, because enabling it builds from the
    // current values.
    if (m_physicsEnabled)
        m_transformDirty.store(kDirtyAll);
}

void PhysicBodyBulletInstance::onPhysicsEnabled(bool enabled)
{
    // Suspension blocks switching off as well as on. The destructor, and a detach without a
    // manager, call SetPhysicsEnabled directly and so are not held back by it.
    if (!PhysicsCreationSuspended())
        SetPhysicsEnabled(enabled);
}

// ---------------------------------------------------------------------------------------
// Shapes

btCollisionShape* PhysicBodyBulletInstance::_CreateShape()
{
    m_group = 0;
    m_mask = 0;
    PhysicBody* r = GetBody();
    Entity* entity = GetEntity();
    if (r == nullptr || entity == nullptr)
        return nullptr;
    SameClassInstances instances(entity, this);
    bool compound = false;
    if (!PrepareBuild(this, *r, instances, BuildSite::Shape, compound))
        return nullptr;
    if (compound)
        return _CreateCompoundShape();
    m_group |= static_cast<uint32_t>(m_colGroup);
    m_mask |= static_cast<uint32_t>(m_colMask);
    std::unique_ptr<btCollisionShape> shape =
        CreateShape(r->GetShape(), m_size, entity->GetScale(),
                    r->GetShape() == PhysicBody::SHAPE_MESH ? r->GetMesh() : nullptr);
    if (shape == nullptr)
        return nullptr;
    // m_shapes owns the shape from here on, and _DestroyBody frees it. The body only points to it.
    m_shapes.push_back(shape.release());
    return m_shapes.back();
}

btCollisionShape* PhysicBodyBulletInstance::_CreateCompoundShape()
{
    // A child's shape already sits in its owner's compound. The null result makes
    // SetPhysicsEnabled stop, leaving the child enabled but without a body.
    if (m_compoundChild)
        return nullptr;
    PhysicBody* r = GetBody();
    Entity* entity = GetEntity();
    if (r == nullptr || entity == nullptr)
        return nullptr;
    auto compound = std::make_unique<btCompoundShape>(true);
    m_group = 0;
    m_mask = 0;
    bool ownerChosen = false;
    std::vector<PhysicBodyBulletInstance*> children;
    SameClassInstances instances(entity, this);
    const Vector3 entityScale = entity->GetScale();
    for (PhysicBodyBulletInstance* s : instances.list)
    {
        if (!JoinsCompound(this, s, *r, ownerChosen, children))
            continue;
        const PhysicBody* body = s->GetBody();
        // One body has a single filter, so the bits of the merged instances are joined: groups 1
        // and 2 give 3. The 2D builder keeps them apart, as each fixture has its own filter.
        m_group |= static_cast<uint32_t>(s->m_colGroup | m_colGroup);
        m_mask |= static_cast<uint32_t>(s->m_colMask | m_colMask);
        std::unique_ptr<btCollisionShape> child =
            CreateShape(body->GetShape(), s->m_size, entityScale,
                        body->GetShape() == PhysicBody::SHAPE_MESH ? body->GetMesh() : nullptr);
        if (child == nullptr)
            continue;
        Matrix4 local = CurrentLocalMatrix(*s);
        // The child's shape was already made at the entity's scale, so its offset has to be scaled
        // as well: a position of (1, 0, 0) on an entity of scale 2 becomes (2, 0, 0).
        Matrix4SetTranslation(local, Multiply(Matrix4GetTranslation(local), entityScale));
        btTransform transform;
        transform.setFromOpenGLMatrix(&local.m[0][0]);
        compound->addChildShape(transform, child.release());
    }
    for (PhysicBodyBulletInstance* child : children)
        child->m_compoundChild = true;
    m_shapes.push_back(compound.release());
    // This instance may have landed in the children list when it is not the first one. It holds
    // the compound, so its own flag is cleared after the marking.
    m_compoundChild = false;
    return m_shapes.back();
}

std::vector<PhysicBodyBulletInstance::Shape2D> PhysicBodyBulletInstance::_CreateShape2D()
{
    std::vector<Shape2D> entries;
    PhysicBody* r = GetBody();
    Entity* entity = GetEntity();
    if (r == nullptr || entity == nullptr)
        return entries;
    SameClassInstances instances(entity, this);
    bool compound = false;
    if (!PrepareBuild(this, *r, instances, BuildSite::Shape2D, compound))
        return entries;
    if (compound)
        return _CreateCompoundShape2D();
    Shape2D entry;
    entry.shape = CreateShape2D(nullptr, r->GetShape(), Multiply(m_size, m_Scale), entity->GetScale());
    entry.category = static_cast<uint32_t>(m_colGroup);
    entry.mask = static_cast<uint32_t>(m_colMask);
    if (entry.shape != nullptr)
        entries.push_back(std::move(entry));
    return entries;
}

std::vector<PhysicBodyBulletInstance::Shape2D> PhysicBodyBulletInstance::_CreateCompoundShape2D()
{
    std::vector<Shape2D> entries;
    PhysicBody* r = GetBody();
    Entity* entity = GetEntity();
    // SetPhysicsEnabled runs _CreateShape first, which clears this instance's child flag when it
    // makes a compound, so the owner gets past this test.
    if (m_compoundChild || r == nullptr || entity == nullptr)
        return entries;
    bool ownerChosen = false;
    std::vector<PhysicBodyBulletInstance*> children;
    SameClassInstances instances(entity, this);
    for (PhysicBodyBulletInstance* s : instances.list)
    {
        if (!JoinsCompound(this, s, *r, ownerChosen, children))
            continue;
        const Matrix4 local = CurrentLocalMatrix(*s);
        Shape2D entry;
        entry.shape =
            CreateShape2D(&local, s->GetBody()->GetShape(), Multiply(s->m_size, s->m_Scale), entity->GetScale());
        entry.category = static_cast<uint32_t>(s->m_colGroup);
        entry.mask = static_cast<uint32_t>(s->m_colMask);
        if (entry.shape != nullptr)
            entries.push_back(std::move(entry));
    }
    for (PhysicBodyBulletInstance* child : children)
        child->m_compoundChild = true;
    m_compoundChild = false;
    return entries;
}

// ---------------------------------------------------------------------------------------
// Bodies

void PhysicBodyBulletInstance::_Place2D(Entity* entity)
{
    const Vector3& pos = entity->GetPos();
    m_body2D->SetTransform(b2Vec2(pos.x, pos.z), YawTo2DAngle(entity->GetRot()));
}

void PhysicBodyBulletInstance::_DestroyBody()
{
    PhysicManagerBullet* manager = PhysicManagerBullet::Get();
    // The order matters. The footprint takes its fixtures with it, so their pointers are dropped
    // next; the rigid body leaves the world before it is deleted; the shapes go last because the
    // body refers to them. With nothing built, every step does nothing.
    DestroyFootprint(m_body2D);
    m_fixtures.clear();
    if (m_rigidBody != nullptr)
    {
        if (manager != nullptr)
        {
            ScopedLock guard(*manager);
            if (btDiscreteDynamicsWorld* world = manager->GetWorld())
                world->removeRigidBody(m_rigidBody);
        }
        delete m_rigidBody;
        m_rigidBody = nullptr;
    }
    for (btCollisionShape* shape : m_shapes)
        DestroyShape(shape);
    m_shapes.clear();
}

void PhysicBodyBulletInstance::SetPhysicsEnabled(bool enabled)
{
    if (enabled == m_physicsEnabled)
        return;
    // Set before anything is built and kept when the build fails, so an enabled instance may have
    // no body. Other methods must test m_rigidBody too.
    m_physicsEnabled = enabled;
    if (!enabled)
    {
        if (m_rigidBody != nullptr && !m_compoundChild)
        {
            // What the body carried survives as a push for the body built next time.
            const PhysicBody* r = GetBody();
            const float mass = r != nullptr ? r->GetMass() : 0.0f;
            const btVector3 linear = m_rigidBody->getLinearVelocity();
            const btVector3 angular = m_rigidBody->getAngularVelocity();
            const btVector3 force = m_rigidBody->getTotalForce();
            const btVector3 torque = m_rigidBody->getTotalTorque();
            const float inverseMass = mass != 0.0f ? 1.0f / mass : 0.0f;
            // Added to pushes that are still waiting, not put in their place. With mass 2,
            // velocity (3, 0, 0) and a total force of (1, 0, 0), m_force.x grows by 7, and
            // ApplyPending hands it to the next body.
            m_force += Vector3{linear.x() * mass + force.x(), linear.y() * mass + force.y(),
                               linear.z() * mass + force.z()};
            m_torque += Vector3{angular.x() * inverseMass + torque.x(), angular.y() * inverseMass + torque.y(),
                                angular.z() * inverseMass + torque.z()};
        }
        // Lets a former child be considered afresh at the next build, where it may become an
        // owner.
        m_compoundChild = false;
        _DestroyBody();
        return;
    }

    btCollisionShape* shape = _CreateShape();
    if (shape == nullptr)
        return;
    const PhysicBody* r = GetBody();
    const float mass = r->GetMass();
    std::vector<Shape2D> footprint;
    if (mass == 0.0f)
        footprint = _CreateShape2D();
    // There is no rigid body yet, so this runs the base class's update and returns before the
    // synchronisation part.
    Update();
    PhysicManagerBullet* manager = PhysicManagerBullet::Get();
    Entity* entity = GetEntity();
    if (manager == nullptr || entity == nullptr)
    {
        _DestroyBody();
        return;
    }
    btVector3 inertia(0, 0, 0);
    // A static body keeps zero inertia, which together with zero mass is how Bullet knows that it
    // does not move.
    if (mass > 0.0f)
        shape->calculateLocalInertia(mass, inertia);
    // No motion state is given, so Update reads the world transform straight from the body.
    m_rigidBody = new btRigidBody(mass, nullptr, shape, inertia);
    m_rigidBody->setUserPointer(entity);
    ScopedLock guard(*manager);
    btDiscreteDynamicsWorld* world = manager->GetWorld();
    b2World* world2D = manager->GetWorld2D();
    if (world == nullptr || world2D == nullptr)
    {
        // _DestroyBody takes the manager's lock itself, so it is let go first.
        guard.Unlock();
        _DestroyBody();
        return;
    }
    // Placed before it joins the world, so that its broadphase box is right from the start.
    m_rigidBody->setWorldTransform(EntityTransform(*entity));
    // Only the low 16 bits of the filter are used, here and in the 2D fixtures: group 0x10000
    // would become 0 and collide with nothing.
    world->addRigidBody(m_rigidBody, static_cast<int>(m_group & 0xFFFFu), static_cast<int>(m_mask & 0xFFFFu));
    if (r->IsKinematic())
        m_rigidBody->setCollisionFlags(btCollisionObject::CF_KINEMATIC_OBJECT);
    if (mass == 0.0f && !footprint.empty())
    {
        b2BodyDef definition;
        // A default b2BodyDef describes a static body, which is what a footprint needs.
        m_body2D = world2D->CreateBody(&definition);
        m_body2D->SetBullet(false);
        m_body2D->GetUserData().pointer = reinterpret_cast<uintptr_t>(entity);
        // Paired with the release in DestroyFootprint; the footprint keeps its entity alive while
        // it points to it.
        entity->AddRef();
        for (Shape2D& entry : footprint)
        {
            b2FixtureDef fixture;
            fixture.shape = entry.shape.get();
            fixture.density = 0.0f;
            fixture.friction = 0.0f;
            fixture.restitution = 0.0f;
            fixture.isSensor = false;
            fixture.filter.categoryBits = static_cast<uint16>(entry.category & 0xFFFFu);
            fixture.filter.maskBits = static_cast<uint16>(entry.mask & 0xFFFFu);
            fixture.filter.groupIndex = 0;
            // Box2D copies the shape into the fixture, so the entries may be freed when this
            // method returns.
            m_fixtures.push_back(m_body2D->CreateFixture(&fixture));
        }
        _Place2D(entity);
    }
}

// ---------------------------------------------------------------------------------------
// Synchronisation

void PhysicBodyBulletInstance::Update()
{
    // Read before the base update runs, so that the decisions below rest on the state at entry
    // whatever the base does with the flag.
    const bool transformDirty = m_transformDirty.load() != 0;
    Entity* entity = GetEntity();
    if (transformDirty && m_compoundChild && entity != nullptr)
    {
        // The owner of the compound carries this instance's shape: it rebuilds.
        SameClassInstances instances(entity, this);
        for (PhysicBodyBulletInstance* s : instances.list)
        {
            // The first instance that is not a child is taken as the owner, and marking one is
            // enough. This child has no body and returns further down.
            if (!s->m_compoundChild)
            {
                s->m_transformDirty.store(kDirtyAll);
                break;
            }
        }
    }
    PhysicBodyInstance::Update();
    if (!m_physicsEnabled || m_rigidBody == nullptr || m_compoundChild || entity == nullptr)
        return;
    // Does not wait: if the body is in use elsewhere, this frame's synchronisation is skipped.
    ScopedSpinLock busy(m_busy, kTryToLock);
    if (!busy.OwnsLock())
        return;
    const uint8_t f = entity->GetDirtyFlags();
    // Scale and size are built into the shapes, so they cannot be changed on the live body. Taking
    // the listener out and adding it again has the manager rebuild it, with m_busy released
    // beforehand.
    if ((f & Entity::kDirtyScale) != 0 || transformDirty)
    {
        busy.Unlock();
        if (PhysicManager* manager = PhysicManager::Get())
        {
            manager->RemoveListener(this);
            manager->AddListener(this);
        }
        return;
    }
    if ((f & (Entity::kDirtyPosition | Entity::kDirtyRotation)) != 0)
    {
        // The entity was moved from outside, so the body must follow it. ApplyPending does the
        // move, and returning here keeps the old body position from overwriting the new one.
        m_teleportPending = true;
        busy.Unlock();
        // A static body is built again at the new place (its 2D footprint moves with it).
        const PhysicBody* r = GetBody();
        PhysicManager* manager = PhysicManager::Get();
        if (r != nullptr && r->GetMass() == 0.0f && !r->IsKinematic() && manager != nullptr)
        {
            manager->RemoveListener(this);
            manager->AddListener(this);
        }
        return;
    }
    // The common case of every frame: a moving body carries its entity. The body was built with
    // the resource's mass (a change of mass rebuilds it), so its inverse mass tells a body with
    // mass without looking the resource up.
    if (m_rigidBody->getInvMass() != 0.0f && m_rigidBody->getActivationState() == ACTIVE_TAG)
    {
        const btTransform& transform = m_rigidBody->getWorldTransform();
        const btVector3& origin = transform.getOrigin();
        const btQuaternion rotation = transform.getRotation();
        entity->SetPosValue(Vector3{origin.x(), origin.y(), origin.z()});
        entity->SetRotValue(Quaternion{rotation.x(), rotation.y(), rotation.z(), rotation.w()});
    }
}

void PhysicBodyBulletInstance::ApplyPending()
{
    if (!m_physicsEnabled || m_rigidBody == nullptr || m_compoundChild)
        return;
    ScopedSpinLock busy(m_busy, kTryToLock);
    // Nothing is lost on a failed try: the pushes and the teleport flag stay for the next call.
    if (!busy.OwnsLock())
        return;
    if (LengthSquared(m_force) > 0.0f || LengthSquared(m_torque) > 0.0f)
    {
        // A sleeping body is not moved by forces, so it is woken first. Both sums are then
        // cleared, so that each push acts once.
        m_rigidBody->activate(true);
        m_rigidBody->applyCentralForce(btVector3(m_force.x, m_force.y, m_force.z));
        m_rigidBody->applyTorque(btVector3(m_torque.x, m_torque.y, m_torque.z));
        m_force = Vector3{};
        m_torque = Vector3{};
    }
    Entity* entity = m_teleportPending ? GetEntity() : nullptr;
    if (entity != nullptr)
    {
        m_rigidBody->setWorldTransform(EntityTransform(*entity));
        // A teleported body drops its old motion. Forces applied just above are not cleared by
        // this and still act in the next step.
        m_rigidBody->setLinearVelocity(btVector3(0, 0, 0));
        m_rigidBody->setAngularVelocity(btVector3(0, 0, 0));
        m_rigidBody->activate(true);
        if (m_body2D != nullptr)
            _Place2D(entity);
        m_teleportPending = false;
    }
}

} // namespace Keystone
