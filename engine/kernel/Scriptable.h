// Keystone::Scriptable: the reflection core. Every script-visible object derives from it and
// describes its class in two tables that the rest of the engine reads by name: attributes
// (named, typed members, optionally with a setter) and script functions (a signature and a
// thunk). Scripts, definition files, scene files and dumps read and write objects through
// these tables. The same registry numbers every class key (the class index) and, when
// registration closes, builds the class-kind matrix behind KindCast.
//
// Declaring a class (in its Declare override; base first, then the class's own entries):
//
//     void Camera::Declare(const char* key)
//     {
//         Entity::Declare(key);
//         Declarator d(this, key);
//         d.Group("Camera");
//         d.Attr("Fov", &Camera::m_Fov, 60.0f);
//         d.Attr("Target", &Camera::m_Target, nullptr, &Camera::SetTargetCB);
//         d.Attr(VT_ENUM, "Mode", &Camera::m_Mode, 0);
//         d.Func<&Camera::LookAt>("LookAt", "(VECTOR3)", "VOID");
//         d.Func<[](Camera& c) { return c.m_Fov * 0.5f; }>("HalfFov", "()", "FLOAT");
//         d.Hide("Scale");
//     }
//
// The attribute type follows the member's C++ type (int32_t/uint32_t int, bool, float,
// String, Vector2/3/4, Quaternion, StructValue, a pointer to a Scriptable class, a C++ enum;
// a C array T[n] is an attribute of n elements). Offsets and sizes come from the real
// members. Descriptors are added only while registration is open and only the first time a
// class is declared; the defaults are written on every call, so Declare also resets an object.
//
// A setter has the form  void C::SetXxxCB(const SValue& value, uint32_t index)  and receives
// the incoming value unconverted.
//
// A script function is a member function of the class (or a base), or a lambda without
// captures (or a plain function) whose first parameter is the object; Func<callee> generates
// its thunk. Parameters and results may be int32_t, uint32_t, a 4-byte enum, bool, float,
// String, std::string, Vector2/3/4, Quaternion, StructValue, a pointer to a Scriptable class
// (an object of another class arrives as null), or SValue (any value, unconverted).
// The thunk converts each argument to its parameter type and the result back to a value:
//   - fewer arguments than parameters: nothing runs and the result is the result type's zero
//     (integer 0 for void); extra arguments are ignored, or refused the same way with
//     ExtraArguments::Refuse;
//   - a void callee reports the integer 0; a "VOID" (or "NULL") function may instead return
//     an int32_t or bool status (0 did nothing, 1 done) or an SValue, as scripts see it.
// A fourth argument gives the function argument rules:
//     d.Func<&Sound::Stop>("Stop", "(FLOAT)", "VOID", Defaults(0.0f));        // Stop() fades in 0 s
//     d.Func<&Scene::FindNamed>("Find", "(STRING)", "OBJECT", TooFew(0));     // Find() answers 0
//     d.Func<&Model::Blend>("Blend", "(INT, FLOAT, FLOAT)", "VOID", Defaults(1.0f, 0.0f).TooFew(0));
//   - Defaults(v...) are the values of the last parameters when a call leaves them out; each
//     is converted to its parameter's type when the class registers;
//   - TooFew(v) is the answer when fewer arguments arrive than the parameters without a
//     default (without it, the result type's zero); nothing runs; .Usage(text) also logs the
//     text then (and when ExtraArguments::Refuse refuses a call);
//   - an SValue parameter whose default is SValue::FromType(VT_NONE) tells a missing argument
//     from every value a script can pass (nil arrives as void).
// The signature, return word and defaults are checked against the C++ types when the class
// registers; a mismatch throws std::logic_error naming the class and function.
//
// Only a function whose result type, or the meaning of its arguments, follows how many come
// and of which types (Lerp of two vectors gives a vector, of two numbers a float; Vector3(v)
// copies a vector, Vector3(x, y, z) takes three numbers) keeps a hand-written thunk:
//     static SValue& Xxx_f(Scriptable* self, SValue& result, uint32_t argCount, const SValue* args)
// declared with Func(name, signature, returnWord, argumentCount, &C::Xxx_f); it checks
// argCount itself and reports 0 (did nothing) or 1 (done) unless it has a value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/kernel/ScriptValue.h"

