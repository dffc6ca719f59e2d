// Keystone::ValueType: the type code of an attribute, a script-function argument or result
// and a script value. The codes and names are fixed: definition files, dumps and the script
// bridge use them.
#pragma once

#include <cstdint>

namespace Keystone
{

enum ValueType : int32_t
{
    VT_VOID = 0, // nothing; also the type of a missing attribute
    VT_INT = 1,
    VT_BOOL = 2,
    VT_FLOAT = 3,
    VT_STRING = 4, // Keystone::String
    VT_ENUM = 5,   // 32-bit index into names the class owns
    VT_OBJECT = 6, // pointer to a Keystone::Scriptable, may be null
    VT_VECTOR2 = 7,
    VT_VECTOR3 = 8,
    VT_VECTOR4 = 9,
    VT_QUATERNION = 10,
    VT_COLOR = 11,  // no storage through the attribute paths
    VT_STRUCT = 12, // shared Keystone::Scriptable::StructValue
    VT_NONE = 13,   // group heading / no result / a word that names no type
};

constexpr int32_t kValueTypeNameCount = 13;

// "void", "int", ... "struct" for the codes 0 to 12; "" for any other code.
const char* GetValueTypeName(int32_t type);

// Floats in a value of the type: 2, 3 or 4 for the vector types and quaternion, else 0.
constexpr int32_t GetVectorComponentCount(int32_t type)
{
    switch (type)
    {
        case VT_VECTOR2:
            return 2;
        case VT_VECTOR3:
            return 3;
        case VT_VECTOR4:
        case VT_QUATERNION:
            return 4;
        default:
            return 0;
    }
}

} // namespace Keystone
