// Small plugin classes that the reflection and plugin-tree tests share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Plugins.h"

namespace Keystone::Test
{

// A base that is not scriptable and comes first, so that the Scriptable part of the classes
// below does not start at the object's address.
struct ForeignBase
{
    virtual ~ForeignBase() = default;
    // Room in front of the next base. A cast between the object and its Scriptable part that left
    // out the base offset would land here.
    int64_t padding[3] = {1, 2, 3};
    float foreignValue = 0.0f;
};

// The fixed underlying type lets a value of this type be handled as a 32-bit integer. Tests pass
// the numbers directly: 1 is On, 2 is Auto.
enum class Mode : int32_t
{
    Off,
    On,
    Auto
};

class Thing : public ForeignBase, public PluginNode
{
    KS_PLUGIN_CLASS(Thing, "Thing")
    KS_PROTOTYPE(Thing)

public:
    int32_t m_Int = 0;
    bool m_Bool = false;
    float m_Float = 0.0f;
    String m_String;
    Mode m_Mode = Mode::Off;
    int32_t m_EnumInInt = 0;
    Thing* m_Other = nullptr;
    Scriptable* m_Any = nullptr;
    Vector2 m_Vector2;
    Vector3 m_Vector3;
    Vector4 m_Vector4;
    Quaternion m_Rotation;
    StructValue m_Table;
    float m_Volumes[3] = {};
    int32_t m_Watched = 0;

    // Written by SetWatchedCB alone, so a test can tell a write through the setter from a direct
    // one. The index starts at 99, which keeps a call with index 0 apart from no call.
    int setterCalls = 0;
    SValue lastSetterValue;
    uint32_t lastSetterIndex = 99;

    void Declare(const char* key) override
    {
        // The base declares under the same key, so inherited entries are there before this class
        // adds its own.
        PluginNode::Declare(key);
        Declarator d(this, key);
        d.Group("Thing");
        d.Attr("Int", &Thing::m_Int, 7);
        d.Attr("Bool", &Thing::m_Bool, true);
        d.Attr("Float", &Thing::m_Float, 1.5f);
        d.Attr("String", &Thing::m_String, "default");
        d.Attr("Mode", &Thing::m_Mode, Mode::Auto);
        // The member is a plain int32_t, from which an integer type would follow, so the enum type
        // is given explicitly.
        d.Attr(VT_ENUM, "EnumInInt", &Thing::m_EnumInInt, 1);
        d.Attr("Other", &Thing::m_Other, nullptr);
        d.Attr("Any", &Thing::m_Any, nullptr);
        d.Attr("Vector2", &Thing::m_Vector2, Vector2{1, 2});
        d.Attr("Vector3", &Thing::m_Vector3, Vector3{1, 2, 3});
        d.Attr("Vector4", &Thing::m_Vector4, Vector4{1, 2, 3, 4});
        d.Attr("Rotation", &Thing::m_Rotation, Quaternion{});
        d.Attr("Table", &Thing::m_Table, StructValue());
        d.Attr("Volumes", &Thing::m_Volumes, 0.5f);
        // A member of the base that is not scriptable. It lies before the Scriptable part, so its
        // offset from there is negative.
        d.Attr("Foreign", &ForeignBase::foreignValue, 2.5f);
        d.Attr("Watched", &Thing::m_Watched, 0, &Thing::SetWatchedCB);
        d.Func("Add", "(INT, INT)", "INT", 2, &Thing::Add_f);
    }

    void SetWatchedCB(const SValue& value, uint32_t index)
    {
        ++setterCalls;
        lastSetterValue = value;
        lastSetterIndex = index;
        // Stores twice the value: setting 21 leaves 42, which a direct write to the member would
        // not.
        m_Watched = value.ToInt() * 2;
    }

    // The raw form of a script function: it checks the count itself, fills the caller's result and
    // returns that same object. Three arguments give 0 just as one does.
    static SValue& Add_f(Scriptable*, SValue& result, uint32_t argCount, const SValue* args)
    {
        if (argCount != 2)
        {
            result = SValue::FromInt(0);
            return result;
        }
        result = SValue::FromInt(args[0].ToInt() + args[1].ToInt());
        return result;
    }
};

// Derives twice from scriptable classes; declares "Int" again and hides "Foreign".
class LeafThing : public Thing
{
    KS_PLUGIN_CLASS(LeafThing, "LeafThing")
    KS_PROTOTYPE(LeafThing)

public:
    float m_LeafInt = 0.0f;
    int32_t m_LeafOwn = 0;

