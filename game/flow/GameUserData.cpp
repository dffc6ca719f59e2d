// The user record ("userdata.txt": the player's name and stored score) and the conversion of
// outside text (UTF-8, UTF-16) into the 8-bit text the game's fonts draw.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <string>

#include "engine/kernel/Format.h"
#include "engine/kernel/Log.h"
#include "game/flow/Game.h"
#include "platform/files/UserFolder.h"

using namespace Keystone;

namespace
{

// The letters the fonts keep at codes of their own (the Polish and Czech ones); every other
// code point above U+00FF has no code.
char LocalCode(char16_t unit)
{
    static const std::map<char16_t, unsigned char> kCodes = {
        {0x0105, 16},  {0x0106, 17},  {0x0119, 18},  {0x0141, 19},  {0x0144, 20},  {0x015B, 22},
        {0x0179, 23},  {0x017B, 24},  {0x0104, 25},  {0x0107, 26},  {0x0118, 27},  {0x0142, 28},
        {0x0143, 29},  {0x015A, 31},  {0x017A, 14},  {0x017C, 15},  {0x010C, 128}, {0x010E, 129},
        {0x011A, 130}, {0x0147, 131}, {0x0158, 132}, {0x0160, 133}, {0x0164, 134}, {0x016E, 135},
        {0x017D, 137}, {0x010D, 138}, {0x010F, 139}, {0x011B, 140}, {0x0148, 141}, {0x0159, 142},
        {0x0161, 143}, {0x0165, 144}, {0x016F, 145}, {0x017E, 147}};
    if (unit <= 0xFF)
        return static_cast<char>(unit);
    const auto found = kCodes.find(unit);
    return found != kCodes.end() ? static_cast<char>(found->second) : '?';
}

constexpr char16_t kReplacement = u'?';

// Decodes one UTF-8 sequence at text[i]; advances i. Broken or overlong sequences, encoded
// surrogates and code points beyond U+FFFF (which the fonts cannot hold) give '?'; a broken
// sequence consumes only its first byte, so the bytes after it are read afresh.
char16_t DecodeUtf8(std::string_view text, std::size_t& i)
{
    const auto lead = static_cast<unsigned char>(text[i++]);
    if (lead < 0x80)
        return lead;
    int extra = 0;
    uint32_t code = 0;
    uint32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0)
    {
        extra = 1;
        code = lead & 0x1F;
        minimum = 0x80;
    }
    else if ((lead & 0xF0) == 0xE0)
    {
        extra = 2;
        code = lead & 0x0F;
        minimum = 0x800;
    }
    else if ((lead & 0xF8) == 0xF0)
    {
        extra = 3;
        code = lead & 0x07;
        minimum = 0x10000;
    }
    else
        return kReplacement;
    if (text.size() - i < static_cast<std::size_t>(extra))
        return kReplacement;
    for (int k = 0; k < extra; ++k)
    {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80)
            return kReplacement;
        code = (code << 6) | (next & 0x3F);
    }
    i += extra;
    if (code < minimum || code > 0xFFFF || (code >= 0xD800 && code <= 0xDFFF))
        return kReplacement;
    return static_cast<char16_t>(code);
}

} // namespace

std::string Game::Utf8ToLocal(std::string_view utf8)
{
    std::u16string wide;
    for (std::size_t i = 0; i < utf8.size() && wide.size() < kMaxTextUnits;)
        wide += DecodeUtf8(utf8, i);
    return WideToLocal(wide);
}

bool Game::LookupLocalCode(uint32_t unit, char& local)
{
    if (unit > 0xFFFF)
        return false;
    const char code = LocalCode(static_cast<char16_t>(unit));
    // LocalCode answers '?' for what it cannot map; a typed '?' is itself.
    if (code == '?' && unit != u'?')
        return false;
    local = code;
    return true;
}

std::string Game::WideToLocal(std::u16string_view wide)
{
    std::string local;
    const std::size_t count = std::min(wide.size(), kMaxTextUnits);
    for (std::size_t i = 0; i < count; ++i)
    {
        if (wide[i] != 0xFEFF) // a byte-order mark is no character
            local += LocalCode(wide[i]);
    }
    return local;
}

// --- User record -------------------------------------------------------------------------------------

std::string Game::UserDataPath()
{
    const std::filesystem::path folder = Platform::UserDataFolder();
    return folder.empty() ? std::string() : (folder / "userdata.txt").string();
}

void Game::SetUserName(const std::string& name)
{
    // A line break would end the name's line in the file and begin a forged one.
    m_UserName.clear();
    for (const char c : name)
    {
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)
            m_UserName += c;
    }
}

void Game::LoadUserData()
{
    // The login name stands until the online layer gives the player's own.
    if (m_UserName.empty())
    {
        if (const char* login = std::getenv("USER"))
            SetUserName(Utf8ToLocal(std::string_view(login).substr(0, 62)));
    }
    const std::string path = UserDataPath();
    // A user folder without the file is a player's first start, not a fault: nothing to read.
    std::error_code missing;
    if (path.empty() || !std::filesystem::exists(path, missing))
        return;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
    {
        KS_LOG(ERROR, Game::LoadUserData, 8, "%s", "Cannot read userdata");
        return;
    }
    char text[4096] = {};
    const std::size_t length = std::fread(text, 1, sizeof(text) - 1, file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
    {
        KS_LOG(ERROR, Game::LoadUserData, 8, "%s", "Cannot read userdata");
        return;
    }
    const std::string content(text, length);
    std::size_t at = 0;
    while (at < content.size())
    {
        std::size_t end = content.find('\n', at);
        if (end == std::string::npos)
            end = content.size();
        const std::string line = content.substr(at, end - at);
        if (line.rfind("Score=", 0) == 0)
        {
            const std::string number = line.substr(6, 127);
            errno = 0;
            const long long value = std::strtoll(number.c_str(), nullptr, 10);
            if (errno == 0 && value >= std::numeric_limits<int32_t>::min() &&
                value <= std::numeric_limits<int32_t>::max())
                m_UserScore = static_cast<int32_t>(value);
            else
                KS_LOG(WARNING, Game::LoadUserData, 9, "userdata: score \"%s\" out of range", number.c_str());
            return;
        }
        at = end + 1;
    }
}

bool Game::SaveUserData()
{
    std::string error;
    const std::filesystem::path folder = Platform::UserDataFolder(&error);
    const std::string text = std::string("Name=") + m_UserName + "\nScore=" + std::to_string(m_UserScore);
    if (folder.empty() || !Platform::WriteFileAtomic(folder / "userdata.txt", text, &error))
    {
        KS_LOG(ERROR, Game::SaveUserData, 10, "Cannot write userdata: %s", error.c_str());
        return false;
    }
    return true;
}
