// Where the game finds its lobby directory: the command line's "-lobby HOST:PORT", else the
// environment variable EMBERTIDE_LOBBY, else the setting "LobbyDirectory", else 127.0.0.1:27901.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Keystone::Online::Directory
{

inline constexpr const char* kDirectorySetting = "LobbyDirectory";
inline constexpr const char* kDirectoryEnvironment = "EMBERTIDE_LOBBY";
inline constexpr const char* kDirectoryArgument = "-lobby";
inline constexpr const char* kDefaultDirectory = "127.0.0.1:27901";

struct DirectoryAddress
{
    std::string host; // a name or a dotted IPv4 address
    uint16_t port = 0;
    bool operator==(const DirectoryAddress&) const = default;
};

// "HOST:PORT", or "HOST" alone (port 27901). Host: 1-253 characters of [A-Za-z0-9.-]; port
// 1-65535, or 0 too when `allowPortZero` (a listening address: the system's choice).
std::optional<DirectoryAddress> ParseDirectoryAddress(std::string_view text, bool allowPortZero = false);

// The address to use. `setting` is the "LobbyDirectory" value (empty when unset), `environment`
// the variable's value (null when unset), `args` the command line. A source whose text does not
// parse is skipped, with a line in `warnings`.
DirectoryAddress ResolveDirectoryAddress(std::string_view setting, const char* environment,
                                         const std::vector<std::string>& args,
                                         std::vector<std::string>* warnings = nullptr);

// True for 127.0.0.0/8 and "localhost": a directory there can be started on this machine.
bool IsLoopbackHost(std::string_view host);

} // namespace Keystone::Online::Directory
