// Config: the game's settings plugin. It holds the graphics, display and language settings
// as reflected attributes, the local player's key bindings (thirty bound actions, two bindings
// of each movement and command, each on one key-state slot of the engine's input: a
// virtual-key code 0 to 255 or a mouse button) and the "linked" script names whose values are
// remembered between runs.
//
// Two files in the user data folder: "config.xml" (settings and linked values, read and
// written) and "keybinds.txt" (bindings, read only). Both are user-writable, so they are read
// as data: settings go through the reflection by name, a linked name must be a plain dotted
// name and its value reaches it as a quoted string, never as code. Saving is atomic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/CurrentInstance.h"
#include "engine/kernel/PluginNode.h"
#include "engine/kernel/String.h"

class ITiXMLDoc;

class Config : public Keystone::PluginNode
{
    KS_PLUGIN_CLASS(Config, Keystone::ClassKeys::Config)

public:
    enum KeyAction : int32_t
    {
        LEFT1,
        LEFT2,
        RIGHT1,
        RIGHT2,
        UP1,
        UP2,
        DOWN1,
        DOWN2,
        ROLL1,
        ROLL2,
        RELOAD1,
        RELOAD2,
        CHANGE_WEAPON1,
        CHANGE_WEAPON2,
        SHOOT1,
        SHOOT2,
        SHOOT_SECONDARY1,
        SHOOT_SECONDARY2,
        ULTRA1,
        ULTRA2,
        MELEE1,
        MELEE2,
        SAY_11,
        SAY_12,
        SAY_21,
        SAY_22,
        SAY_31,
        SAY_32,
        SAY_41,
        SAY_42,
        KEY_ACTION_COUNT
    };

    enum Language : int32_t
    {
        LANGUAGE_NONE = -1,
        LANGUAGE_ENGLISH = 0,
        LANGUAGE_POLISH = 1,
        LANGUAGE_CZECH = 2,
        LANGUAGE_SPANISH = 3,
        LANGUAGE_JAPANESE = 4,
        LANGUAGE_COUNT = 5
    };
    // The names the "Language" attribute takes as text (null-terminated list).
    static const char* const kLanguageNames[LANGUAGE_COUNT + 1];

    // "Width" and "Height" outside this range are refused (the old value stays).
    // Where "ServerAddress" points until the user changes it.
    static constexpr const char* kDefaultServerAddress = "localhost";
    // Online play: the peer channels on every interface at a port of the system's choice; the
    // lobby directory on this machine.
    static constexpr const char* kDefaultNetworkAddress = "0.0.0.0:0";
    static constexpr const char* kDefaultLobbyDirectory = "127.0.0.1:27901";
    static constexpr int32_t kMinScreenSide = 320;
    static constexpr int32_t kMaxScreenSide = 16384;
    // Bytes of "keybinds.txt" that are read; a token is at most this long.
    static constexpr std::size_t kKeybindsReadBytes = 8190;
    static constexpr std::size_t kMaxKeyToken = 127;
    // A "config.xml" beyond this is no settings file (its first bytes are read).
    static constexpr std::size_t kMaxConfigBytes = 1u << 20;

    // A key slot at or above this is a mouse button: kMouseButton + 0 left, 1 middle, 2 right.
    static constexpr int32_t kMouseButton = 256;
    static constexpr int32_t kNoKey = -1;

    // The action names, "LEFT1" to "SAY_42".
    static const char* const kKeyActionNames[KEY_ACTION_COUNT];
    // The default key of an action (the French layout swaps A/Q and W/Z), or kNoKey.
    static int32_t DefaultKey(int32_t action, bool frenchLayout);
    // The slot of mouse button b; buttons above 2 take the right button's slot.
    static int32_t MouseButtonSlot(int32_t button) { return kMouseButton + (button > 2 ? 2 : button); }

    // The configuration in the plugin tree, or null.
    static Config* Get() { return Keystone::CurrentInstance<Config>::Get(); }

    Config();

    const char* GetDescription() const override { return "Config"; }
    int32_t GetPluginKind() const override { return Keystone::kPluginKindLifecycle; }
    void onInit() override
    {
        PluginNode::onInit();
        m_Current.Claim();
    }
    void Declare(const char* key) override;

    void onAllPluginsInit() override
    {
        PluginNode::onAllPluginsInit();
        m_Current.Claim();
    }

