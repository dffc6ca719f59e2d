// Keystone::FastCast: dynamic_cast for the paths that run for every object every frame.
//
// The standard cast walks the class tree of the object and compares type names as strings at
// every step, which costs tens of nanoseconds on this engine's deep trees; the frame asks it
// thousands of times. Its answer depends on nothing but the object's most-derived class and
// which of its subobjects the pointer names, and both are told by the subobject's vtable
// pointer (the vtable holds the offset to the whole object and the class): so the answer, as a
// byte offset from the pointer or "not a To", is kept per thread under that vtable and the pair
// of static types, and the walk runs once per class and pointer type on each thread.
//
// The same answer as dynamic_cast at any time, during construction and destruction too (each
// has its own vtable), for any polymorphic From; a From that already is a To converts as the
// language does, with no lookup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <typeinfo>

namespace Keystone
{

namespace Detail
{

struct CastMemoEntry
{
    const void* vtable = nullptr;
    const std::type_info* from = nullptr;
    const std::type_info* to = nullptr;
    std::ptrdiff_t offset = 0; // from the pointer to the To; kNotTo when the object is none
};

inline constexpr std::ptrdiff_t kNotTo = PTRDIFF_MIN;
inline constexpr std::size_t kCastMemoSlots = 1024; // a power of two

// Per thread: no lock, and a loader thread's classes never push the frame's out.
CastMemoEntry& CastMemoSlot(const void* vtable, const std::type_info* to);

} // namespace Detail

template <class To, class From>
To* FastCast(From* from)
{
    static_assert(std::is_polymorphic_v<From>, "FastCast reads the vtable of a polymorphic class");
    static_assert(std::is_class_v<To>, "FastCast casts to a class");
    if constexpr (std::is_base_of_v<std::remove_cv_t<To>, std::remove_cv_t<From>>)
    {
        return from;
    }
    else
    {
        if (from == nullptr)
            return nullptr;
        const void* vtable = nullptr;
        std::memcpy(&vtable, static_cast<const void*>(from), sizeof vtable);
        const std::type_info* fromType = &typeid(From);
        const std::type_info* toType = &typeid(To);
        Detail::CastMemoEntry& entry = Detail::CastMemoSlot(vtable, toType);
        if (entry.vtable != vtable || entry.to != toType || entry.from != fromType)
        {
            To* cast = dynamic_cast<To*>(from);
            entry.vtable = vtable;
            entry.from = fromType;
            entry.to = toType;
            entry.offset = cast == nullptr ? Detail::kNotTo
                                           : reinterpret_cast<const char*>(cast) - reinterpret_cast<const char*>(from);
            return cast;
        }
        if (entry.offset == Detail::kNotTo)
            return nullptr;
        using Byte = std::conditional_t<std::is_const_v<From>, const char, char>;
        return reinterpret_cast<To*>(reinterpret_cast<Byte*>(from) + entry.offset);
    }
}

} // namespace Keystone
