/*
 * Holds the player's settings, key bindings and linked script names, and moves them between
 * memory, the running engine and the user's files. Loading picks the source files, rebuilds the
 * bindings from the defaults plus the text, then runs the parsed document through the links and
 * the reflected attributes; saving writes those links and attributes back in the same layout. The
 * setters correct or refuse bad values, store the rest, and pass them on to the renderer, shader
 * manager, application or script manager when these exist. Bindings are read from their file but
 * not written back.
 */
#include "game/flow/Config.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "engine/kernel/Application.h"
#include "engine/kernel/CommandLine.h"
#include "engine/kernel/Log.h"
#include "engine/render/Renderer.h"
#include "engine/render/ShaderManager.h"
#include "engine/resources/FileSystem.h"
#include "engine/resources/XML.h"
#include "engine/script/ScriptManager.h"
#include "game/flow/Game.h"
#include "platform/files/UserFolder.h"
#include "platform/window/KeyCodes.h"

using namespace Keystone;

// In the game's 8-bit text, as scripts and "config.xml" name them: the key-code table turns
// U+010C into 128; U+00FD and U+00F1 keep their codes.
const char* const Config::kLanguageNames[LANGUAGE_COUNT + 1] = {"English",    "Polski",  "\200esk\375",
                                                                "Espa\361ol", "Nihongo", nullptr};

// clang-format off
const char* const Config::kKeyActionNames[KEY_ACTION_COUNT] = {
    "LEFT1", "LEFT2", "RIGHT1", "RIGHT2", "UP1", "UP2", "DOWN1", "DOWN2",
    "ROLL1", "ROLL2", "RELOAD1", "RELOAD2", "CHANGE_WEAPON1", "CHANGE_WEAPON2",
    "SHOOT1", "SHOOT2", "SHOOT_SECONDARY1", "SHOOT_SECONDARY2", "ULTRA1", "ULTRA2", "MELEE1", "MELEE2",
    "SAY_11", "SAY_12", "SAY_21", "SAY_22", "SAY_31", "SAY_32", "SAY_41", "SAY_42"};
// clang-format on

int32_t Config::DefaultKey(int32_t action, bool frenchLayout)
{
    // Virtual-key codes: letters and digits are their upper-case characters.
    static constexpr int32_t kShift = 0x10;
    static constexpr int32_t kSpace = 0x20;
    static constexpr int32_t kLeft = 0x25;
    static constexpr int32_t kUp = 0x26;
    static constexpr int32_t kRight = 0x27;
    static constexpr int32_t kDown = 0x28;
    switch (action)
    {
        // The codes follow the letter and not the place on the keyboard. On a French layout Q and
        // Z sit where A and W sit on an English one, so the swap keeps the movement keys under the
        // same fingers.
        case LEFT1:
            return frenchLayout ? 'Q' : 'A';
        case LEFT2:
            return kLeft;
        case RIGHT1:
            return 'D';
        case RIGHT2:
            return kRight;
        case UP1:
            return frenchLayout ? 'Z' : 'W';
        case UP2:
            return kUp;
        case DOWN1:
            return 'S';
        case DOWN2:
            return kDown;
        // Where both bindings of an action share a case they start on the same key, so the second
        // is a spare until it is bound to something else.
        case ROLL1:
        case ROLL2:
            return kSpace;
        case RELOAD1:
        case RELOAD2:
            return 'R';
        case CHANGE_WEAPON1:
        case CHANGE_WEAPON2:
            return frenchLayout ? 'A' : 'Q';
        case SHOOT1:
        case SHOOT2:
            return MouseButtonSlot(0);
        case SHOOT_SECONDARY1:
            return 'F';
        case SHOOT_SECONDARY2:
            return MouseButtonSlot(1);
        case ULTRA1:
        case ULTRA2:
            return kShift;
        case MELEE1:
        case MELEE2:
            return MouseButtonSlot(2);
        case SAY_11:
        case SAY_12:
            return '1';
        case SAY_21:
        case SAY_22:
            return '2';
        case SAY_31:
        case SAY_32:
            return '3';
        case SAY_41:
        case SAY_42:
            return '4';
        default:
            return kNoKey;
    }
}

