/*
 * Turns HOST:PORT text into a checked address and picks the source that supplies it.
 * ResolveDirectoryAddress tries its sources in a fixed order, running each through
 * ParseDirectoryAddress and stopping at the first that parses. It ends with the built-in default,
 * so the caller receives an address whatever the input. No state is kept between calls.
 */
#include "platform/online/directory/DirectorySettings.h"

#include "platform/online/directory/DirectoryProtocol.h"

#include <charconv>

namespace Keystone::Online::Directory
{

std::optional<DirectoryAddress> ParseDirectoryAddress(std::string_view text, bool allowPortZero)
{
    DirectoryAddress out;
    std::string_view host = text;
    out.port = kDefaultPort;
    // The last colon splits, so for "a:1:2" the host part is "a:1", which the character check
    // below then refuses.
    const std::size_t colon = text.rfind(':');
    if (colon != std::string_view::npos)
    {
        host = text.substr(0, colon);
        const std::string_view digits = text.substr(colon + 1);
        unsigned port = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        // from_chars takes no sign or space and stops at the first non-digit, so "80x" leaves
        // `end` short and is refused; "host:" fails for having no digits, and 70000 for exceeding
        // 65535.
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || port > 65535 ||
            (port == 0 && !allowPortZero))
            return std::nullopt;
        out.port = uint16_t(port);
    }
    if (host.empty() || host.size() > 253)
        return std::nullopt;
    for (char c : host)
    {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
        if (!ok)
            return std::nullopt;
    }
    out.host = std::string(host);
    return out;
}

DirectoryAddress ResolveDirectoryAddress(std::string_view setting, const char* environment,
                                         const std::vector<std::string>& args, std::vector<std::string>* warnings)
{
    auto take = [&](std::string_view text, const char* source) -> std::optional<DirectoryAddress> {
        std::optional<DirectoryAddress> address = ParseDirectoryAddress(text);
        if (!address && warnings)
            warnings->push_back(std::string("lobby directory: ignoring ") + source + " \"" + std::string(text) +
                                "\" (expected HOST:PORT)");
        return address;
    };
    // The last "-lobby" of the command line wins, as later arguments do elsewhere.
    for (std::size_t i = args.size(); i-- > 0;)
    {
        if (args[i] != kDirectoryArgument)
            continue;
        if (i + 1 < args.size())
        {
            if (auto address = take(args[i + 1], "the command line's -lobby"))
                return *address;
        }
        else if (warnings)
            warnings->push_back("lobby directory: -lobby needs HOST:PORT after it");
        // Only the last -lobby is considered: if its text is bad, an earlier one is not tried and
        // the environment comes next.
        break;
    }
    if (environment && *environment)
        if (auto address = take(environment, kDirectoryEnvironment))
            return *address;
    if (!setting.empty())
        if (auto address = take(setting, "the setting LobbyDirectory"))
            return *address;
    // Dereferenced unchecked, so kDefaultDirectory must stay in a form the parser accepts.
    return *ParseDirectoryAddress(kDefaultDirectory);
}

bool IsLoopbackHost(std::string_view host)
{
    return host == "localhost" || host.starts_with("127.");
}

} // namespace Keystone::Online::Directory
