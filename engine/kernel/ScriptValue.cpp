#include "engine/kernel/ScriptValue.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "engine/kernel/NumberText.h"
#include "engine/kernel/Scriptable.h"

namespace Keystone
{

namespace
{

const StructValue::Members& EmptyMembers()
{
    static const StructValue::Members empty;
    return empty;
}

// Fills count floats from the value; false when the type gives no floats (output untouched).
bool ToFloats(const SValue& value, float* out, int count)
{
    switch (value.GetType())
    {
        case VT_INT:
        case VT_BOOL:
        case VT_FLOAT:
        case VT_ENUM:
        {
            const float f = value.ToFloat();
            for (int i = 0; i < count; ++i)
                out[i] = f;
            return true;
        }
        case VT_VECTOR2:
        case VT_VECTOR3:
        case VT_VECTOR4:
        case VT_QUATERNION:
            std::memcpy(out, value.AsFloats(), sizeof(float) * static_cast<std::size_t>(count));
            return true;
        case VT_STRING:
            if (const String* text = value.AsString())
                ScanFloatTuple(text->c_str(), out, count);
            return true;
        default:
            return false;
    }
}

std::string FloatsText(const float* values, int count, bool save)
{
    std::string text = "(";
    char buffer[kFloatTextSize];
    for (int i = 0; i < count; ++i)
    {
        if (i > 0)
            text += ',';
        text += save ? FloatToSaveText(values[i], buffer) : FloatToGeneralText(values[i], buffer);
    }
    text += ')';
    return text;
}

} // namespace

// ---------------------------------------------------------------------------------------
// StructValue

StructValue::StructValue() : m_Count(new int32_t(1)), m_Members(new Members()) {}

StructValue::StructValue(const StructValue& other) : m_Count(other.m_Count), m_Members(other.m_Members)
{
    if (m_Count)
        ++*m_Count;
}

StructValue::StructValue(StructValue&& other) noexcept : m_Count(other.m_Count), m_Members(other.m_Members)
{
    other.m_Count = nullptr;
    other.m_Members = nullptr;
}

StructValue& StructValue::operator=(const StructValue& other)
{
    if (m_Members == other.m_Members)
        return *this;
    Release();
    m_Count = other.m_Count;
    m_Members = other.m_Members;
    if (m_Count)
        ++*m_Count;
    return *this;
}

StructValue& StructValue::operator=(StructValue&& other) noexcept
{
    if (this != &other)
    {
        Release();
        m_Count = other.m_Count;
        m_Members = other.m_Members;
        other.m_Count = nullptr;
        other.m_Members = nullptr;
    }
    return *this;
}

StructValue::~StructValue()
{
    Release();
}

void StructValue::Release()
{
    if (m_Count != nullptr && --*m_Count == 0)
    {
        // Detach first: a member may hold a handle on a table that leads back here.
        Members* members = m_Members;
        delete m_Count;
        for (auto& entry : *members)
            delete entry.second;
        delete members;
    }
    m_Count = nullptr;
    m_Members = nullptr;
}

void StructValue::Set(const std::string& name, const SValue& value)
{
    if (m_Members == nullptr)
        *this = StructValue();
    auto found = m_Members->find(name);
    if (found != m_Members->end())
    {
        SValue* old = found->second;
        m_Members->erase(found);
        // The old value may be the very value being stored (a member set to itself).
        if (value.IsVoid())
        {
            delete old;
            return;
        }
        SValue* copy = new SValue(value);
        delete old;
        m_Members->emplace(name, copy);
        return;
    }
    if (value.IsVoid())
        return;
    m_Members->emplace(name, new SValue(value));
}

const SValue* StructValue::Get(const std::string& name) const
{
    if (m_Members == nullptr)
        return nullptr;
    auto found = m_Members->find(name);
    return found == m_Members->end() ? nullptr : found->second;
}

SValue* StructValue::Get(const std::string& name)
{
    if (m_Members == nullptr)
        return nullptr;
    auto found = m_Members->find(name);
    return found == m_Members->end() ? nullptr : found->second;
}

const StructValue::Members& StructValue::GetMembers() const
{
    return m_Members ? *m_Members : EmptyMembers();
}

std::string StructValue::ToString() const
{
    std::string text;
    for (const auto& [name, value] : GetMembers())
    {
        if (value == nullptr)
            continue;
        text += name;
        text += " = { ";
        text += value->ToStdString();
        text += " }; ";
    }
    return text;
}

// ---------------------------------------------------------------------------------------
// SValue

SValue& SValue::operator=(const SValue& other)
{
    if (this == &other)
        return *this;
    switch (other.m_Type)
    {
        case VT_STRING:
        {
            String& target = _GetString();
            if (other.m_Payload.string != nullptr)
                target = *other.m_Payload.string;
            else
                target.Assign("");
            break;
        }
        case VT_STRUCT:
        {
            StructValue& target = _GetStruct();
            if (other.m_Payload.table != nullptr && other.m_Payload.table->HasTable())
                target = *other.m_Payload.table;
            else
                target = StructValue();
            break;
        }
        default:
            if (m_Type == VT_STRING || m_Type == VT_STRUCT)
                _FreePayload();
            m_Payload = other.m_Payload;
            m_Type = other.m_Type;
            break;
    }
    return *this;
}

SValue SValue::FromType(ValueType type)
{
    SValue value;
    value.m_Type = type;
    return value;
}

SValue SValue::FromFloats(ValueType type, const float* values)
{
    return FromBytes(type, values, sizeof(float) * static_cast<std::size_t>(GetVectorComponentCount(type)));
}

SValue SValue::FromVector2(const Vector2& v)
{
    const float values[2] = {v.x, v.y};
    return FromFloats(VT_VECTOR2, values);
}

SValue SValue::FromVector3(const Vector3& v)
{
    const float values[3] = {v.x, v.y, v.z};
    return FromFloats(VT_VECTOR3, values);
}

SValue SValue::FromVector4(const Vector4& v)
{
    const float values[4] = {v.x, v.y, v.z, v.w};
    return FromFloats(VT_VECTOR4, values);
}

SValue SValue::FromQuaternion(const Quaternion& q)
{
    const float values[4] = {q.x, q.y, q.z, q.w};
    return FromFloats(VT_QUATERNION, values);
}

SValue SValue::FromString(const char* text)
{
    SValue value;
    value._GetString().Assign(text);
    return value;
}

SValue SValue::FromString(const String& text)
{
    SValue value;
    value._GetString() = text;
    return value;
}

SValue SValue::FromStruct(const StructValue& table)
{
    SValue value;
    value._GetStruct() = table;
    return value;
}

ValueType SValue::Clear()
{
    const ValueType type = m_Type;
    _FreePayload();
    return type;
}

void SValue::_FreePayload()
{
    if (m_Type == VT_STRING)
        delete m_Payload.string;
    else if (m_Type == VT_STRUCT)
        delete m_Payload.table;
    m_Payload = Payload{.v = {0.0f, 0.0f, 0.0f, 0.0f}};
    m_Type = VT_VOID;
}

template <class P>
P& SValue::OwnedPayload(ValueType type, P* Payload::*slot)
{
    if (m_Type != type)
    {
        _FreePayload();
        m_Type = type;
    }
    P*& owned = m_Payload.*slot;
    if (owned == nullptr)
        owned = new P();
    return *owned;
}

String& SValue::_GetString()
{
    return OwnedPayload(VT_STRING, &Payload::string);
}

StructValue& SValue::_GetStruct()
{
    return OwnedPayload(VT_STRUCT, &Payload::table);
}

int32_t SValue::ToInt() const
{
    switch (m_Type)
    {
        case VT_INT:
        case VT_ENUM:
            return m_Payload.i;
        case VT_BOOL:
            return m_Payload.b ? 1 : 0;
        case VT_FLOAT:
        {
            // Nearest integer, halves to the even neighbour; out of range saturates.
            const float f = m_Payload.f;
            if (std::isnan(f))
                return 0;
            if (f >= 2147483647.0f)
                return INT_MAX;
            if (f <= -2147483648.0f)
                return INT_MIN;
            return static_cast<int32_t>(std::nearbyint(f));
        }
        case VT_STRING:
            return m_Payload.string ? TextToInt(m_Payload.string->c_str()) : 0;
        default:
            return 0;
    }
}

bool SValue::ToBool() const
{
    switch (m_Type)
    {
        case VT_INT:
        case VT_ENUM:
            return m_Payload.i != 0;
        case VT_BOOL:
            return m_Payload.b != 0;
        case VT_FLOAT:
            return m_Payload.f != 0.0f;
        case VT_STRING:
            if (m_Payload.string == nullptr)
                return false;
            if (*m_Payload.string == "true")
                return true;
            if (*m_Payload.string == "false")
                return false;
            return TextToInt(m_Payload.string->c_str()) != 0;
        default:
            return false;
    }
}

float SValue::ToFloat() const
{
    switch (m_Type)
    {
        case VT_INT:
            return static_cast<float>(m_Payload.i);
        case VT_BOOL:
            return m_Payload.b ? 1.0f : 0.0f;
        case VT_FLOAT:
            return m_Payload.f;
        case VT_STRING:
            return m_Payload.string ? static_cast<float>(TextToFloat(m_Payload.string->c_str())) : 0.0f;
        case VT_ENUM:
            return static_cast<float>(m_Payload.u);
        default:
            return 0.0f;
    }
}

int32_t SValue::ToEnum(const char* const* names) const
{
    if (m_Type == VT_STRING && names != nullptr && names[0] != nullptr && m_Payload.string != nullptr)
    {
        for (int32_t i = 0; names[i] != nullptr; ++i)
        {
            if (*m_Payload.string == names[i])
                return i;
        }
    }
    return ToInt();
}

void SValue::ToVector2(Vector2& out) const
{
    float v[2] = {out.x, out.y};
    if (ToFloats(*this, v, 2))
        out = Vector2{v[0], v[1]};
}

void SValue::ToVector3(Vector3& out) const
{
    float v[3] = {out.x, out.y, out.z};
    if (ToFloats(*this, v, 3))
        out = Vector3{v[0], v[1], v[2]};
}

void SValue::ToVector4(Vector4& out) const
{
    float v[4] = {out.x, out.y, out.z, out.w};
    if (ToFloats(*this, v, 4))
        out = Vector4{v[0], v[1], v[2], v[3]};
}

void SValue::ToQuaternion(Quaternion& out) const
{
    float v[4] = {out.x, out.y, out.z, out.w};
    if (ToFloats(*this, v, 4))
        out = Quaternion{v[0], v[1], v[2], v[3]};
}

std::string SValue::ToTextImpl(bool save) const
{
    char buffer[kFloatTextSize];
    switch (m_Type)
    {
        case VT_INT:
        case VT_ENUM:
            return std::to_string(m_Payload.i);
        case VT_BOOL:
            return m_Payload.b ? "true" : "false";
        case VT_FLOAT:
            return save ? FloatToSaveText(m_Payload.f, buffer) : FloatToDisplayText(m_Payload.f, buffer);
        case VT_STRING:
            return m_Payload.string ? m_Payload.string->ToStdString() : std::string();
        case VT_OBJECT:
            return m_Payload.object ? std::string(m_Payload.object->GetObjectName()) : std::string();
        case VT_VECTOR2:
        case VT_VECTOR3:
        case VT_VECTOR4:
        case VT_QUATERNION:
            return FloatsText(m_Payload.v, GetVectorComponentCount(m_Type), save);
        case VT_STRUCT:
            return m_Payload.table ? m_Payload.table->ToString() : std::string();
        default:
            return std::string();
    }
}

String SValue::ToString() const
{
    return String::FromStd(ToTextImpl(false));
}

std::string SValue::ToStdString() const
{
    return ToTextImpl(false);
}

std::string SValue::ToSaveString() const
{
    return ToTextImpl(true);
}

StructValue SValue::GetStruct() const
{
    if (m_Type == VT_STRUCT && m_Payload.table != nullptr && m_Payload.table->HasTable())
        return *m_Payload.table;
    return StructValue();
}

// ---------------------------------------------------------------------------------------
// Lists

bool NumericKeyLess(const std::string& a, const std::string& b)
{
    int32_t numberA = 0;
    int32_t numberB = 0;
    const int scanA = ScanInt(a.c_str(), numberA);
    const int scanB = ScanInt(b.c_str(), numberB);
    // Rank: blank names, then numbers, then other names.
    const int rankA = scanA < 0 ? 0 : (scanA == 1 ? 1 : 2);
    const int rankB = scanB < 0 ? 0 : (scanB == 1 ? 1 : 2);
    if (rankA != rankB)
        return rankA < rankB;
    if (rankA == 1)
        return numberA < numberB;
    return a < b;
}

namespace
{

struct NumericKeyOrder
{
    bool operator()(const std::string& a, const std::string& b) const { return NumericKeyLess(a, b); }
};

template <class Emit>
void CopyInNumericOrder(const StructValue& table, Emit emit)
{
    std::map<std::string, SValue*, NumericKeyOrder> ordered;
    for (const auto& [name, value] : table.GetMembers())
        ordered.insert_or_assign(name, value);
    for (const auto& entry : ordered)
        emit(entry.second);
}

} // namespace

void StructValueToIntList(const StructValue& table, std::vector<int32_t>& out)
{
    if (!table.HasTable())
        return;
    out.clear();
    CopyInNumericOrder(table, [&](SValue* value) { out.push_back(value ? value->ToInt() : 0); });
}

void StructValueToTextList(const StructValue& table, std::vector<String>& out)
{
    if (!table.HasTable())
        return;
    out.clear();
    CopyInNumericOrder(table, [&](SValue* value) { out.push_back(value ? value->ToString() : String()); });
}

void StructValueToValueList(const StructValue& table, std::vector<SValue*>& out)
{
    if (!table.HasTable())
        return;
    out.clear();
    CopyInNumericOrder(table, [&](SValue* value) { out.push_back(value); });
}

std::string Vector3ToString(const Vector3& value)
{
    const float v[3] = {value.x, value.y, value.z};
    return FloatsText(v, 3, false);
}

std::string Vector4ToString(const Vector4& value)
{
    const float v[4] = {value.x, value.y, value.z, value.w};
    return FloatsText(v, 4, false);
}

} // namespace Keystone