// The server address is the one string setting without an initializer in the class, so it gets its
// default here.
Config::Config() : m_ServerAddress(kDefaultServerAddress)
{
    ResetKeyBindings(false);
}

void Config::Declare(const char* key)
{
    PluginNode::Declare(key);
    Declarator d(this, key);
    d.Attr("UsePrecache", &Config::m_UsePrecache, false);
    d.Attr("EnableGrass", &Config::m_EnableGrass, true);
    d.Attr("EnableShadowmaps", &Config::m_EnableShadowmaps, true);
    d.Attr("EnableShadowSplits", &Config::m_EnableShadowSplits, true);
    d.Attr("AspectRatio", &Config::m_AspectRatio, 0);
    // The attributes that name a callback have a setter that checks the value or passes it on to
    // the engine; the others are plain stores.
    d.Attr("GfxQuality", &Config::m_GfxQuality, 5, &Config::SetGfxQualityCB);
    d.Attr("Width", &Config::m_Width, 1920, &Config::SetWidthCB);
    d.Attr("Height", &Config::m_Height, 1080, &Config::SetHeightCB);
    d.Attr("AntiAliasing", &Config::m_AntiAliasing, 0, &Config::SetAntiAliasingCB);
    d.Attr("FullScreen", &Config::m_FullScreen, true, &Config::SetFullScreenCB);
    d.Attr(VT_ENUM, "Language", &Config::m_Language, -1, &Config::SetLanguageCB);
    d.Attr("ServerAddress", &Config::m_ServerAddress, String(kDefaultServerAddress));
    d.Attr("GameState", &Config::m_GameState, 1);
    // Online play's settings.
    d.Attr("NetworkAddress", &Config::m_NetworkAddress, String(kDefaultNetworkAddress));
    d.Attr("LobbyDirectory", &Config::m_LobbyDirectory, String(kDefaultLobbyDirectory));
    d.Func<[](Config& c, const SValue& name)
           {
               // An argument that is not a string is ignored.
               if (const String* text = name.AsString())
                   c.Link(text->c_str());
           }>("Link", "(STRING)", "VOID");
    d.Func<[](Config& c, const SValue& name)
           {
               if (const String* text = name.AsString())
                   c.Unlink(text->c_str());
           }>("Unlink", "(STRING)", "VOID");
    d.Func<[](Config& c) { c.SaveConfigFile(); }>("Save", "()", "VOID");
    d.Func<[](Config& c) { c.LoadConfigFile(); }>("Load", "()", "VOID");
}

void Config::ResetKeyBindings(bool frenchLayout)
{
    // Overwrites the whole table, so no earlier binding survives a reset.
    for (int32_t action = 0; action < KEY_ACTION_COUNT; ++action)
        m_KeyBindings[action] = DefaultKey(action, frenchLayout);
}

int32_t Config::GetKeyBinding(int32_t action) const
{
    return action >= 0 && action < KEY_ACTION_COUNT ? m_KeyBindings[action] : kNoKey;
}

void Config::SetKeyBinding(int32_t action, int32_t key)
{
    if (action >= 0 && action < KEY_ACTION_COUNT)
        m_KeyBindings[action] = key;
}

// --- Setters ---------------------------------------------------------------------------------------

void Config::SetGfxQuality(int32_t quality)
{
    // The class default of 5 lies outside this range on purpose of the declaration above; passed
    // in here it becomes 4. The shadow switches are derived from the clamped value, so they
    // overwrite whatever was set for them before.
    m_GfxQuality = std::clamp(quality, 0, 4);
    m_EnableShadowmaps = m_GfxQuality > 1;
    m_EnableShadowSplits = m_GfxQuality == 4;
    if (Renderer* renderer = Renderer::Get())
        renderer->Set("MaxShaderModel", SValue::FromInt(m_GfxQuality > 0 ? 3 : 2));
    if (ShaderManager* shaders = ShaderManager::Get())
    {
        // Written without the shader manager's setter: its cache follows on the next compile.
        if (const Attribute* attribute = FindAttribute(shaders, "Quality"))
            attribute->SetValue(SValue::FromInt(std::clamp(m_GfxQuality * 3 / 4 - 1, 0, 2)), shaders, 0);
    }
}