    // --- Settings ----------------------------------------------------------------------------------
    // Whether the game builds what it always needs (the effect templates' prototypes among it)
    // on its first frame, so that the first fights do not stall on it.
    bool GetUsePrecache() const { return m_UsePrecache; }
    void SetUsePrecache(bool on) { m_UsePrecache = on; }
    bool GetEnableGrass() const { return m_EnableGrass; }
    bool GetEnableShadowmaps() const { return m_EnableShadowmaps; }
    bool GetEnableShadowSplits() const { return m_EnableShadowSplits; }
    // 0 automatic, 1 4:3, 2 16:9, 3 16:10.
    int32_t GetAspectRatio() const { return m_AspectRatio; }
    // 0 to 4 once set (the default 5 stands until the setter runs).
    int32_t GetGfxQuality() const { return m_GfxQuality; }
    int32_t GetWidth() const { return m_Width; }
    int32_t GetHeight() const { return m_Height; }
    int32_t GetAntiAliasing() const { return m_AntiAliasing; }
    bool GetFullScreen() const { return m_FullScreen; }
    // LANGUAGE_NONE until chosen.
    int32_t GetLanguage() const { return m_Language; }
    const Keystone::String& GetServerAddress() const { return m_ServerAddress; }
    // Online play: where the peer channels listen ("a.b.c.d:port", port 0 = the system's
    // choice) and where the lobby directory answers (HOST:PORT).
    const Keystone::String& GetNetworkAddress() const { return m_NetworkAddress; }
    const Keystone::String& GetLobbyDirectory() const { return m_LobbyDirectory; }
    int32_t GetGameState() const { return m_GameState; }

    // Quality clamped to 0..4; shadow maps on above 1, splits at 4; the renderer's shader
    // model and the shader manager's quality follow.
    void SetGfxQuality(int32_t quality);
    // A side outside kMinScreenSide..kMaxScreenSide is refused (logged); in full screen the
    // renderer checks the resolution again.
    void SetWidth(int32_t width);
    void SetHeight(int32_t height);
    // Clamped to 0..2; the application's "AntiAliasing" becomes twice the value.
    void SetAntiAliasing(int32_t level);
    void SetFullScreen(bool on);
    // A value outside 0..4 is stored as 0; a change runs the language's four text scripts.
    void SetLanguage(int32_t language);

    // --- Files -------------------------------------------------------------------------------------
    // Reads "keybinds.txt" and "config.xml" from the user data folder (the copies beside the
    // base folder when the user has none), applies them, then "-safe" and the window placement.
    void LoadConfigFile();
    // Writes "config.xml" to the user data folder atomically; false (logged) on failure.
    bool SaveConfigFile();
    // The user data file paths (empty when there is no user data folder).
    static std::string UserFilePath(const char* fileName);

    // Bindings back to the defaults, then those of a "keybinds.txt" text (only the first
    // kKeybindsReadBytes bytes are looked at).
    void ApplyKeybindsText(const char* text, std::size_t length, bool frenchLayout);
    // Applies a parsed "config.xml" document: links and settings, as data.
    void ApplyConfigDocument(ITiXMLDoc& document);
    // The "config.xml" text of the current links and settings.
    std::string MakeConfigText();

    // --- Linked names ------------------------------------------------------------------------------
    // Appends a name unless held already; control characters are dropped from it first.
    void Link(const std::string& name);
    void Unlink(const std::string& name);
    const std::vector<std::string>& GetLinks() const { return m_Links; }
    // Whether a name may be assigned from the file: identifiers joined by dots, each optionally
    // followed by [n] indices ("gSoundManager.Volume[0]").
    static bool IsAssignableName(const std::string& name);
    // Whether the command line holds the argument as a whole word.
    static bool HasCommandLineArgument(const char* argument);

    // Every action back to its default key.
    void ResetKeyBindings(bool frenchLayout = false);
    // The key slot of an action, or kNoKey (also for an action outside 0 to 29).
    int32_t GetKeyBinding(int32_t action) const;
    // Binds an action to a key slot; an action outside 0 to 29 is ignored.
    void SetKeyBinding(int32_t action, int32_t key);

private:
    void SetGfxQualityCB(const SValue& value, uint32_t index);
    void SetWidthCB(const SValue& value, uint32_t index);
    void SetHeightCB(const SValue& value, uint32_t index);
    void SetAntiAliasingCB(const SValue& value, uint32_t index);
    void SetFullScreenCB(const SValue& value, uint32_t index);
    void SetLanguageCB(const SValue& value, uint32_t index);
    // Reads a file whole (at most `limit` bytes); false when missing or unreadable.
    static bool ReadUserFile(const std::string& path, std::string& bytes, std::size_t limit);
    static bool ReadBaseFile(const char* name, std::string& bytes, std::size_t limit);

    std::vector<std::string> m_Links;
    int32_t m_KeyBindings[KEY_ACTION_COUNT] = {};
    bool m_UsePrecache = false;
    bool m_EnableGrass = true;
    bool m_EnableShadowmaps = true;
    bool m_EnableShadowSplits = true;
    int32_t m_AspectRatio = 0;
    int32_t m_GfxQuality = 5;
    int32_t m_Width = 1920;
    int32_t m_Height = 1080;
    int32_t m_AntiAliasing = 0;
    bool m_FullScreen = true;
    int32_t m_Language = LANGUAGE_NONE;
    Keystone::String m_ServerAddress;
    // Online play's settings.
    Keystone::String m_NetworkAddress{kDefaultNetworkAddress};
    Keystone::String m_LobbyDirectory{kDefaultLobbyDirectory};
    int32_t m_GameState = 1;
    Keystone::CurrentInstance<Config> m_Current{this};
};