namespace Keystone
{

class IXMLElement;

// Base of every object that must be allocated 16-byte aligned.
class IAligned
{
public:
    static void* operator new(std::size_t size);
    static void operator delete(void* memory) noexcept;
    static void* operator new[](std::size_t size) = delete;
    static void operator delete[](void* memory) = delete;
};

class Scriptable : public IAligned
{
public:
    using SValue = Keystone::SValue;
    using StructValue = Keystone::StructValue;

    // A setter of an attribute: called instead of the plain write when set by name. The
    // Declarator wraps the class's member function (void C::SetXxxCB(const SValue&, uint32_t)).
    using Setter = std::function<void(Scriptable* object, const SValue& value, uint32_t index)>;
    // A script function: fills result (or returns another value) from the arguments.
    using Thunk = SValue& (*)(Scriptable* object, SValue& result, uint32_t argCount, const SValue* args);
    // Typed access to the pointer stored in an object attribute's slot.
    using ObjectReader = Scriptable* (*)(const void* slot);
    using ObjectWriter = void (*)(void* slot, Scriptable* object);

    static constexpr uint32_t kMaxFunctionArguments = 16;

    // One attribute of a class.
    struct Attribute
    {
        uint32_t serial = 0;
        std::string name;
        std::ptrdiff_t offset = 0; // from the object's Scriptable part to element 0
        uint32_t elementSize = 0;  // bytes between elements
        uint32_t count = 0;        // 1 single value, n array, 0 group heading
        ValueType type = VT_VOID;
        Setter setter = nullptr;
        ObjectReader readObject = nullptr; // object attributes only
        ObjectWriter writeObject = nullptr;

        Attribute(); // the empty descriptor (type void) with a fresh serial number
        Attribute(ValueType type, const char* name, std::ptrdiff_t offset, uint32_t count,
                  Setter setter = {});

        bool IsGroupHeading() const { return count == 0 && offset == 0; }
        void* ElementAddress(Scriptable* object, uint32_t index) const;
        const void* ElementAddress(const Scriptable* object, uint32_t index) const;

        // Element index of the object (void for headings, color and an index out of range).
        SValue GetValue(const Scriptable* object, uint32_t index) const;
        // Stores the value in element index, converting when its type differs; no setter.
        void SetValue(const SValue& value, Scriptable* object, uint32_t index) const;
        // What a write by name does: the setter when there is one, else SetValue.
        void Write(const SValue& value, Scriptable* object, uint32_t index) const;
        // SetValue(GetValue(from, index), to, index) for two objects this attribute belongs
        // to, element to element without the value between them (copies of instances and of
        // prototypes at every spawn). False, with nothing done, for the type that goes through
        // the value (objects) and without a source.
        bool CopyElement(const Scriptable* from, Scriptable* to, uint32_t index) const;
    };

    // A value written as C++ in a declaration (a default argument, a too-few answer).
    struct ScriptArg
    {
        SValue value;

        ScriptArg(int32_t v) : value(SValue::FromInt(v)) {}
        ScriptArg(uint32_t v) : value(SValue::FromInt(static_cast<int32_t>(v))) {}
        ScriptArg(float v) : value(SValue::FromFloat(v)) {}
        ScriptArg(double v) : value(SValue::FromFloat(static_cast<float>(v))) {}
        ScriptArg(bool v) : value(SValue::FromBool(v)) {}
        ScriptArg(const char* text) : value(SValue::FromString(text)) {}
        ScriptArg(const std::string& text) : value(SValue::FromString(text)) {}
        ScriptArg(const String& text) : value(SValue::FromString(text)) {}
        ScriptArg(const Vector2& v) : value(SValue::FromVector2(v)) {}
        ScriptArg(const Vector3& v) : value(SValue::FromVector3(v)) {}
        ScriptArg(const Vector4& v) : value(SValue::FromVector4(v)) {}
        ScriptArg(const Quaternion& v) : value(SValue::FromQuaternion(v)) {}
        ScriptArg(std::nullptr_t) : value(SValue::FromObject(nullptr)) {}
        ScriptArg(const SValue& v) : value(v) {}
        template <class E, std::enable_if_t<std::is_enum_v<E>, int> = 0>
        ScriptArg(E v) : value(SValue::FromEnum(static_cast<int32_t>(v)))
        {
        }
    };