namespace
{

// A screen side from a file or a script: a nonsense size would make the window or the back
// buffer unusable, so such a value is refused.
bool AcceptScreenSide(const char* what, int32_t value)
{
    // Both limits are themselves allowed.
    if (value >= Config::kMinScreenSide && value <= Config::kMaxScreenSide)
        return true;
    KS_LOG(WARNING, Config::SetScreenSide, 1, "%s %d refused (allowed %d to %d)", what, value,
           Config::kMinScreenSide, Config::kMaxScreenSide);
    return false;
}

void CheckFullScreenResolution()
{
    Application* application = Application::GetInstance();
    // In a window the new size is only stored here; the renderer is asked to check it only in full
    // screen.
    if (application != nullptr && application->IsFullscreen())
    {
        if (Renderer* renderer = Renderer::Get())
            renderer->CheckResolution();
    }
}

} // namespace

void Config::SetWidth(int32_t width)
{
    if (!AcceptScreenSide("Width", width))
        return;
    m_Width = width;
    CheckFullScreenResolution();
}

void Config::SetHeight(int32_t height)
{
    if (!AcceptScreenSide("Height", height))
        return;
    m_Height = height;
    CheckFullScreenResolution();
}

void Config::SetAntiAliasing(int32_t level)
{
    m_AntiAliasing = std::clamp(level, 0, 2);
    Application* application = Application::GetInstance();
    // Levels 0, 1 and 2 become 0, 2 and 4 for the application, which is left alone when it already
    // has that value.
    if (application != nullptr && application->GetAntiAliasing() != m_AntiAliasing * 2)
        application->Set("AntiAliasing", SValue::FromInt(m_AntiAliasing * 2));
}

void Config::SetFullScreen(bool on)
{
    m_FullScreen = on;
    if (Application* application = Application::GetInstance())
        application->Set("Fullscreen", SValue::FromBool(on));
}

void Config::SetLanguage(int32_t language)
{
    const int32_t previous = m_Language;
    // The fallback comes before the comparison, so an unknown language counts as English: 7 after
    // English changes nothing and runs no script. The first choice after LANGUAGE_NONE is always a
    // change.
    m_Language = language >= 0 && language < LANGUAGE_COUNT ? language : LANGUAGE_ENGLISH;
    if (m_Language == previous)
        return;
    ScriptManager* scripts = ScriptManager::Get();
    if (scripts == nullptr)
        return;
    const char* code = Game::GetLanguageCode(m_Language);
    // Each name is joined with the language code, so "menu" runs loc/menu_, the code and .script.
    for (const char* file : {"texts", "objectives", "menu", "map_list"})
        scripts->Run(Format("dofile('loc/%s_%s.script')", file, code), nullptr, false, 0.0f);
}

void Config::SetGfxQualityCB(const SValue& value, uint32_t)
{
    SetGfxQuality(value.ToInt());
}

void Config::SetWidthCB(const SValue& value, uint32_t)
{
    SetWidth(value.ToInt());
}

void Config::SetHeightCB(const SValue& value, uint32_t)
{
    SetHeight(value.ToInt());
}

void Config::SetAntiAliasingCB(const SValue& value, uint32_t)
{
    SetAntiAliasing(value.ToInt());
}

void Config::SetFullScreenCB(const SValue& value, uint32_t)
{
    SetFullScreen(value.ToBool());
}

void Config::SetLanguageCB(const SValue& value, uint32_t)
{
    SetLanguage(value.ToEnum(kLanguageNames));
}

// --- Linked names ----------------------------------------------------------------------------------

void Config::Link(const std::string& name)
{
    // A line break or other control character would break the saved file's line and every
    // reader of it; such bytes never belong in a script name.
    std::string clean;
    for (const char c : name)
    {
        // The cast matters where char is signed: without it, bytes from 0x80 up would be negative,
        // compare below 0x20 and be dropped along with the control characters.
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)
            clean += c;
    }
    // The cleaned name is what gets compared, so a name that differs from a held one only by
    // control characters is a duplicate. A name with nothing left is not linked.
    if (clean.empty() || std::find(m_Links.begin(), m_Links.end(), clean) != m_Links.end())
        return;
    m_Links.push_back(std::move(clean));
}

