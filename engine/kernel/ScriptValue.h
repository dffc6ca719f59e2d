// Script values: the tagged value (SValue) in which attribute reads and writes, script
// function arguments and results and the script bridge exchange data, and the shared
// name-to-value table (StructValue) behind struct values and every object's "Locals".
//
// Spell them Keystone::Scriptable::SValue and Keystone::Scriptable::StructValue; they are
// declared here at namespace level so that headers can use them without the full
// Scriptable class.
//
// Copies of string values are deep; copies of struct values share the table.
// Conversions never fail: text that holds no number gives 0, false or the default.
// ToString is the display text (floats with 4 significant digits); ToSaveString is the
// form to store and read back (floats round-trip exactly).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/kernel/Math.h"
#include "engine/kernel/String.h"
#include "engine/kernel/ValueType.h"

namespace Keystone
{

class Scriptable;
class SValue;

// A handle on a reference-counted, name-ordered table of script values. Copies share the
// table; the last handle frees it with every member. Not thread-safe: tables belong to the
// thread that runs scripts.
class StructValue
{
public:
    using Members = std::map<std::string, SValue*>;

    StructValue(); // a new empty table, count 1
    StructValue(const StructValue& other);
    StructValue(StructValue&& other) noexcept;
    StructValue& operator=(const StructValue& other);
    StructValue& operator=(StructValue&& other) noexcept;
    ~StructValue();

    // Drops this handle's share; the handle holds no table afterwards.
    void Release();
    bool HasTable() const { return m_Members != nullptr; }
    int32_t GetRefCount() const { return m_Count ? *m_Count : 0; }
    bool SharesTableWith(const StructValue& other) const { return m_Members == other.m_Members; }

    // Stores a copy of the value under the name (strings copied, structs shared); a void
    // value removes the member. A handle without a table gets a new one first.
    void Set(const std::string& name, const SValue& value);
    // The member's value, or null when there is none.
    const SValue* Get(const std::string& name) const;
    SValue* Get(const std::string& name);
    std::size_t Count() const { return m_Members ? m_Members->size() : 0; }
    // The members in name order (empty when the handle holds no table).
    const Members& GetMembers() const;

    // "name = { value }; " for each member, in name order.
    std::string ToString() const;

private:
    int32_t* m_Count = nullptr;
    Members* m_Members = nullptr;
};

// A tagged value of one of the ValueType codes, 16-byte aligned.
class alignas(16) SValue
{
public:
    SValue() = default; // void
    SValue(const SValue& other) { *this = other; }
    // Moves, destruction and the plain values are inline: script calls make and drop them by
    // the million.
    SValue(SValue&& other) noexcept : m_Payload(other.m_Payload), m_Type(other.m_Type)
    {
        other.m_Payload = Payload{.v = {0.0f, 0.0f, 0.0f, 0.0f}};
        other.m_Type = VT_VOID;
    }
    SValue& operator=(const SValue& other);
    SValue& operator=(SValue&& other) noexcept
    {
        if (this != &other)
        {
            if (OwnsPayload())
                _FreePayload();
            m_Payload = other.m_Payload;
            m_Type = other.m_Type;
            other.m_Payload = Payload{.v = {0.0f, 0.0f, 0.0f, 0.0f}};
            other.m_Type = VT_VOID;
        }
        return *this;
    }
    ~SValue()
    {
        if (OwnsPayload())
            _FreePayload();
    }

    static SValue FromInt(int32_t value) { return FromBytes(VT_INT, &value, sizeof(value)); }
    static SValue FromBool(bool value) { return FromBytes(VT_BOOL, &value, sizeof(value)); }
    static SValue FromFloat(float value) { return FromBytes(VT_FLOAT, &value, sizeof(value)); }
    static SValue FromEnum(int32_t index) { return FromBytes(VT_ENUM, &index, sizeof(index)); }
    static SValue FromObject(Scriptable* object) { return FromBytes(VT_OBJECT, &object, sizeof(object)); }
    static SValue FromVector2(const Vector2& value);
    static SValue FromVector3(const Vector3& value);
    static SValue FromVector4(const Vector4& value);
    static SValue FromQuaternion(const Quaternion& value);
    static SValue FromString(const char* text);
    static SValue FromString(const String& text);
    static SValue FromString(const std::string& text) { return FromString(text.c_str()); }
    static SValue FromStruct(const StructValue& table);
    static SValue FromType(ValueType type); // a value of the type with a zero payload (13: no result)
    // A vector or quaternion value from its 2, 3 or 4 floats.
    static SValue FromFloats(ValueType type, const float* values);