    // What a script function with a generated thunk does with missing arguments; see the top
    // of this file.
    struct ArgumentRules
    {
        std::vector<SValue> defaults; // of the last defaults.size() parameters
        SValue tooFew;
        bool hasTooFew = false;
        std::string usage;

        ArgumentRules&& TooFew(const ScriptArg& result) &&
        {
            tooFew = result.value;
            hasTooFew = true;
            return std::move(*this);
        }
        ArgumentRules&& Usage(const char* text) &&
        {
            usage = text ? text : "";
            return std::move(*this);
        }
    };

    template <class... V>
    static ArgumentRules Defaults(const V&... values)
    {
        ArgumentRules rules;
        rules.defaults = {ScriptArg(values).value...};
        return rules;
    }
    static ArgumentRules TooFew(const ScriptArg& result) { return ArgumentRules().TooFew(result); }

    // One script function of a class.
    struct Function
    {
        uint32_t serial = 0;
        std::string name;
        ValueType returnType = VT_NONE;
        ValueType argumentTypes[kMaxFunctionArguments] = {};
        uint32_t argumentCount = 0;
        Thunk thunk = nullptr;

        // The argument rules of a generated thunk: calls with fewer arguments than fillBelow or
        // more than refuseAbove take the rules' path (a function without rules never does).
        uint32_t fillBelow = 0;
        uint32_t refuseAbove = ~0u;
        uint32_t requiredCount = 0;   // the parameters without a default
        std::vector<SValue> defaults; // of the parameters from requiredCount on, converted
        SValue tooFew;
        bool hasTooFew = false;
        std::string usage;

        // argumentCount as the signature's word count.
        static constexpr uint32_t kCountFromSignature = ~0u;

        // Parses the signature ("(FLOAT, INT)") and the return word ("VOID", "NULL", ...).
        Function(const char* signature, const char* name, const char* returnWord, uint32_t argumentCount,
                 Thunk thunk);

        SValue& Call(Scriptable* object, SValue& result, uint32_t argCount, const SValue* args) const
        {
            if (argCount < fillBelow || argCount > refuseAbove)
                return CallByRules(object, result, argCount, args);
            if (thunk == nullptr)
                return result;
            return thunk(object, result, argCount, args);
        }

    private:
        SValue& CallByRules(Scriptable* object, SValue& result, uint32_t argCount, const SValue* args) const;
    };

    using AttributeMap = std::map<std::string, const Attribute*>;
    using FunctionMap = std::map<std::string, const Function*>;
    using AttributeTable = std::vector<const Attribute*>;
    using FunctionTable = std::vector<const Function*>;

    template <class T>
    class Declarator;

    Scriptable();
    Scriptable(const Scriptable&) = delete;
    Scriptable& operator=(const Scriptable&) = delete;
    virtual ~Scriptable();

    // --- Virtual operations -------------------------------------------------------------
    // Whether the other object is of this object's class or derives from it.
    virtual bool IsInstance(const Scriptable* other) const;
    // Sets the class index from the key; derived classes declare their tables after it.
    virtual void Declare(const char* key);
    virtual bool HasDynamicAttributes() const;
    virtual const Attribute& GetDynamicAttribute(uint32_t serial);
    virtual const Attribute& FindDynamicAttribute(const char* name);
    virtual SValue GetDynamicValue(uint32_t serial, uint32_t index);
    virtual void SetDynamicValue(uint32_t serial, const SValue& value, uint32_t index);
    virtual void LoadData();
    virtual void LoadUserXML(IXMLElement* element);
    virtual void SaveUserXML(IXMLElement* element);
    virtual bool IsStoreable() const;
    // The text an object value converts to (plugin nodes: their "Name").
    virtual const char* GetObjectName() const;

