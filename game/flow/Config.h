// Config: the game's settings plugin. What stands so far is the local player's key bindings:
// thirty bound actions (two bindings of each movement and command), each on one key-state
// slot of the engine's input: a virtual-key code (0 to 255) or a mouse button (left, middle,
// right). The defaults follow the keyboard layout; reading them from a file comes with the
// rest of the settings. "UsePrecache" tells the game to build what it always needs on its
// first frame.
#pragma once

#include <cstdint>

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/CurrentInstance.h"
#include "engine/kernel/PluginNode.h"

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

    // --- Settings ----------------------------------------------------------------------------------
    // Whether the game builds what it always needs (the effect templates' prototypes among it)
    // on its first frame, so that the first fights do not stall on it.
    bool GetUsePrecache() const { return m_UsePrecache; }
    void SetUsePrecache(bool on) { m_UsePrecache = on; }

    // Every action back to its default key.
    void ResetKeyBindings(bool frenchLayout = false);
    // The key slot of an action, or kNoKey (also for an action outside 0 to 29).
    int32_t GetKeyBinding(int32_t action) const;
    // Binds an action to a key slot; an action outside 0 to 29 is ignored.
    void SetKeyBinding(int32_t action, int32_t key);

    // --- Graphics settings the renderer, post-processing and materials read ------------------------
    int32_t GetGfxQuality() const { return m_GfxQuality; }
    bool GetEnableShadowmaps() const { return m_EnableShadowmaps; }
    bool GetEnableShadowSplits() const { return m_EnableShadowSplits; }
    bool GetEnableGrass() const { return m_EnableGrass; }
    // 0 automatic, 1 4:3, 2 16:9, 3 16:10.
    int32_t GetAspectRatio() const { return m_AspectRatio; }

private:
    int32_t m_GfxQuality = 5;
    bool m_EnableShadowmaps = true;
    bool m_EnableShadowSplits = true;
    bool m_EnableGrass = true;
    int32_t m_AspectRatio = 0;

    int32_t m_KeyBindings[KEY_ACTION_COUNT] = {};
    bool m_UsePrecache = false;
    Keystone::CurrentInstance<Config> m_Current{this};
};
