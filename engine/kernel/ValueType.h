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

constexpr int32_t ValueTypeNameCount = 13;

// "void", "int", ... "struct" for the codes 0 to 12; "" for any other code.
const char* GetValueTypeName(int32_t type);

} // namespace Keystone