    int32_t ObjectClassIndex() const { return m_ClassIndex; }
    void SetObjectClassIndex(int32_t index) { m_ClassIndex = index; }
    uint32_t GetSerial() const { return m_Serial; }
    // An object kept for reuse and handed out again takes a new serial, as a new object would,
    // so that whoever remembered the old one never takes it for the object it knew.
    void _RenewSerial() { m_Serial = NextSerial(); }

    // Instance shortcuts for GetAttribute / SetAttribute on this object.
    SValue Get(const char* name, uint32_t index = 0) const;
    void Set(const char* name, const SValue& value, uint32_t index = 0);

    // While the class's tables are being filled: drops the first attribute of that name from
    // the table of the class being declared (the object's class index). Used to hide an
    // inherited attribute. Does nothing once registration has closed.
    void HideAttribute(const char* name);

    // --- Class registry -----------------------------------------------------------------
    // Index of the key; an unknown key is registered while registration is open (after it
    // has closed, -1: a late class has no row in the class-kind matrix).
    static int32_t GetClassIndex(const char* key);
    // Index of the key without registering it; -1 when unknown.
    static int32_t LookupClassIndex(const char* key);
    static const char* GetClassKey(int32_t index);
    static int32_t GetClassCount();

    static void _AddAttribute(const char* key, Attribute* attribute); // takes ownership
    static void _AddFunction(const char* key, Function* function);    // takes ownership
    // Adds a function with a generated thunk after checking its signature and return word
    // against the deduced C++ types (argumentTypes: argumentCount entries, VT_NONE for a
    // parameter that takes any value); throws std::logic_error on a mismatch.
    // rules (may be null) add defaults and a too-few answer; refuseExtra refuses calls with
    // more arguments than parameters.
    static void _AddTypedFunction(const char* key, const char* name, const char* signature,
                                  const char* returnWord, Thunk thunk, ValueType resultType,
                                  const ValueType* argumentTypes, uint32_t argumentCount,
                                  const ArgumentRules* rules = nullptr, bool refuseExtra = false);
    static ValueType TypeFromName(const char* word);
    // The value held in storage of the type's C++ form (int32_t or a 4-byte enum, a 1-byte
    // bool, float, String, Scriptable*, Vector2/3/4, Quaternion, StructValue), and the value
    // stored there, converted to the type.
    static SValue ReadSlot(ValueType type, const void* slot);
    static void WriteSlot(const SValue& value, ValueType type, void* slot);
    static uint32_t GetTypeSize(ValueType type);
    // Fills the class's name maps and the attribute id map from its tables (once).
    static void BuildNameMaps(const char* key);
    // Fills the tables of the key's class from this object: Declare, then BuildNameMaps.
    // Runs once per class while registration is open; later calls only write defaults.
    static void DeclareClass(Scriptable* object, const char* key);

    static bool IsRegistrationOpen();
    // Declares every registered class whose node stands in the plugin tree, runs the class
    // exposure hook (the script manager publishes the classes), closes registration and
    // builds the class-kind matrix.
    static void CloseRegistration();
    using ClassExposureHook = void (*)();
    static void SetClassExposureHook(ClassExposureHook hook);
    // Whether class row derives from (or is) class column; false for any index out of range
    // or while there is no matrix.
    static bool IsKindOf(int32_t rowClass, int32_t columnClass);
    static void FreeClassKindMatrix();

    static const AttributeMap& GetClassAttributes(int32_t classIndex);
    static const FunctionMap& GetClassFunctions(int32_t classIndex);
    // The declaration-ordered tables (inherited entries first).
    static const AttributeTable& GetAttributeTable(int32_t classIndex);
    static const FunctionTable& GetFunctionTable(int32_t classIndex);
    // Beside the attribute table, entry for entry: the attribute a lookup by that entry's name
    // reaches (the entry itself unless a later one shares its name). Empty until the class's
    // name maps are built.
    static const AttributeTable& GetNamedAttributeTable(int32_t classIndex);

