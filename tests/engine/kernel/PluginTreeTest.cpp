/*
 * Builds small plugin trees under a root node and takes them through creation, lifecycle calls,
 * cloning, deletion and the shutdown sweep, checking reference counts and debug text on the way.
 * CreatePlugin files a node under its class key until CloseRegistration ends that phase;
 * FindPlugin then returns either the tree's own node or a new object made from a prototype node.
 * Recorder classes write their calls to a shared journal, while the local classes count deletes
 * and destructions in static members. Those counters outlive a single test, so a test that relies
 * on one sets it to zero first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "tests/support/PluginTree.h"
#include "ReflectionClasses.h"

namespace Keystone::Test
{

namespace
{

// Placed below a Passive node in the lifecycle test. Since that test compares complete lists of
// entries, a single lifecycle call reaching this class would make it fail.
KERNEL_TEST_RECORDER(UnderPassive, 3);

// Notes how it was deleted and what it still held at that moment.
class Replaceable : public PluginNode
{
    KS_PLUGIN_CLASS(Replaceable, "Replaceable")

public:
    static inline int s_Deletes = 0;
    // 99 is more children than a test here ever adds, so a callback that did not run cannot pass
    // for a real count.
    static inline std::size_t s_ChildrenAtDelete = 99;
    static inline std::size_t s_ChildrenAtCreate = 99;
    int32_t GetPluginKind() const override { return kPluginKindContainer; }
    void onCreate() override { s_ChildrenAtCreate = m_Children.size(); }
    void Delete() override
    {
        ++s_Deletes;
        // The count is taken before the base Delete runs, so it shows what the node held on entry
        // and not what the base step left behind.
        s_ChildrenAtDelete = m_Children.size();
        PluginNode::Delete();
    }
};

// Overrides Delete; deleting its parent must not call the override.
class OwnDelete : public PluginNode
{
    KS_PLUGIN_CLASS(OwnDelete, "OwnDelete")

public:
    static inline int s_OverrideCalls = 0;
    static inline int s_Destroyed = 0;
    void Delete() override
    {
        ++s_OverrideCalls;
        PluginNode::Delete();
    }
    // Counts real destruction, which can happen without the override being called; the two
    // counters together tell the cases apart.
    ~OwnDelete() override { ++s_Destroyed; }
};

// Uses the key "Thing", the same one its base class is filed under, so creating it replaces a
// Thing in the tree and shares that class's index.
class SpecialThing : public Thing
{
    KS_PLUGIN_CLASS(SpecialThing, "Thing")
    KS_PROTOTYPE(SpecialThing)
};

// The PluginNode part is already complete when this constructor throws, so its destructor runs and
// must take the node out of the live count again.
class Throwing : public PluginNode
{
    KS_PLUGIN_CLASS(Throwing, "Throwing")

public:
    Throwing() { throw std::runtime_error("no"); }
};

// A prototype class: the node in the tree serves as the pattern, and FindPlugin hands out separate
// objects. The prototype's own destruction is counted too.
class Counted : public PluginNode
{
    KS_PLUGIN_CLASS(Counted, "Counted")
    KS_PROTOTYPE(Counted)

public:
    static inline int s_Destroyed = 0;
    ~Counted() override { ++s_Destroyed; }
};

class LifecycleTest : public PluginTreeFixture
{
protected:
    void SetUp() override
    {
        PluginTreeFixture::SetUp();
        // The journal is shared between tests, so entries from an earlier one would otherwise show
        // up in the exact comparisons.
        Journal().clear();
    }

    // Returns the names that follow a prefix, in journal order, and leaves the journal unchanged.
    // The prefix must include its trailing space, or the space would stay at the front of each
    // name.
    std::vector<std::string> Take(const std::string& prefix)
    {
        std::vector<std::string> picked;
        for (const std::string& entry : Journal())
        {
            // rfind with position 0 can match only at the start, so "init " does not pick up
            // "allinit " or "uninit " entries.
            if (entry.rfind(prefix, 0) == 0)
                picked.push_back(entry.substr(prefix.size()));
        }
        return picked;
    }
};

} // namespace

TEST_F(LifecycleTest, LifecycleRunsByPriorityThroughUnbrokenChainsOnly)
{
    // The nodes are created in nearly the reverse of the expected order, so a pass that followed
    // creation order would fail.
    CreatePlugin<GameLike>(root);
    CreatePlugin<ApplicationLike>(root);
    ManagerLike* manager = CreatePlugin<ManagerLike>(root);
    CreatePlugin<RendererLike>(manager);
    CreatePlugin<FileSystemLike>(root);
    Container* container = CreatePlugin<Container>(root);
    // HiddenManager hangs below a Container, which is not itself a lifecycle node. That breaks the
    // chain from the root, whereas RendererLike is reached through its manager.
    CreatePlugin<HiddenManager>(container);
    Passive* passive = CreatePlugin<Passive>(root);
    CreatePlugin<UnderPassive>(passive);
    Scriptable::CloseRegistration();

    root->onRegister();
    root->onInit();
    root->onAllPluginsInit();
    root->Update();
    root->Update();
    root->onPreUninit();
    root->onUninit();
    root->onAllPluginsUninit();

    const std::vector<std::string> ascending = {"FileSystemLike", "RendererLike", "ManagerLike",
                                                "ApplicationLike", "GameLike"};
    std::vector<std::string> descending(ascending.rbegin(), ascending.rend());
    EXPECT_EQ(Take("register "), ascending);
    EXPECT_EQ(Take("init "), ascending);
    EXPECT_EQ(Take("allinit "), ascending);
    // Two updates must give the whole ascending list twice in a row, not each plugin twice before
    // the next one.
    std::vector<std::string> twice = ascending;
    twice.insert(twice.end(), ascending.begin(), ascending.end());
    EXPECT_EQ(Take("update "), twice);
    // The three shutdown phases run from the highest priority down, so a plugin is shut down
    // before those that were started ahead of it.
    EXPECT_EQ(Take("preuninit "), descending);
    EXPECT_EQ(Take("uninit "), descending);
    EXPECT_EQ(Take("alluninit "), descending);

    // The container was registered once; what hangs below it or a passive node never runs.
    EXPECT_EQ(container->registered, 1);
    // Only the five names in the ascending list are kept; being registered does not put the
    // container among them.
    EXPECT_EQ(Plugins::GetLifecyclePlugins().size(), 5u);
    // Reached by the root and again by its manager's onRegister: one list reference.
    EXPECT_EQ(root->FindDescendant("RendererLike")->GetRefCount(), 2);
    EXPECT_STREQ(root->FindChild("GameLike")->GetName().c_str(), "GameLike");

    Sweep();
    // Lifecycle plugins go last, in ascending priority. (The two never collected were never
    // named after their keys and went with the tree.)
    std::vector<std::string> destroyed = Take("destroy ");
    // Nodes that were never renamed log their destruction as "ObjectName". They are dropped here,
    // so only the order of the lifecycle plugins is compared.
    destroyed.erase(std::remove(destroyed.begin(), destroyed.end(), "ObjectName"), destroyed.end());
    EXPECT_EQ(destroyed, ascending);
    EXPECT_EQ(PluginNode::GetLiveCount(), 0u);
    EXPECT_FALSE(debug.Contains("still has references"));
}

TEST_F(PluginTreeFixture, RefusedLastReleaseKeepsTheCount)
{
    Passive* node = CreatePlugin<Passive>(root);
    node->SetName("Lonely");
    node->SetTypeName("PassiveBase");
    // The node holds one reference and has not been deleted, so this release is refused with a
    // message instead of destroying it.
    node->Release();
    EXPECT_TRUE(debug.Contains(
        "Trying to release the last reference of an non-deleted object: Lonely (PassiveBase)\n"));
    EXPECT_EQ(node->GetRefCount(), 1);
    EXPECT_TRUE(PluginNode::IsLive(node));
    node->Release();
    EXPECT_EQ(node->GetRefCount(), 1); // never drifts below 1
    Sweep();                           // a later Delete still destroys it
    EXPECT_EQ(PluginNode::GetLiveCount(), 0u);
}

TEST_F(PluginTreeFixture, DoubleDeleteOnlyWritesTheMessage)
{
    CreatePlugin<Counted>(root);
    Scriptable::CloseRegistration();
    Counted::s_Destroyed = 0;
    Counted* object = FindPlugin<Counted>();
    // With the extra reference the count is 2, and the first Delete lowers it to 1. The object
    // therefore survives to receive the second Delete, which must not take that last reference;
    // the Release afterwards brings it to 0 and destroys it.
    object->AddRef();
    object->Delete();
    EXPECT_EQ(object->GetRefCount(), 1);
    object->Delete();
    EXPECT_TRUE(debug.Contains("Trying to delete an object twice: Counted (Counted)\n"));
    EXPECT_EQ(object->GetRefCount(), 1);
    EXPECT_EQ(Counted::s_Destroyed, 0);
    object->Release();
    EXPECT_EQ(Counted::s_Destroyed, 1);
}

TEST_F(PluginTreeFixture, DeletingAParentUsesTheBaseStepOnChildren)
{
    OwnDelete::s_OverrideCalls = 0;
    OwnDelete::s_Destroyed = 0;
    Passive* parent = CreatePlugin<Passive>(root);
    CreatePlugin<OwnDelete>(parent);
    parent->AddRef(); // keep the parent to look at it afterwards
    parent->Delete();
    EXPECT_EQ(OwnDelete::s_OverrideCalls, 0);
    // The child's only reference was given up by the base step, so it is destroyed although its
    // own Delete never ran.
    EXPECT_EQ(OwnDelete::s_Destroyed, 1);
    EXPECT_TRUE(parent->IsDeleted());
    // The parent is already marked deleted, so this last release is allowed and frees it.
    parent->Release();
}

TEST_F(PluginTreeFixture, ShutdownSweepReportsAndFreesWhatItMay)
{
    CreatePlugin<Counted>(root);
    Scriptable::CloseRegistration();
    Counted::s_Destroyed = 0;

    Counted* leaked = FindPlugin<Counted>(); // never deleted: reported and left alone
    leaked->SetName("Leaky");
    leaked->AddRef();
    Counted* held = FindPlugin<Counted>(); // deleted but still referenced: forced free
    held->AddRef();
    held->AddRef();
    // The count goes from 1 to 3 through the two AddRef calls and back to 2 here. Being marked
    // deleted is what lets the sweep free the object despite the remaining references.
    held->Delete();

    Sweep();
    EXPECT_TRUE(debug.Contains("Objects still has references: \n"));
    EXPECT_TRUE(debug.Contains("Leaky (Counted) has 2 references\n"));
    EXPECT_EQ(Counted::s_Destroyed, 2); // the prototype node and the held object
    EXPECT_FALSE(PluginNode::IsReleaseEnabled());

    // After the sweep Release and Delete do nothing.
    leaked->Release();
    leaked->Delete();
    // The count is still the 2 from before the sweep: its own reference plus the one added above.
    EXPECT_EQ(leaked->GetRefCount(), 2);
    EXPECT_FALSE(leaked->IsDeleted());
    delete leaked; // only the test may still free it
}

TEST_F(PluginTreeFixture, CleanShutdownReportsNothing)
{
    CreatePlugin<ApplicationLike>(root);
    CreatePlugin<Counted>(root);
    Scriptable::CloseRegistration();
    root->onRegister();
    root->onInit();
    Counted* object = FindPlugin<Counted>();
    object->Delete();
    Sweep();
    // Any message at all fails the test, so the object found above has to be deleted before the
    // sweep; one left undeleted would be reported.
    EXPECT_TRUE(debug.Text().empty()) << debug.Text();
    EXPECT_EQ(PluginNode::GetLiveCount(), 0u);
}

TEST_F(PluginTreeFixture, FindPluginGivesSingletonsAndNewPrototypeObjects)
{
    ApplicationLike* app = CreatePlugin<ApplicationLike>(root);
    Container* container = CreatePlugin<Container>(root);
    CreatePlugin<Counted>(container);
    Scriptable::CloseRegistration();

    EXPECT_EQ(FindPlugin<ApplicationLike>(), app);
    EXPECT_EQ(FindPlugin<ApplicationLike>(), app);
    // Each call creates an initialised object with one reference that belongs to the caller. It is
    // not the node filed in the tree, which Plugins::Get still returns.
    Counted* first = FindPlugin<Counted>();
    Counted* second = FindPlugin<Counted>();
    EXPECT_NE(first, second);
    EXPECT_NE(first, container->FindChild("Counted"));
    EXPECT_TRUE(first->IsInitialised());
    EXPECT_EQ(first->GetRefCount(), 1);
    EXPECT_EQ(Plugins::Get("Counted"), container->FindChild("Counted"));
    // A class with no node in the tree gives null and is not created on demand.
    EXPECT_EQ(FindPlugin<NeverCreated>(), nullptr);
    // Objects made from a prototype are not held by the tree, so the caller has to delete them.
    first->Delete();
    second->Delete();
}

TEST_F(PluginTreeFixture, CreateReplacesInPlaceAndHandsOverChildren)
{
    Replaceable::s_Deletes = 0;
    Replaceable* old = CreatePlugin<Replaceable>(root);
    Passive* child = CreatePlugin<Passive>(old);
    old->AddRef(); // to look at it after it is replaced

    Replaceable* newer = CreatePlugin<Replaceable>(root);
    EXPECT_EQ(root->FindChild("Replaceable"), newer);
    EXPECT_EQ(newer->FindChild("Passive"), child);
    EXPECT_EQ(Replaceable::s_ChildrenAtCreate, 1u); // onCreate already sees the inherited child
    EXPECT_EQ(Replaceable::s_Deletes, 1);
    // The children are moved to the new node before the old one is deleted. In the other order,
    // deleting the old node would take the child with it.
    EXPECT_EQ(Replaceable::s_ChildrenAtDelete, 0u);
    EXPECT_TRUE(old->IsDeleted());
    EXPECT_TRUE(old->GetChildren().empty());
    old->Release();
}

TEST_F(PluginTreeFixture, CreateFilesWhereTheKeyAlreadyLivesAndClearsTheCache)
{
    Replaceable::s_Deletes = 0;
    Container* container = CreatePlugin<Container>(root);
    Replaceable* old = CreatePlugin<Replaceable>(container);
    EXPECT_EQ(Plugins::Get("Replaceable"), old); // now cached

    // The root as parent: the root's cache deletes the old node, CreatePlugin does not again.
    Replaceable* second = CreatePlugin<Replaceable>(root);
    // An existing key decides the place: the new node goes where the old one was, even though the
    // root was passed as parent.
    EXPECT_EQ(container->FindChild("Replaceable"), second);
    EXPECT_EQ(root->FindChild("Replaceable"), nullptr);
    EXPECT_EQ(Replaceable::s_Deletes, 1);
    EXPECT_FALSE(debug.Contains("twice"));
    EXPECT_EQ(Plugins::Get("Replaceable"), second); // searched again and cached again

    // Another parent: the stale cache entry must not survive the old node.
    Replaceable* third = CreatePlugin<Replaceable>(container);
    // One delete per replacement, so the third node brings the total to 2. More would mean that
    // both the cache and CreatePlugin had deleted the same node.
    EXPECT_EQ(Replaceable::s_Deletes, 2);
    EXPECT_EQ(Plugins::Get("Replaceable"), third);
}

TEST_F(PluginTreeFixture, SameClassTwiceKeepsTheSecondWithTheChildrenOfTheFirst)
{
    Container* first = CreatePlugin<Container>(root);
    CreatePlugin<Passive>(first);
    Container* second = CreatePlugin<Container>(root);
    EXPECT_EQ(root->FindChild("Container"), second);
    // The Passive was created under the first container, so finding it here shows that it was
    // handed over.
    EXPECT_NE(second->FindChild("Passive"), nullptr);
    EXPECT_EQ(root->GetChildren().size(), 1u);
}

TEST_F(PluginTreeFixture, ClassIndicesAndClosedRegistration)
{
    // -1 marks a class that has not been registered. When several tests share a process, this
    // holds only if registrations by earlier ones do not carry over.
    EXPECT_EQ(Thing::ClassIndex, -1);
    CreatePlugin<Thing>(root);
    const int32_t thingIndex = Thing::ClassIndex;
    EXPECT_GE(thingIndex, 0);
    EXPECT_EQ(SpecialThing::ClassIndex, -1);
    SpecialThing* special = CreatePlugin<SpecialThing>(root);
    // Each class has its own static ClassIndex, but classes with the same key receive the same
    // number, so code that looks up by Thing's index also covers its replacement.
    EXPECT_EQ(SpecialThing::ClassIndex, thingIndex);
    EXPECT_EQ(special->ObjectClassIndex(), thingIndex);
    EXPECT_EQ(root->FindChild("Thing"), special);

    Scriptable::CloseRegistration();
    // After registration closes, creation returns null and has no side effects: no index is
    // assigned and the tree keeps its single child. Callers must be ready for the null.
    EXPECT_EQ(CreatePlugin<Counted>(root), nullptr);
    EXPECT_EQ(Counted::ClassIndex, -1);
    EXPECT_EQ(root->FindChild("Counted"), nullptr);
    EXPECT_EQ(root->GetChildren().size(), 1u);
}

TEST_F(PluginTreeFixture, ConstructorFailureLeavesTheTreeAlone)
{
    // Taken before the attempt because nodes such as the root are already alive; only the
    // difference matters.
    const std::size_t live = PluginNode::GetLiveCount();
    EXPECT_THROW(CreatePlugin<Throwing>(root), std::runtime_error);
    EXPECT_EQ(PluginNode::GetLiveCount(), live);
    EXPECT_TRUE(root->GetChildren().empty());
    EXPECT_EQ(Throwing::ClassIndex, -1);
}

TEST_F(PluginTreeFixture, PluginRefHoldsOneReference)
{
    Passive* node = CreatePlugin<Passive>(root);
    {
        PluginRef ref(node);
        ref.SetName("target");
        EXPECT_EQ(node->GetRefCount(), 2);
        // A copy takes a reference of its own, so the count runs 1, 2, 3, falls to 2 on Reset and
        // returns to 1 when ref leaves its scope. The name is copied along with the target.
        PluginRef copy = ref;
        EXPECT_EQ(node->GetRefCount(), 3);
        EXPECT_EQ(copy.GetName(), "target");
        copy.Reset();
        EXPECT_EQ(node->GetRefCount(), 2);
        EXPECT_FALSE(copy);
        EXPECT_EQ(ref.Get(), node);
    }
    EXPECT_EQ(node->GetRefCount(), 1);
}

TEST_F(PluginTreeFixture, CopyAttributesCopiesByNameAndSkipsNullObjects)
{
    CreatePlugin<Thing>(root);
    CreatePlugin<LeafThing>(root);
    Scriptable::CloseRegistration();
    Thing* source = FindPlugin<Thing>();
    LeafThing* target = FindPlugin<LeafThing>();
    source->m_Vector3 = {9, 8, 7};
    source->m_Volumes[1] = 0.1f;
    source->m_Other = nullptr;
    // The target needs a non-null value of its own here, or a skipped null could not be told from
    // a copied one.
    target->m_Other = target;
    source->SetName("Source");
    target->CopyAttributes(source);
    EXPECT_EQ(target->m_Vector3.y, 8.0f);
    EXPECT_EQ(target->m_Volumes[1], 0.1f);
    EXPECT_EQ(target->m_Other, target); // a null object is not copied
    EXPECT_STREQ(target->GetName().c_str(), "Source");
    EXPECT_EQ(target->setterCalls, 1); // "Watched" went through its setter
    // Copying reads from the source without keeping a reference to it.
    EXPECT_EQ(source->GetRefCount(), 1);
    source->Delete();
    target->Delete();
}

// The copy as writes by name would make it: each attribute of the target's class looked up by
// its name on the source and on the target, for every element.
void CopyByName(PluginNode* to, PluginNode* from)
{
    for (const Scriptable::Attribute* attribute : Scriptable::GetAttributeTable(to->ObjectClassIndex()))
    {
        // Looking up by name finds the attribute that the source's class exposes, even where a
        // derived class hides one of the same name. Attributes that the source lacks are left
        // alone on the target.
        const Scriptable::Attribute* source = Scriptable::FindAttribute(from, attribute->name.c_str());
        if (source == nullptr)
            continue;
        // Arrays may differ in length between the classes, so only the elements that both have are
        // copied.
        for (uint32_t j = 0; j < std::min(attribute->count, source->count); ++j)
        {
            const SValue value = Scriptable::GetAttribute(from, attribute->name.c_str(), j);
            // An object attribute is skipped if the source's value is null or is not an object, so
            // the target keeps what it had.
            if (attribute->type == VT_OBJECT && (value.GetType() != VT_OBJECT || value.AsObject() == nullptr))
                continue;
            Scriptable::SetAttribute(value, to, attribute->name.c_str(), j);
        }
    }
}

// Between nodes of one class the copy goes through the class's tables; across classes by name.
// Either way every attribute (including LeafThing's "Int", which hides Thing's) ends as the
// copy by name leaves it.
TEST_F(PluginTreeFixture, CopyAttributesMatchesTheCopyByNameWithinAndAcrossClasses)
{
    PluginNode* thingPrototype = CreatePlugin<Thing>(root);
    PluginNode* leafPrototype = CreatePlugin<LeafThing>(root);
    Scriptable::CloseRegistration();
    struct Case
    {
        const char* name;
        PluginNode* sourceClass;
        PluginNode* targetClass;
    };
    const Case cases[] = {
        {"leaf to leaf", leafPrototype, leafPrototype},
        {"thing to thing", thingPrototype, thingPrototype},
        {"thing to leaf", thingPrototype, leafPrototype},
        {"leaf to thing", leafPrototype, thingPrototype},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Create is called on the prototype nodes directly, which lets the case table choose the
        // class at run time. The casts to Thing also fit the leaf objects, because LeafThing
        // derives from Thing.
        auto* source = static_cast<Thing*>(c.sourceClass->Create());
        auto* copied = static_cast<Thing*>(c.targetClass->Create());
        auto* byName = static_cast<Thing*>(c.targetClass->Create());
        source->SetName("Source");
        // On a plain Thing, both this and the next line write the same attribute, so 17 remains.
        // On a LeafThing, the name reaches the leaf's own "Int" with 31, while the next line
        // writes the hidden one.
        source->Set("Int", SValue::FromInt(31));
        source->m_Int = 17; // Thing's own "Int", reached by name only on a Thing
        source->m_String = "copied";
        source->m_Vector3 = {9, 8, 7};
        source->m_Volumes[2] = 0.25f;
        source->m_Other = source;
        source->m_Any = nullptr;
        source->m_Watched = 5;
        // Both targets start out pointing at themselves, so a null written over either by mistake
        // would be visible afterwards.
        copied->m_Any = copied;
        byName->m_Any = byName;

        copied->CopyAttributes(source);
        CopyByName(byName, source);

        EXPECT_EQ(copied->ObjectClassIndex(), byName->ObjectClassIndex());
        for (const Scriptable::Attribute* attribute : Scriptable::GetAttributeTable(copied->ObjectClassIndex()))
        {
            for (uint32_t j = 0; j < attribute->count; ++j)
            {
                // Values are compared as text, which does not prove that object attributes hold
                // the same pointer; the pointers are checked separately below.
                EXPECT_EQ(attribute->GetValue(copied, j).ToStdString(), attribute->GetValue(byName, j).ToStdString())
                    << attribute->name << "[" << j << "]";
            }
        }
        // On a LeafThing this is the hidden field, which a lookup by name does not reach, so it is
        // compared directly.
        EXPECT_EQ(copied->m_Int, byName->m_Int);
        EXPECT_EQ(copied->m_Any, copied); // a null object is not copied
        EXPECT_EQ(copied->m_Other, source);
        EXPECT_STREQ(copied->m_String.c_str(), "copied");
        EXPECT_EQ(copied->m_Volumes[2], 0.25f);
        // The source holds 5, written straight to its field, and the target's setter turns that
        // into 10. A plain memory copy would leave 5.
        EXPECT_EQ(copied->m_Watched, 10); // through its setter, as by name
        EXPECT_EQ(copied->setterCalls, byName->setterCalls);
        EXPECT_EQ(source->GetRefCount(), 1);
        source->m_Other = nullptr;
        // Both targets point at the source through m_Other, so the source is deleted last.
        copied->Delete();
        byName->Delete();
        source->Delete();
    }
}

TEST_F(PluginTreeFixture, SceneLoadCounter)
{
    // The counter nests: two begins and one end leave one load open, so a single end does not
    // close them all.
    EXPECT_EQ(root->GetSceneLoadCount(), 0);
    root->BeginSceneLoad();
    root->BeginSceneLoad();
    root->EndSceneLoad();
    EXPECT_EQ(root->GetSceneLoadCount(), 1);
}

} // namespace Keystone::Test
