/*
 * Implements the functions that scripts call as globals: vector and quaternion constructors,
 * blending, random numbers, listings, and ways to start or suspend scripts. Declare binds the
 * names to small helpers, lambdas or the static _f functions, which read a raw argument array
 * because its length picks the meaning. Those fill the caller's result and return that same
 * reference. Calls that run or suspend scripts look up the script manager at the time of the call
 * and do nothing when there is none. The kernel's own state here is m_RandSeed, used by Rand;
 * RandWithSeed draws from the engine's shared generator instead.
 */
#include "engine/script/ScriptKernel.h"

#include <algorithm>
#include <string>

#include "engine/kernel/Format.h"
#include "engine/kernel/Log.h"
#include "engine/kernel/PluginTreeDump.h"
#include "engine/kernel/Plugins.h"
#include "engine/kernel/Random.h"
#include "engine/script/detail/ScriptKernelMath.h"
#include "engine/script/ScriptManager.h"

namespace Keystone
{

namespace
{

// Console colours of the listings.
constexpr uint32_t kColourRule = 4;
constexpr uint32_t kColourLine = 10;

// Takes 64 bits so that callers need not narrow first; the low 32 bits are kept, so 4294967297
// would be stored as 1.
SValue& SetInt(SValue& result, int64_t value)
{
    result = SValue::FromInt(static_cast<int32_t>(value));
    return result;
}

SValue& SetFloat(SValue& result, float value)
{
    result = SValue::FromFloat(value);
    return result;
}

// A wrong call is logged and answered with integer 0, so the calling script goes on.
SValue& Usage(SValue& result, const char* message)
{
    KS_LOG_BARE_INFO("%s", message);
    return SetInt(result, 0);
}

bool IsVectorValue(const SValue& value)
{
    const ValueType t = value.GetType();
    return t == VT_VECTOR2 || t == VT_VECTOR3 || t == VT_VECTOR4 || t == VT_QUATERNION;
}

// The four components a constructor starts from when it gets a single argument: a vector or
// quaternion gives its own, anything else its value as a float in every component.
Vector4 SingleArgument(const SValue& value)
{
    if (IsVectorValue(value))
    {
        Vector4 v;
        value.ToVector4(v);
        return v;
    }
    // Vector3(2) gets (2, 2, 2, 2) from here and keeps the first three components, giving (2, 2,
    // 2).
    const float f = value.ToFloat();
    return Vector4{f, f, f, f};
}

enum class Angle
{
    Yaw,
    Pitch,
    Roll
};

// One body serves GetYaw, GetPitch and GetRoll: the conversion yields all three angles and the
// template argument picks the one to return.
template <Angle Which>
float EulerOf(ScriptKernel&, const SValue& rotation)
{
    float yaw = 0, pitch = 0, roll = 0;
    QuaternionToEuler(rotation.ToQuaternion(), &yaw, &pitch, &roll);
    return Which == Angle::Yaw ? yaw : Which == Angle::Pitch ? pitch : roll;
}

// "Lerp", or with isLerpN "LerpN" (the factor clamped to 0..1).
SValue& Blend(SValue& result, uint32_t argCount, const SValue* args, bool isLerpN)
{
    if (argCount < 3)
    {
        return Usage(result, "ScriptKernel::Lerp usage Lerp(source, dest, factor)");
    }
    // Lerp leaves the factor as given and so extrapolates: Lerp(0, 10, 1.5) is 0 + 10 * 1.5 = 15,
    // while LerpN clamps 1.5 to 1 and answers 10.
    float t = args[2].ToFloat();
    if (isLerpN)
    {
        t = std::clamp(t, 0.0f, 1.0f);
    }
    const SValue& from = args[0];
    const SValue& to = args[1];
    // The type of the source alone picks the branch and the result type; the destination is
    // converted to match. Swapping source and destination of different types can therefore change
    // the type of the result.
    switch (from.GetType())
    {
        case VT_INT:
        case VT_FLOAT:
        case VT_ENUM:
        {
            // Integers and enums blend as floats too, so Lerp(1, 4, 0.5) answers 2.5 and is not
            // rounded.
            const float a = from.ToFloat();
            return SetFloat(result, a + (to.ToFloat() - a) * t);
        }
        case VT_VECTOR2:
        {
            const Vector2 a = from.ToVector2();
            // Starts as a copy of the source, so a component the conversion does not write blends
            // with itself and stays as it was. The other vector cases and the quaternion case do
            // the same.
            Vector2 b = a;
            to.ToVector2(b);
            result = SValue::FromVector2(Vector2{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t});
            return result;
        }
        case VT_VECTOR3:
        {
            const Vector3 a = from.ToVector3();
            Vector3 b = a;
            to.ToVector3(b);
            result = SValue::FromVector3(
                Vector3{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t});
            return result;
        }
        case VT_VECTOR4:
        {
            const Vector4 a = from.ToVector4();
            Vector4 b = a;
            to.ToVector4(b);
            result = SValue::FromVector4(Vector4{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t,
                                                 a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t});
            return result;
        }
        case VT_QUATERNION:
        {
            const Quaternion a = from.ToQuaternion();
            Quaternion b = a;
            to.ToQuaternion(b);
            // Quaternions go through their own helper with the factor already clamped for LerpN,
            // instead of being blended component by component here.
            result = SValue::FromQuaternion(Detail::ScriptMath::LerpQuaternion(a, b, t));
            return result;
        }
        default:
            // The two branches differ just in the function named in the log; either way the script
            // gets float 0.
            if (isLerpN)
            {
                KS_LOG(ERROR, Keystone::ScriptKernel::LerpN_f, 298, "%s", "Unsupported data type");
            }
            else
            {
                KS_LOG(ERROR, Keystone::ScriptKernel::Lerp_f, 267, "%s", "Unsupported data type");
            }
            return SetFloat(result, 0.0f);
    }
}

void PrintLine(const char* text, uint32_t colour)
{
    // The sink is fetched for each line; without one the line is dropped.
    if (ILogSink* console = GetLogSink())
    {
        console->Print(text, colour);
    }
}

void ListNode(const PluginTreeEntry& entry)
{
    std::string text;
    // The root prints "Plugins:" in place of its key. Deeper entries get four spaces per level, so
    // key "Script" at depth 2 gives eight spaces and then "-Script", followed by the description
    // in brackets.
    if (entry.depth == 0)
    {
        text = "Plugins:";
    }
    else
    {
        for (int i = 0; i < entry.depth; ++i)
        {
            text += "    ";
        }
        text += "-";
        text += entry.key;
    }
    PrintLine(Format("%s (%s)", text.c_str(), entry.description.c_str()), kColourLine);
}

// --- Script functions that go through the script manager --------------------------------------

int32_t SleepInManager(ScriptKernel&, float seconds)
{
    ScriptManager* manager = ScriptManager::Get();
    return manager != nullptr ? manager->Sleep(seconds) : 0;
}

void DelayInManager(ScriptKernel&, float delay, const std::string& text)
{
    if (ScriptManager* manager = ScriptManager::Get())
    {
        // The text runs without a context, unlike "Do", which falls back to that of the calling
        // script. It is yieldable, and the manager receives the delay.
        manager->Run(text.c_str(), nullptr, true, delay);
    }
}

int32_t DoFileInManager(ScriptKernel&, const std::string& name)
{
    ScriptManager* manager = ScriptManager::Get();
    if (manager == nullptr)
    {
        return 0;
    }
    // The manager's DoFile has no result, so the 1 tells that the request was passed on; a file
    // that cannot be read shows up in the log.
    manager->DoFile(name.c_str());
    return 1;
}

// --- Listings ---------------------------------------------------------------------------------

// "Help": the help of the class of that key, or the kernel's own without one.
void HelpOn(ScriptKernel& kernel, const SValue& key)
{
    // VT_NONE is the default declared for the key, so a bare Help() lands here and prints the
    // kernel's own help.
    if (key.GetType() == VT_NONE)
    {
        kernel.PrintHelp();
        return;
    }
    const std::string text = key.ToStdString();
    Plugins* root = Plugins::GetRoot();
    PluginNode* node = root != nullptr ? root->FindPlugin(text.c_str()) : nullptr;
    if (node != nullptr)
    {
        node->PrintHelp();
    }
    else
    {
        KS_LOG(ERROR, Keystone::ScriptKernel::Help_f, 321, "Class %s not found", text.c_str());
    }
}

void ListSingletons(ScriptKernel&)
{
    PrintLine("---------------", kColourRule);
    for (const PluginNode* plugin : Plugins::GetLifecyclePlugins())
    {
        PrintLine(Format("-g%s --> %s", plugin->GetTypeName().c_str(), plugin->GetDescription()),
                  kColourLine);
    }
    PrintLine("---------------", kColourRule);
}

void ListPlugins(ScriptKernel&)
{
    if (Plugins* root = Plugins::GetRoot())
    {
        for (const PluginTreeEntry& entry : DumpPluginTree(root))
        {
            ListNode(entry);
        }
    }
}

} // namespace

void ScriptKernel::Declare(const char* key)
{
    PluginNode::Declare(key);
    Declarator<ScriptKernel> d(this, key);
    d.Func<&SleepInManager>("Sleep", "(FLOAT)", "VOID");
    // Without a context the one of the script that calls (an explicit nil is no context).
    d.Func<[](ScriptKernel&, const std::string& text, const SValue& context)
           {
               if (ScriptManager* manager = ScriptManager::Get())
               {
                   // VT_NONE is the declared default and stands for a missing argument. Any other
                   // value goes through ContextArgument, where one that is not a plugin node
                   // becomes null, so the text then runs without a context.
                   PluginNode* where =
                       context.GetType() == VT_NONE ? manager->GetContext() : ContextArgument(context);
                   manager->Run(text.c_str(), where, true, 0.0f);
               }
           }>("Do", "(STRING, OBJECT)", "VOID", Defaults(SValue::FromType(VT_NONE)));
    d.Func<&DelayInManager>("Delay", "(FLOAT, STRING)", "VOID");
    d.Func<&DoFileInManager, ExtraArguments::Refuse>("DoFile", "(STRING)", "VOID");
    // The body is empty: a script may call Print with a value, and nothing is written.
    d.Func<[](ScriptKernel&, const SValue&) {}>("Print", "(STRING)", "VOID");
    // The log threshold is not the scripts' to change.
    d.Func<[](ScriptKernel&, const SValue&) {}>("SetLogLevel", "(INT)", "VOID");
    d.Func("Rand", "(INT,INT)", "FLOAT", 2, &ScriptKernel::Rand_f);
    d.Func("RandWithSeed", "(INT,INT,INT)", "FLOAT", 3, &ScriptKernel::RandWithSeed_f);
    // Writing this attribute sets the state that the next Rand steps from, so a script can repeat
    // a sequence by setting the same value again.
    d.Attr("RandSeed", &ScriptKernel::m_RandSeed, 1);
    // Without a class key the kernel's own help.
    d.Func<&HelpOn>("Help", "(STRING)", "VOID", Defaults(SValue::FromType(VT_NONE)));
    d.Func("Vector2", "(FLOAT, FLOAT)", "VECTOR2", 2, &ScriptKernel::Vector2_f);
    d.Func("Vector3", "(FLOAT, FLOAT, FLOAT)", "VECTOR3", 3, &ScriptKernel::Vector3_f);
    d.Func("Vector4", "(FLOAT, FLOAT, FLOAT, FLOAT)", "VECTOR4", 4, &ScriptKernel::Vector4_f);
    d.Func("Quaternion", "(FLOAT, FLOAT, FLOAT, FLOAT)", "QUATERNION", 4, &ScriptKernel::Quaternion_f);
    // Arguments are degrees in the order yaw, pitch, roll, the same conversion that Quaternion
    // uses when it gets three arguments.
    d.Func<[](ScriptKernel&, float yaw, float pitch, float roll)
           { return QuaternionFromEulerDegrees(yaw, pitch, roll); },
           ExtraArguments::Refuse>("Angle", "(FLOAT, FLOAT, FLOAT)", "QUATERNION",
                                   TooFew(0).Usage("ScriptKernel::Angle usage Angle(yaw, pitch, roll)"));
    d.Func<[](ScriptKernel&) { return StructValue(); }>("Struct", "()", "STRUCT");
    d.Func<&EulerOf<Angle::Yaw>>("GetYaw", "(QUATERNION)", "FLOAT",
                                 TooFew(0).Usage("ScriptKernel::GetYaw usage GetYaw(Quaternion)"));
    d.Func<&EulerOf<Angle::Pitch>>("GetPitch", "(QUATERNION)", "FLOAT",
                                   TooFew(0).Usage("ScriptKernel::GetPitch usage GetPitch(Quaternion)"));
    d.Func<&EulerOf<Angle::Roll>>("GetRoll", "(QUATERNION)", "FLOAT",
                                  TooFew(0).Usage("ScriptKernel::GetRoll usage GetRoll(Quaternion)"));
    d.Func("Lerp", "(FLOAT, FLOAT, FLOAT)", "FLOAT", 3, &ScriptKernel::Lerp_f);
    d.Func("LerpN", "(FLOAT, FLOAT, FLOAT)", "FLOAT", 3, &ScriptKernel::LerpN_f);
    d.Func<[](ScriptKernel&) {}>("DebugMemory", "()", "VOID");
    d.Func<&ListSingletons>("ListSingletons", "()", "VOID");
    d.Func<&ListPlugins>("ListPlugins", "()", "VOID");
}

SValue& ScriptKernel::Rand_f(Scriptable* self, SValue& result, uint32_t argCount, const SValue* args)
{
    // The cast is unchecked and relies on this function being declared on ScriptKernel alone.
    auto* kernel = static_cast<ScriptKernel*>(self);
    // The step is taken before the argument count is looked at, so all forms of the call share one
    // sequence. Rand() then answers a float, Rand(n) and Rand(a, b) an integer.
    const int32_t state = Detail::ScriptMath::RandStep(kernel->m_RandSeed);
    if (argCount == 0)
    {
        return SetFloat(result, Detail::ScriptMath::RandUnit(state));
    }
    // Whole numbers are handed back as integers, so that no range passes through a float.
    if (argCount == 1)
    {
        return SetInt(result, Detail::ScriptMath::RandUpTo(state, args[0].ToInt()));
    }
    return SetInt(result, Detail::ScriptMath::RandBetween(state, args[0].ToInt(), args[1].ToInt()));
}

SValue& ScriptKernel::RandWithSeed_f(Scriptable*, SValue& result, uint32_t argCount, const SValue* args)
{
    // A missing or zero seed leaves the generator as it is: RandWithSeed(0, 6) draws the next
    // number of the running sequence, while RandWithSeed(7, 6) starts the sequence over first. The
    // generator is shared, so a seed given here also affects other code that calls Random.
    if (argCount >= 1 && args[0].ToInt() != 0)
    {
        SeedRandom(static_cast<uint32_t>(args[0].ToInt()));
    }
    const int32_t next = Random();
    if (argCount < 2)
    {
        return SetFloat(result, Detail::ScriptMath::SeededUnit(next));
    }
    // The seed occupies args[0], so the limits sit one place further on than in Rand: a single
    // limit is args[1], a pair is args[1] and args[2].
    if (argCount == 2)
    {
        return SetInt(result, Detail::ScriptMath::SeededUpTo(next, args[1].ToInt()));
    }
    return SetInt(result, Detail::ScriptMath::SeededBetween(next, args[1].ToInt(), args[2].ToInt()));
}

SValue& ScriptKernel::Vector2_f(Scriptable*, SValue& result, uint32_t argCount, const SValue* args)
{
    Vector2 v;
    // One argument is not the same as a first component: Vector2(5) is (5, 5), and a Vector3
    // passed here gives its x and y while its z is dropped.
    if (argCount == 1)
    {
        const Vector4 s = SingleArgument(args[0]);
        v = Vector2{s.x, s.y};
    }
    else if (argCount >= 2)
    {
        v = Vector2{args[0].ToFloat(), args[1].ToFloat()};
    }
    result = SValue::FromVector2(v);
    return result;
}

SValue& ScriptKernel::Vector3_f(Scriptable*, SValue& result, uint32_t argCount, const SValue* args)
{
    Vector3 v;
    if (argCount == 1)
    {
        const Vector4 s = SingleArgument(args[0]);
        v = Vector3{s.x, s.y, s.z};
    }
    else if (argCount == 2)
    {
        // Two arguments leave z at 0, so Vector3(1, 2) is (1, 2, 0), whereas Vector3(1) fills all
        // three with 1.
        v = Vector3{args[0].ToFloat(), args[1].ToFloat(), 0.0f};
    }
    else if (argCount >= 3)
    {
        v = Vector3{args[0].ToFloat(), args[1].ToFloat(), args[2].ToFloat()};
    }
    result = SValue::FromVector3(v);
    return result;
}

SValue& ScriptKernel::Vector4_f(Scriptable*, SValue& result, uint32_t argCount, const SValue* args)
{
    Vector4 v;
    if (argCount == 1)
    {
        v = SingleArgument(args[0]);
    }
    else if (argCount >= 2)
    {
        // The count is checked before args[2] and args[3] are read, since the array may end
        // earlier. Vector4(1, 2) becomes (1, 2, 0, 0).
        v.x = args[0].ToFloat();
        v.y = args[1].ToFloat();
        v.z = argCount >= 3 ? args[2].ToFloat() : 0.0f;
        v.w = argCount >= 4 ? args[3].ToFloat() : 0.0f;
    }
    result = SValue::FromVector4(v);
    return result;
}

SValue& ScriptKernel::Quaternion_f(Scriptable*, SValue& result, uint32_t argCount, const SValue* args)
{
    // With no argument all four are 0 (not the identity).
    Quaternion q{0.0f, 0.0f, 0.0f, 0.0f};
    if (argCount == 1)
    {
        const Vector4 s = SingleArgument(args[0]);
        // The components are taken as they are, without normalising: Quaternion(1) is (1, 1, 1,
        // 1).
        q = Quaternion{s.x, s.y, s.z, s.w};
    }
    else if (argCount == 2)
    {
        q = Quaternion{args[0].ToFloat(), args[1].ToFloat(), 0.0f, 0.0f};
    }
    else if (argCount == 3)
    {
        // Three arguments are angles, not components: Quaternion(90, 0, 0) is a yaw of 90 degrees,
        // while Quaternion(90, 0) has x = 90 and the rest 0.
        q = QuaternionFromEulerDegrees(args[0].ToFloat(), args[1].ToFloat(), args[2].ToFloat());
    }
    else if (argCount >= 4)
    {
        q = Quaternion{args[0].ToFloat(), args[1].ToFloat(), args[2].ToFloat(), args[3].ToFloat()};
    }
    result = SValue::FromQuaternion(q);
    return result;
}

SValue& ScriptKernel::Lerp_f(Scriptable*, SValue& result, uint32_t argCount, const SValue* args)
{
    return Blend(result, argCount, args, false);
}

SValue& ScriptKernel::LerpN_f(Scriptable*, SValue& result, uint32_t argCount, const SValue* args)
{
    // Shares the whole body with Lerp_f, so a type added to Blend works for both; the flag adds
    // the clamp and changes the name in the error log.
    return Blend(result, argCount, args, true);
}

} // namespace Keystone