    static const Attribute* FindAttribute(const Scriptable* object, const char* name);
    static const Attribute* FindAttributeById(uint32_t serial);
    static const Function* FindFunction(const Scriptable* object, const char* name);
    static SValue GetAttribute(const Scriptable* object, const char* name, uint32_t index);
    // Calls the object's script function of that name as a script would (void when none).
    static SValue CallFunction(Scriptable* object, const char* name, uint32_t argCount = 0,
                               const SValue* args = nullptr);
    static void SetAttribute(const SValue& value, Scriptable* object, const char* name, uint32_t index);

    // The next number of the process-wide serial counter (starts at 1).
    static uint32_t NextSerial();
    // The number NextSerial hands out next, without taking it (1 before any object exists).
    static uint32_t PeekNextSerial();

    // Forgets every class, sets every class's ClassIndex back to -1 and reopens registration.
    // For tests, with no objects alive.
    static void ResetRegistryForTests();
    static void _RememberClassIndexSlot(int32_t* slot);

private:
    int32_t m_ClassIndex = -1;
    uint32_t m_Serial = 0;
    bool m_Storeable = true;

public:
    // A resource made at run time (a private copy) is never written to scene or resource files.
    void SetStoreable(bool storeable) { m_Storeable = storeable; }

protected:

    static bool _IsClassOpenForDeclaration(int32_t classIndex);
    static void ReportMismatchedMember(const char* key, const char* name, ValueType type);
};

using SValue = Scriptable::SValue;

namespace Reflection
{

template <class M>
struct MemberTraits
{
    using Element = M;
    static constexpr uint32_t kCount = 1;
};

template <class E, std::size_t N>
struct MemberTraits<E[N]>
{
    using Element = E;
    static constexpr uint32_t kCount = static_cast<uint32_t>(N);
};

template <class E>
constexpr ValueType TypeOfElement()
{
    if constexpr (std::is_same_v<E, bool>)
        return VT_BOOL;
    else if constexpr (std::is_same_v<E, float>)
        return VT_FLOAT;
    else if constexpr (std::is_same_v<E, int32_t> || std::is_same_v<E, uint32_t>)
        return VT_INT;
    else if constexpr (std::is_enum_v<E> && sizeof(E) == 4)
        return VT_ENUM;
    else if constexpr (std::is_same_v<E, String>)
        return VT_STRING;
    else if constexpr (std::is_same_v<E, Vector2>)
        return VT_VECTOR2;
    else if constexpr (std::is_same_v<E, Vector3>)
        return VT_VECTOR3;
    else if constexpr (std::is_same_v<E, Vector4>)
        return VT_VECTOR4;
    else if constexpr (std::is_same_v<E, Quaternion>)
        return VT_QUATERNION;
    else if constexpr (std::is_same_v<E, StructValue>)
        return VT_STRUCT;
    else if constexpr (std::is_pointer_v<E> && std::is_base_of_v<Scriptable, std::remove_pointer_t<E>>)
        return VT_OBJECT;
    else
        static_assert(sizeof(E) == 0, "this member type has no script value type; pass one explicitly");
}

// Whether a member of C++ type E may hold an attribute of the given type.
template <class E>
constexpr bool Holds(ValueType type)
{
    switch (type)
    {
        case VT_INT:
        case VT_ENUM:
            return sizeof(E) == 4 && (std::is_integral_v<E> || std::is_enum_v<E>);
        case VT_BOOL:
            return std::is_same_v<E, bool>;
        case VT_FLOAT:
            return std::is_same_v<E, float>;
        case VT_STRING:
            return std::is_same_v<E, String>;
        case VT_OBJECT:
            return std::is_pointer_v<E> && std::is_base_of_v<Scriptable, std::remove_pointer_t<E>>;
        case VT_VECTOR2:
            return std::is_same_v<E, Vector2>;
        case VT_VECTOR3:
            return std::is_same_v<E, Vector3>;
        case VT_VECTOR4:
        case VT_QUATERNION:
            return std::is_same_v<E, Vector4> || std::is_same_v<E, Quaternion>;
        case VT_STRUCT:
            return std::is_same_v<E, StructValue>;
        default:
            return false;
    }
}

template <class P>
Scriptable* ReadObjectSlot(const void* slot)
{
    return *static_cast<P* const*>(slot);
}

template <class P>
void WriteObjectSlot(void* slot, Scriptable* object)
{
    // A value of another class is stored as null, never as a mistyped pointer.
    *static_cast<P**>(slot) = dynamic_cast<P*>(object);
}

// What a script function does with arguments beyond its parameters.
enum class ExtraArguments
{
    Ignore,
    Refuse, // nothing runs, as with too few
};

// The value type a script-function parameter or result of C++ type P stands for; VT_NONE for
// const SValue& (any value), VT_VOID for void.
template <class P>
constexpr ValueType ScriptTypeOf()
{
    using V = std::remove_cvref_t<P>;
    if constexpr (std::is_void_v<V>)
        return VT_VOID;
    else if constexpr (std::is_same_v<V, SValue>)
        return VT_NONE;
    else if constexpr (std::is_same_v<V, std::string>)
        return VT_STRING;
    else
        return TypeOfElement<V>();
}

// An argument as parameter type P.
template <class P>
decltype(auto) FromScript(const SValue& value)
{
    using V = std::remove_cvref_t<P>;
    if constexpr (std::is_same_v<V, SValue>)
        return (value);
    else if constexpr (std::is_same_v<V, std::string>)
        return value.ToStdString();
    else if constexpr (std::is_pointer_v<V>)
        return value.GetType() == VT_OBJECT ? dynamic_cast<V>(value.AsObject()) : nullptr;
    else
    {
        V out{};
        Scriptable::WriteSlot(value, TypeOfElement<V>(), &out);
        return out;
    }
}

// A result as a script value.
template <class R>
SValue ToScript(const R& value)
{
    if constexpr (std::is_same_v<R, SValue>)
        return value;
    else if constexpr (std::is_same_v<R, std::string>)
        return SValue::FromString(value);
    else if constexpr (std::is_pointer_v<R>)
        return SValue::FromObject(const_cast<Scriptable*>(static_cast<const Scriptable*>(value)));
    else
        return Scriptable::ReadSlot(TypeOfElement<R>(), &value);
}

// The shape of a callee: result R, object O (a reference), parameters A.
template <class R, class O, class... A>
struct CalleeShape
{
    using Object = std::remove_reference_t<O>;
    static constexpr uint32_t kCount = sizeof...(A);
    static constexpr ValueType kResultType = ScriptTypeOf<R>();
    static constexpr ValueType kArgumentTypes[kCount + 1] = {ScriptTypeOf<A>()..., VT_VOID};