void Config::Unlink(const std::string& name)
{
    const auto it = std::find(m_Links.begin(), m_Links.end(), name);
    // Erasing keeps the order of the remaining names, which is also the order they are saved in.
    if (it != m_Links.end())
        m_Links.erase(it);
}

bool Config::IsAssignableName(const std::string& name)
{
    const auto isIdentStart = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; };
    const auto isIdent = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    std::size_t i = 0;
    const std::size_t n = name.size();
    // Each turn takes one part between dots: an identifier, then its indices. "a.b[12]" takes "a"
    // and the dot, then "b" and "[12]", and ends with true. "a." fails because the next turn finds
    // no identifier, and the empty name fails in the same way on the first turn.
    while (true)
    {
        if (i >= n || !isIdentStart(name[i]))
            return false;
        while (i < n && isIdent(name[i]))
            ++i;
        while (i < n && name[i] == '[')
        {
            const std::size_t digits = ++i;
            while (i < n && std::isdigit(static_cast<unsigned char>(name[i])))
                ++i;
            // At least one digit is needed and at most nine are allowed, which keeps an index
            // below 2^31. "a[]" and an unclosed "a[1" both fail here.
            if (i == digits || i - digits > 9 || i >= n || name[i] != ']')
                return false;
            ++i;
        }
        if (i == n)
            return true;
        if (name[i] != '.')
            return false;
        ++i;
    }
}

namespace
{

// The value as a script string literal that reads back byte for byte: quotes, backslashes and
// every byte outside printable ASCII are escaped, so no value ends the literal.
std::string QuotedScriptString(const std::string& value)
{
    std::string quoted = "\"";
    for (const char c : value)
    {
        const auto byte = static_cast<unsigned char>(c);
        // A quote would end the literal and a backslash would start an escape, so each gets a
        // backslash in front.
        if (c == '"' || c == '\\')
        {
            quoted += '\\';
            quoted += c;
        }
        else if (byte < 0x20 || byte >= 0x7F)
            quoted += Format("\\%03u", byte);
        else
            quoted += c;
    }
    return quoted + "\"";
}

} // namespace

// --- Files -----------------------------------------------------------------------------------------

std::string Config::UserFilePath(const char* fileName)
{
    const std::filesystem::path folder = Platform::UserDataFolder();
    // An empty result stands for a missing folder, and ReadUserFile turns an empty path into a
    // plain failure.
    return folder.empty() ? std::string() : (folder / fileName).string();
}

bool Config::ReadUserFile(const std::string& path, std::string& bytes, std::size_t limit)
{
    bytes.clear();
    if (path.empty())
        return false;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    char block[4096];
    std::size_t got = 0;
    // Each read asks for no more than the room left: with a limit of 8190 a long file gives 4096
    // bytes and then 4094. A longer file is cut at the limit and still counts as read.
    while (bytes.size() < limit && (got = std::fread(block, 1, std::min(sizeof(block), limit - bytes.size()), file)) > 0)
        bytes.append(block, got);
    // fread gives 0 both at the end of the file and on an error, so the error flag must be asked
    // before the file is closed. An empty file succeeds with no bytes.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    return !failed;
}

bool Config::ReadBaseFile(const char* name, std::string& bytes, std::size_t limit)
{
    // Beside the base folder, which is no data folder: the path as the engine writes its own.
    return ReadUserFile(FileSystem::EnginePath(name), bytes, limit);
}