    ValueType GetType() const { return m_Type; }
    bool IsVoid() const { return m_Type == VT_VOID; }

    // Frees the payload and returns the type the value had; the value becomes void.
    ValueType Clear();
    void _FreePayload();

    // Raw payload access for code that has checked the type.
    int32_t AsInt() const { return m_Payload.i; }
    bool AsBool() const { return m_Payload.b != 0; }
    float AsFloat() const { return m_Payload.f; }
    Scriptable* AsObject() const { return m_Payload.object; }
    const float* AsFloats() const { return m_Payload.v; }
    const String* AsString() const { return m_Type == VT_STRING ? m_Payload.string : nullptr; }
    const StructValue* AsStruct() const { return m_Type == VT_STRUCT ? m_Payload.table : nullptr; }

    // Conversions by the source type.
    int32_t ToInt() const;
    bool ToBool() const;
    float ToFloat() const;
    // names: a list ending with a null entry (or null); a matching name gives its index.
    int32_t ToEnum(const char* const* names) const;
    // The vector conversions leave the output untouched for void, object, color and struct.
    void ToVector2(Vector2& out) const;
    void ToVector3(Vector3& out) const;
    void ToVector4(Vector4& out) const;
    void ToQuaternion(Quaternion& out) const;
    // The same from a default vector (zeros; the identity quaternion).
    Vector2 ToVector2() const { return Converted<Vector2>(&SValue::ToVector2); }
    Vector3 ToVector3() const { return Converted<Vector3>(&SValue::ToVector3); }
    Vector4 ToVector4() const { return Converted<Vector4>(&SValue::ToVector4); }
    Quaternion ToQuaternion() const { return Converted<Quaternion>(&SValue::ToQuaternion); }

    // Display text: floats with 4 significant digits, vectors "(%g,%g,%g)".
    String ToString() const;
    std::string ToStdString() const;
    // Stored text: the same forms, but every float written so that it reads back exactly.
    std::string ToSaveString() const;

    // A handle sharing this value's table, or a new empty table for any other value.
    StructValue GetStruct() const;

private:
    // Tests change a payload in place to show what copies share.
    friend class SValueTestAccess;

    // The payload's string or table, created empty on first use (and the type set).
    String& _GetString();
    StructValue& _GetStruct();

    union Payload
    {
        int32_t i;
        uint32_t u;
        uint8_t b;
        float f;
        float v[4];
        String* string;
        Scriptable* object;
        StructValue* table;
    };

    // The payload's owned object of the type (string or table), created empty on first use.
    template <class P>
    P& OwnedPayload(ValueType type, P* Payload::*slot);

    std::string ToTextImpl(bool save) const;
    template <class V>
    V Converted(void (SValue::*convert)(V&) const) const
    {
        V out;
        (this->*convert)(out);
        return out;
    }
    // A value of the type whose payload starts with the bytes (a bool is one byte, 0 or 1).
    static SValue FromBytes(ValueType type, const void* bytes, std::size_t size)
    {
        SValue value;
        value.m_Type = type;
        std::memcpy(&value.m_Payload, bytes, size);
        return value;
    }
    // Whether the payload is a string or table of this value's own.
    bool OwnsPayload() const { return m_Type == VT_STRING || m_Type == VT_STRUCT; }

    Payload m_Payload{.v = {0.0f, 0.0f, 0.0f, 0.0f}};
    ValueType m_Type = VT_VOID;
};

// Orders member names as numbers ("2" before "10", "7" equals "07"). Empty or blank names
// come first in byte order; names that are not numbers come after all numbers, in byte order.
bool NumericKeyLess(const std::string& a, const std::string& b);

// Copies of a table filled as an array, in NumericKeyLess order (of equal names, the last in
// byte order wins). A handle without a table leaves the list as it is.
void StructValueToIntList(const StructValue& table, std::vector<int32_t>& out);
void StructValueToTextList(const StructValue& table, std::vector<String>& out);
// The pointers stay owned by the table.
void StructValueToValueList(const StructValue& table, std::vector<SValue*>& out);

// Vector texts as the engine writes them for display: "(%g,%g,%g)" and "(%g,%g,%g,%g)".
std::string Vector3ToString(const Vector3& value);
std::string Vector4ToString(const Vector4& value);

} // namespace Keystone