    // What scripts get when nothing runs: the result type's zero.
    static SValue Nothing()
    {
        if constexpr (std::is_void_v<R>)
            return SValue::FromInt(0);
        else
            return ToScript(std::remove_cvref_t<R>{});
    }

    template <auto F, std::size_t... I>
    static SValue Call(Object& object, const SValue* args, std::index_sequence<I...>)
    {
        if constexpr (std::is_void_v<R>)
        {
            std::invoke(F, object, FromScript<A>(args[I])...);
            return SValue::FromInt(0);
        }
        else
        {
            return ToScript(std::invoke(F, object, FromScript<A>(args[I])...));
        }
    }
};

template <class M>
struct LambdaCallee;
template <class R, class L, class O, class... A>
struct LambdaCallee<R (L::*)(O, A...) const> : CalleeShape<R, O, A...>
{
};

template <class F>
struct Callee : LambdaCallee<decltype(&F::operator())> // a lambda: its call operator without the closure
{
};
template <class R, class O, class... A>
struct Callee<R (*)(O, A...)> : CalleeShape<R, O, A...>
{
};
template <class R, class C, class... A>
struct Callee<R (C::*)(A...)> : CalleeShape<R, C&, A...>
{
};
template <class R, class C, class... A>
struct Callee<R (C::*)(A...) const> : CalleeShape<R, const C&, A...>
{
};

// The generated thunk of callee F: one small function per script function.
template <auto F, ExtraArguments Extra>
SValue& GeneratedThunk(Scriptable* self, SValue& result, uint32_t argCount, const SValue* args)
{
    using Shape = Callee<decltype(F)>;
    if (argCount < Shape::kCount || (Extra == ExtraArguments::Refuse && argCount > Shape::kCount))
    {
        result = Shape::Nothing();
        return result;
    }
    auto& object = static_cast<typename Shape::Object&>(*self);
    result = Shape::template Call<F>(object, args, std::make_index_sequence<Shape::kCount>());
    return result;
}

} // namespace Reflection

using Reflection::ExtraArguments;

// Builds the tables of the class being declared; see the example at the top of this file.
template <class T>
class Scriptable::Declarator
{
public:
    Declarator(T* object, const char* key) : m_Object(object), m_Key(key)
    {
        static_assert(std::is_base_of_v<Scriptable, T>);
        // Objects made after registration has closed skip the lookup by key.
        m_Adding = IsRegistrationOpen() && _IsClassOpenForDeclaration(LookupClassIndex(key));
    }

