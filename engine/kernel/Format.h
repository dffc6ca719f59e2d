// Keystone::Format and Keystone::NormalizePath: text services that never allocate.
//
// Format formats printf-style into the next of eight 4096-byte buffers of the calling
// thread. A result stays valid for seven further Format calls on the same thread (the
// eighth reuses its buffer), so results can be nested a few deep and must not be kept.
// Text longer than 4095 bytes is cut (always terminated).
//
// NormalizePath gives the one standard form of a relative path (slashes, no "//", "/../"
// resolved, "./" removed) in a per-thread buffer that stays valid until the next call on
// the same thread. Letter case is left alone.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace Keystone
{

constexpr std::size_t kFormatBufferCount = 8;
constexpr std::size_t kFormatBufferSize = 4096;
constexpr std::size_t kPathBufferSize = 1024;

const char* Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* FormatV(const char* format, va_list args);

// Null gives a constant empty text.
const char* NormalizePath(const char* path);

} // namespace Keystone