    void Declare(const char* key) override
    {
        // Has to come first, since the second "Int" and the Hide below act on entries that Thing
        // declares.
        Thing::Declare(key);
        Declarator d(this, key);
        d.Group("Leaf");
        // The name now means a float with default 42, while the inherited m_Int stays in the
        // object as a separate member.
        d.Attr("Int", &LeafThing::m_LeafInt, 42.0f);
        d.Attr("LeafOwn", &LeafThing::m_LeafOwn, 3);
        d.Hide("Foreign");
    }
};

// Lifecycle plugins that note every broadcast in a shared journal.
inline std::vector<std::string>& Journal()
{
    // One journal for the whole test program, as the function is inline. Nothing here empties it,
    // so a test that compares entries must clear it first.
    static std::vector<std::string> journal;
    return journal;
}

template <int Priority>
class Recorder : public PluginNode
{
public:
    int32_t GetPluginKind() const override { return kPluginKindLifecycle; }
    void onCreate() override { SetUpdatePriority(Priority); }
    void onRegister() override
    {
        // The base does its work first, so the note is written once registration of this node has
        // gone through.
        PluginNode::onRegister();
        Note("register");
    }
    void onInit() override
    {
        PluginNode::onInit();
        Note("init");
    }
    void onAllPluginsInit() override { Note("allinit"); }
    void Update() override { Note("update"); }
    void onPreUninit() override { Note("preuninit"); }
    void onUninit() override
    {
        PluginNode::onUninit();
        Note("uninit");
    }
    void onAllPluginsUninit() override { Note("alluninit"); }
    // Uses the node's name, where Note uses the class name: the derived part is already destroyed
    // here, and a virtual call would no longer reach it.
    ~Recorder() override { Journal().push_back(std::string("destroy ") + GetName().c_str()); }

private:
    void Note(const char* what) { Journal().push_back(std::string(what) + " " + GetClassName()); }
};

// Each use makes a class whose registered name is its C++ name, and supplies the closing semicolon
// itself.
#define KERNEL_TEST_RECORDER(Name, Priority)                                                                 \
    class Name : public Recorder<Priority>                                                                   \
    {                                                                                                        \
        KS_PLUGIN_CLASS(Name, #Name)                                                                         \
    }

KERNEL_TEST_RECORDER(FileSystemLike, -50);
KERNEL_TEST_RECORDER(RendererLike, -1);
KERNEL_TEST_RECORDER(ManagerLike, 0);
KERNEL_TEST_RECORDER(ApplicationLike, 10);
KERNEL_TEST_RECORDER(GameLike, 20);
// Declared last but with a priority between ManagerLike and ApplicationLike, so order by priority
// differs from order of declaration.
KERNEL_TEST_RECORDER(HiddenManager, 5);

// A container (kind 2) and a passive node (kind 0) that lifecycle plugins may hang under.
class Container : public PluginNode
{
    KS_PLUGIN_CLASS(Container, "Container")

public:
    // Counts the broadcasts received, so a test can tell one registration from a repeated one.
    int registered = 0;
    int32_t GetPluginKind() const override { return kPluginKindContainer; }
    void onRegister() override
    {
        PluginNode::onRegister();
        ++registered;
    }
};

class Passive : public PluginNode
{
    KS_PLUGIN_CLASS(Passive, "Passive")
};

// Camera-like classes for the class-kind tests.
class Entity : public PluginNode
{
    KS_PLUGIN_CLASS(Entity, "Entity")
    KS_PROTOTYPE(Entity)
};

// Entity, Camera and EditorCamera form a chain of three, which gives a class-kind test both a base
// and a derived class around this one.
class Camera : public Entity
{
    KS_PLUGIN_CLASS(Camera, "Camera")
    KS_PROTOTYPE(Camera)
};

class EditorCamera : public Camera
{
    KS_PLUGIN_CLASS(EditorCamera, "EditorCamera")
    KS_PROTOTYPE(EditorCamera)
};

class NeverCreated : public PluginNode
{
    KS_PLUGIN_CLASS(NeverCreated, "NeverCreated")
};

} // namespace Keystone::Test