    // An attribute whose type follows the member's C++ type.
    template <class C, class M, class D>
    Declarator& Attr(const char* name, M C::*member, const D& defaultValue)
    {
        using E = typename Reflection::MemberTraits<M>::Element;
        return Add<C, M, D>(Reflection::TypeOfElement<E>(), name, member, defaultValue, nullptr);
    }

    template <class C, class M, class D, class S>
    Declarator& Attr(const char* name, M C::*member, const D& defaultValue,
                     void (S::*setter)(const SValue&, uint32_t))
    {
        using E = typename Reflection::MemberTraits<M>::Element;
        return Add<C, M, D>(Reflection::TypeOfElement<E>(), name, member, defaultValue, WrapIfAdding(setter));
    }

    // An attribute whose default is not written (the member keeps what it holds, e.g. the
    // script variables of an object).
    template <class C, class M>
    Declarator& Attr(const char* name, M C::*member)
    {
        using E = typename Reflection::MemberTraits<M>::Element;
        return Add<C, M, int, false>(Reflection::TypeOfElement<E>(), name, member, 0, nullptr);
    }

    // An attribute of an explicit type (an enum kept in an int, a quaternion in a Vector4).
    template <class C, class M, class D>
    Declarator& Attr(ValueType type, const char* name, M C::*member, const D& defaultValue)
    {
        return Add<C, M, D>(type, name, member, defaultValue, nullptr);
    }

    template <class C, class M, class D, class S>
    Declarator& Attr(ValueType type, const char* name, M C::*member, const D& defaultValue,
                     void (S::*setter)(const SValue&, uint32_t))
    {
        return Add<C, M, D>(type, name, member, defaultValue, WrapIfAdding(setter));
    }

    // A group heading in the ordered table.
    Declarator& Group(const char* heading)
    {
        if (m_Adding)
            _AddAttribute(m_Key, new Attribute(VT_NONE, heading, 0, 0, nullptr));
        return *this;
    }

    // An attribute without storage of ours, read and written only through a setter and the
    // dynamic-value hooks (e.g. "color").
    Declarator& Virtual(ValueType type, const char* name)
    {
        if (m_Adding)
            _AddAttribute(m_Key, new Attribute(type, name, 0, 1, nullptr));
        return *this;
    }

    Declarator& Func(const char* name, const char* signature, const char* returnWord, uint32_t argumentCount,
                     Thunk thunk)
    {
        if (m_Adding)
            _AddFunction(m_Key, new Function(signature, name, returnWord, argumentCount, thunk));
        return *this;
    }

    // A script function whose thunk is generated from F: a member function of the class (or
    // a base), or a lambda without captures taking the object first. See the top of this file.
    template <auto F, ExtraArguments Extra = ExtraArguments::Ignore>
    Declarator& Func(const char* name, const char* signature, const char* returnWord)
    {
        return AddGenerated<F, Extra>(name, signature, returnWord, nullptr);
    }

    // The same with argument rules: Defaults(...) for the last parameters, TooFew(answer).
    template <auto F, ExtraArguments Extra = ExtraArguments::Ignore>
    Declarator& Func(const char* name, const char* signature, const char* returnWord,
                     const ArgumentRules& rules)
    {
        return AddGenerated<F, Extra>(name, signature, returnWord, &rules);
    }