void Config::ApplyKeybindsText(const char* text, std::size_t length, bool frenchLayout)
{
    // Starting from the defaults means that an action which is missing or badly written in the
    // text still ends up with a key.
    ResetKeyBindings(frenchLayout);
    if (text == nullptr)
        return;
    // Held as a terminated string so that name searches stop at the end; a zero byte inside
    // ends the text the way it always has.
    const std::string window(text, std::min(length, kKeybindsReadBytes));
    const char* start = window.c_str();
    static constexpr struct
    {
        const char* name;
        int32_t key;
    } kKeyNames[] = {
        {"LEFT", 0x25},     {"RIGHT", 0x27},       {"UP", 0x26},          {"DOWN", 0x28},
        {"SPACE", 0x20},    {"ENTER", 0x0D},       {"SHIFT", 0x10},       {"CONTROL", 0x11},
        {"ALT", 0x12},      {"TAB", 0x09},         {"HOME", 0x24},        {"END", 0x23},
        {"PGDN", 0x22},     {"PGUP", 0x21},        {"INS", 0x2D},         {"DEL", 0x2E},
        {"CAPSLOCK", 0x14}, {"NUMPAD0", 0x60},     {"NUMPAD1", 0x61},     {"NUMPAD2", 0x62},
        {"NUMPAD3", 0x63},  {"NUMPAD4", 0x64},     {"NUMPAD5", 0x65},     {"NUMPAD6", 0x66},
        {"NUMPAD7", 0x67},  {"NUMPAD8", 0x68},     {"NUMPAD9", 0x69},     {"NUMPADMULTIPLY", 0x6A},
        {"NUMPADADD", 0x6B}, {"NUMPADSEPARATOR", 0x6C}, {"NUMPADSUBTRACT", 0x6D}, {"NUMPADDECIMAL", 0x6E},
        {"NUMPADDIVIDE", 0x6F}, {"MOUSELEFT", kMouseButton + 0}, {"MOUSEMIDDLE", kMouseButton + 1},
        {"MOUSERIGHT", kMouseButton + 2},
    };
    // Line breaks count as space here, both around the equals sign and as the end of a value.
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    for (int32_t action = 0; action < KEY_ACTION_COUNT; ++action)
    {
        // Each action searches from the start of the text, so the order of the lines does not
        // matter. Only the first place where the name occurs is looked at; if no equals sign
        // follows it there, the default stays.
        const char* at = std::strstr(start, kKeyActionNames[action]);
        if (at == nullptr)
            continue;
        const char* p = at + std::strlen(kKeyActionNames[action]);
        // For "LEFT1 = a" this skips to the equals sign, the second loop skips to "a", and the
        // token "a" ends up as key code 65, the code of "A". The terminating zero is no space, so
        // these loops stop at the end of the text.
        while (isSpace(*p))
            ++p;
        if (*p != '=')
            continue;
        ++p;
        while (isSpace(*p))
            ++p;
        std::string token;
        // A token cut at the length limit is longer than any key name, so it matches nothing and
        // the default stays.
        while (*p != '\0' && !isSpace(*p) && token.size() < kMaxKeyToken)
            token += *p++;
        if (token.empty())
            continue;
        int32_t key = kNoKey;
        for (const auto& entry : kKeyNames)
        {
            // Key names must match exactly, in upper case: "left" names no key.
            if (token == entry.name)
                key = entry.key;
        }
        // A single letter (either case) or digit is that key's own code; anything else that
        // names no key keeps the default rather than binding some unrelated key by its first byte.
        if (key == kNoKey && token.size() == 1 && std::isalnum(static_cast<unsigned char>(token[0])))
            key = std::toupper(static_cast<unsigned char>(token[0]));
        // Reached with no key only when neither the table nor the single-character rule matched.
        if (key == kNoKey)
        {
            KS_LOG(WARNING, Config::LoadConfigFile, 2, "keybinds.txt: %s = %s names no key; the default stays",
                   kKeyActionNames[action], token.c_str());
            continue;
        }
        // Nothing checks whether another action already uses the key, so several actions may share
        // one.
        m_KeyBindings[action] = key;
    }
}

