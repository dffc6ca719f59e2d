#pragma once

#include <cstdint>
#include <string>

namespace Keystone
{

// Flags of File::Open. Bit 1 keeps the system stream open instead of reading the content;
// the engine-path bit marks a path the engine itself chose (its configuration, crash reports),
// which may be absolute or reach above the base folder and keeps its letter case. Names that
// come from data never carry it.
constexpr std::uint32_t kFileStream = 2;
constexpr std::uint32_t kFileEnginePath = 0x100;

namespace FilePath
{

// Whether the path names a place independent of the working folder ("/x", "c:\x", "c:/x").
bool IsAbsolute(const std::string& path);

// Turns a data name into its relative form below the base folder: letters A to Z lower-cased,
// backslashes turned into slashes, the name cut at a line break, empty and "." segments dropped
// and ".." resolved. False when the name is absolute or climbs above the base folder; the
// caller reports it. A name that resolves to the base folder itself gives the empty string.
// `keepCase` leaves the letters alone (names of files the engine writes).
bool MakeDataName(const char* name, std::string& relative, bool keepCase = false);

// MakeDataName for a name about to be opened or written: a refusal is reported as an error
// line naming the data name.
bool AcceptDataName(const char* name, std::string& relative, bool keepCase = false);

// The path of an engine-chosen file: backslashes to slashes, cut at a line break, joined to
// `base` when relative. Letter case is kept.
std::string MakeEnginePath(const char* path, const std::string& base);

// Finds `relative` below `base`. The exact path wins; when it does not exist, each missing
// segment is matched without regard to letter case within its folder (the first match in byte
// order), so data authored with capitals still loads. Returns the joined path either way.
std::string ResolveLoose(const std::string& base, const std::string& relative);

// Whether `path` names a regular file that can be opened for reading.
bool IsReadableFile(const std::string& path);

} // namespace FilePath
} // namespace Keystone