    Declarator& Hide(const char* name)
    {
        m_Object->HideAttribute(name);
        return *this;
    }

private:
    template <auto F, ExtraArguments Extra>
    Declarator& AddGenerated(const char* name, const char* signature, const char* returnWord,
                             const ArgumentRules* rules)
    {
        using Shape = Reflection::Callee<decltype(F)>;
        static_assert(std::is_base_of_v<std::remove_const_t<typename Shape::Object>, T>,
                      "a script function's object must be the declaring class or a base");
        if (m_Adding)
            _AddTypedFunction(m_Key, name, signature, returnWord, &Reflection::GeneratedThunk<F, Extra>,
                              Shape::kResultType, Shape::kArgumentTypes, Shape::kCount, rules,
                              Extra == ExtraArguments::Refuse);
        return *this;
    }

    // Every object made runs its class's Declare for the defaults, long after the class was
    // registered: the setter's wrapper is made only while the attribute is being added.
    template <class S>
    Setter WrapIfAdding(void (S::*setter)(const SValue&, uint32_t)) const
    {
        return m_Adding ? Wrap(setter) : Setter();
    }

    template <class S>
    static Setter Wrap(void (S::*setter)(const SValue&, uint32_t))
    {
        static_assert(std::is_base_of_v<S, T>, "the setter must belong to the declaring class or a base");
        if (setter == nullptr)
            return Setter();
        return [setter](Scriptable* object, const SValue& value, uint32_t index)
        { (static_cast<T*>(object)->*setter)(value, index); };
    }

    template <class C, class M, class D, bool WriteDefault = true>
    Declarator& Add(ValueType type, const char* name, M C::*member, const D& defaultValue, Setter setter)
    {
        using Traits = Reflection::MemberTraits<M>;
        using E = typename Traits::Element;
        static_assert(std::is_base_of_v<C, T>, "the member must belong to the declaring class or a base");
        M& slot = m_Object->*member;
        if (m_Adding)
        {
            if (!Reflection::Holds<E>(type))
            {
                ReportMismatchedMember(m_Key, name, type);
                return *this;
            }
            const char* base = reinterpret_cast<const char*>(static_cast<const Scriptable*>(m_Object));
            const char* first = reinterpret_cast<const char*>(&slot);
            auto* attribute = new Attribute(type, name, first - base, Traits::kCount, setter);
            attribute->elementSize = static_cast<uint32_t>(sizeof(E));
            if constexpr (std::is_pointer_v<E>)
            {
                if constexpr (std::is_base_of_v<Scriptable, std::remove_pointer_t<E>>)
                {
                    attribute->readObject = &Reflection::ReadObjectSlot<std::remove_pointer_t<E>>;
                    attribute->writeObject = &Reflection::WriteObjectSlot<std::remove_pointer_t<E>>;
                }
            }
            _AddAttribute(m_Key, attribute);
        }
        if constexpr (!WriteDefault)
        {
            return *this;
        }
        else if constexpr (std::is_array_v<M>)
        {
            for (auto& element : slot)
                AssignDefault(element, defaultValue);
        }
        else
        {
            AssignDefault(slot, defaultValue);
        }
        return *this;
    }

    template <class E, class D>
    static void AssignDefault(E& element, const D& defaultValue)
    {
        if constexpr (std::is_enum_v<E> && !std::is_enum_v<D>)
            element = static_cast<E>(defaultValue);
        else if constexpr (std::is_arithmetic_v<E> && std::is_arithmetic_v<D>)
            element = static_cast<E>(defaultValue);
        else
            element = defaultValue;
    }

    T* m_Object;
    const char* m_Key;
    bool m_Adding = false;
};

// The object as a T when its class is T's class or derives from it, else null. One byte of
// the class-kind matrix; valid once registration has closed (before, always null).
template <class T>
T* KindCast(Scriptable* object)
{
    if (object == nullptr || !Scriptable::IsKindOf(object->ObjectClassIndex(), T::ClassIndex))
        return nullptr;
    return static_cast<T*>(object);
}

template <class T>
const T* KindCast(const Scriptable* object)
{
    if (object == nullptr || !Scriptable::IsKindOf(object->ObjectClassIndex(), T::ClassIndex))
        return nullptr;
    return static_cast<const T*>(object);
}

} // namespace Keystone