void Config::ApplyConfigDocument(ITiXMLDoc& document)
{
    // Without a script manager the names are still linked, but no value is assigned.
    ScriptManager* scripts = ScriptManager::Get();
    if (IXMLElement* links = document.FirstChildElement("Links"))
    {
        for (IXMLElement* link = links->FirstChildElement("Link"); link != nullptr; link = link->NextSiblingElement())
        {
            const std::string name = link->GetAttributeString("Name", "");
            const std::string value = link->GetAttributeString("Val", "");
            // A call stays linked (the options pages own it) but the file never makes it run:
            // the file is the user's to edit, and so anyone's to plant code in.
            if (name.find("()") != std::string::npos)
            {
                // Linking it keeps the name in the list, so the next save writes it out again.
                Link(name);
                continue;
            }
            // The name goes into the script text unquoted, so it must pass this test before the
            // assignment below is put together.
            if (!IsAssignableName(name))
            {
                KS_LOG(WARNING, Config::LoadConfigFile, 3, "config.xml: link \"%s\" is no plain name; ignored",
                       name.c_str());
                continue;
            }
            // Linked before the value is looked at, so a name with an empty value is still
            // remembered and gets its current value at the next save.
            Link(name);
            if (value.empty() || scripts == nullptr)
                continue;
            // The name "a.b" with the value 0.5 runs a.b="0.5", so the script receives a string
            // even when the value looks like a number.
            scripts->Run((name + "=" + QuotedScriptString(value) + "\n").c_str(), nullptr, false, 0.0f);
        }
    }
    if (IXMLElement* attributes = document.FirstChildElement("Attributes"))
    {
        for (IXMLElement* element = attributes->FirstChildElement("Attribute"); element != nullptr;
             element = element->NextSiblingElement())
        {
            const std::string name = element->GetAttributeString("Name", "");
            const std::string value = element->GetAttributeString("Val", "");
            // The plugin's identity and its script table are not settings.
            const Attribute* attribute = FindAttribute(this, name.c_str());
            // The three names are passed over without a warning, as only an unknown name is worth
            // reporting.
            if (attribute == nullptr || name == "TypeName" || name == "Name" || name == "Locals")
            {
                if (attribute == nullptr)
                    KS_LOG(WARNING, Config::LoadConfigFile, 4, "config.xml: no setting \"%s\"; ignored", name.c_str());
                continue;
            }
            // An empty value means "leave as it is", so the file cannot clear a text setting.
            if (value.empty())
                continue;
            // The value goes in as text, whatever the type of the setting.
            attribute->Write(SValue::FromString(value), this, 0);
        }
    }
}

namespace
{

// Text as an XML attribute value: markup characters and control bytes as references, so that
// any name or value reads back as it was.
std::string XMLAttributeText(const std::string& text)
{
    std::string out;
    for (const char c : text)
    {
        // Each character is replaced once as it is copied, so the ampersand of a reference added
        // here is not escaped again: "<" becomes "&lt;" and stays so.
        switch (c)
        {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                // An XML reader turns a bare tab or line break in an attribute value into a space,
                // so these go out as references: a line feed becomes &#x0A;. The cast keeps bytes
                // from 0x80 up out of this branch where char is signed.
                if (static_cast<unsigned char>(c) < 0x20)
                    out += Format("&#x%02X;", static_cast<unsigned>(static_cast<unsigned char>(c)));
                else
                    out += c;
        }
    }
    return out;
}

std::string NameValueElement(const char* element, const std::string& name, const std::string& value)
{
    // The same shape serves links and settings, with the "Name" and "Val" attributes that
    // ApplyConfigDocument reads.
    return std::string("    <") + element + " Name=\"" + XMLAttributeText(name) + "\" Val=\"" +
           XMLAttributeText(value) + "\" />\n";
}

} // namespace

std::string Config::MakeConfigText()
{
    ScriptManager* scripts = ScriptManager::Get();
    std::string text = "<Links>\n";
    for (const std::string& name : m_Links)
    {
        std::string value;
        // Evaluating a name with "()" would make the call, so it is saved with an empty value. The
        // other names are evaluated now, so the file gets their values at the time of saving.
        if (name.find("()") == std::string::npos && scripts != nullptr)
            value = scripts->Eval(name.c_str(), nullptr).ToStdString();
        text += NameValueElement("Link", name, value);
    }
    text += "</Links>\n<Attributes>\n";
    // The two lists stand side by side at the top level, where ApplyConfigDocument looks for them
    // as children of the document.
    for (const Attribute* attribute : GetAttributeTable(ObjectClassIndex()))
    {
        // A heading only groups the attributes and has no value to save.
        if (attribute->IsGroupHeading())
            continue;
        text += NameValueElement("Attribute", attribute->name,
                                 GetAttribute(this, attribute->name.c_str(), 0).ToStdString());
    }
    return text + "</Attributes>\n";
}

bool Config::SaveConfigFile()
{
    std::string error;
    const std::filesystem::path folder = Platform::UserDataFolder(&error);
    // Checked before the text is made, so no linked name is evaluated when there is nowhere to
    // write.
    if (folder.empty())
    {
        KS_LOG(ERROR, Config::SaveConfigFile, 5, "no user data folder: %s", error.c_str());
        return false;
    }
    const std::string text = MakeConfigText();
    if (!Platform::WriteFileAtomic(folder / "config.xml", text, &error))
    {
        KS_LOG(ERROR, Config::SaveConfigFile, 6, "config.xml not saved: %s", error.c_str());
        return false;
    }
    return true;
}

void Config::LoadConfigFile()
{
    const std::string configPath = UserFilePath("config.xml");
    std::string configText;
    std::string keysText;
    bool haveConfig = false;
    bool haveKeys = false;
    bool fromUserFolder = false;
    // The user's own copies first; a player who has none gets those shipped beside the game.
    std::error_code ignored;
    // The user's config.xml decides for both files: keybinds.txt is read from the user folder only
    // when config.xml exists there. After that each file falls back to the shipped copy on its own
    // if it could not be read.
    if (!configPath.empty() && std::filesystem::exists(configPath, ignored))
    {
        haveConfig = ReadUserFile(configPath, configText, kMaxConfigBytes);
        // Remembers whose file was read, so that only the user's own copy is ever renamed below.
        fromUserFolder = haveConfig;
        haveKeys = ReadUserFile(UserFilePath("keybinds.txt"), keysText, kKeybindsReadBytes);
    }
    if (!haveConfig)
        haveConfig = ReadBaseFile("../config.xml", configText, kMaxConfigBytes);
    if (!haveKeys)
        haveKeys = ReadBaseFile("../keybinds.txt", keysText, kKeybindsReadBytes);

    // Runs even when neither file was found: the null text then leaves the default keys for the
    // keyboard layout.
    ApplyKeybindsText(haveKeys ? keysText.data() : nullptr, keysText.size(), Platform::IsAzertyLayout());

    if (haveConfig)
    {
        ITiXMLDoc document(configPath);
        if (!document.Parse(configText.data(), configText.size()))
        {
            KS_LOG(ERROR, Config::LoadConfigFile, 7, "config.xml cannot be read; the settings stay at their defaults");
            // Kept aside, so the next save does not silently seal the loss of the user's file.
            if (fromUserFolder)
            {
                std::error_code renameError;
                // With an error code the rename reports a failure instead of throwing, so loading
                // goes on either way and the message appears only when the file was really moved.
                std::filesystem::rename(configPath, configPath + ".bad", renameError);
                if (!renameError)
                    KS_LOG(WARNING, Config::LoadConfigFile, 8, "the unreadable file is kept as %s.bad",
                           configPath.c_str());
            }
        }
        else
            ApplyConfigDocument(document);
    }

    // Comes after the document so that these values win over the file's. Quality 2 keeps shadow
    // maps on, turns splits off and gives the shader manager 6 / 4 - 1 = 0.
    if (HasCommandLineArgument("-safe"))
    {
        SetFullScreen(false);
        SetWidth(1024);
        SetHeight(768);
        SetGfxQuality(2);
    }
    Application* application = Application::GetInstance();
    // Done last, when the width and height have their final values from the defaults, the file or
    // safe mode.
    if (application != nullptr && !application->IsFullscreen())
        application->_PlaceWindow(m_Width, m_Height);
}

bool Config::HasCommandLineArgument(const char* argument)
{
    // Whole words only: "-safest" or "x-safe" in a file name is no request for safe mode.
    const std::string line = GetCommandLine();
    const std::string wanted = argument;
    std::size_t start = 0;
    // In "game -safe" the first word ends at 4, so the next starts at 5 and runs to the end at 10,
    // where it matches. The start then becomes 11, past the size, and the loop ends. Two spaces in
    // a row only give an empty word.
    while (start <= line.size())
    {
        std::size_t end = line.find(' ', start);
        if (end == std::string::npos)
            end = line.size();
        if (line.compare(start, end - start, wanted) == 0)
            return true;
        start = end + 1;
    }
    return false;
}
