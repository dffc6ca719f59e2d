// TundraApp: the game's application. It stands in the tree under the engine application's
// class key and adds the game's title, the full-screen size choice, the mouse-cursor rule and
// a list of clean-up objects run before shutdown.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/kernel/Application.h"
#include "engine/kernel/CrashHandler.h"

class TundraApp : public Keystone::Application
{
    // Files under the engine application's key, taking its place.
    KS_PLUGIN_CLASS(TundraApp, Keystone::ClassKeys::Application)

public:
    // Something game code must free before shutdown (a static buffer, a cache).
    class IAtExit
    {
    public:
        virtual ~IAtExit() = default;
        virtual void Run() = 0;
    };

    TundraApp();
    ~TundraApp() override;

    void Declare(const char* key) override;
    void onAllPluginsInit() override;
    void onPreUninit() override;
    void onInit() override;
    void Update() override;
    const char* GetDescription() const override { return "TundraApp"; }
    // Full screen: the display's own desktop mode (the configured size once the game's
    // configuration and the renderer's mode list exist); windowed as the engine's.
    void GetScreenSize(int32_t& width, int32_t& height) override;
    const void* GetIcon() const override { return nullptr; }
    const char* GetWindowTitle() const override { return "Ember Tide"; }

    // Appends to the clean-up list; the application owns the object from now on.
    void RegisterAtExit(IAtExit* object);

    // Whether the keyboard layout is French (AZERTY); asked once, then remembered. The
    // configuration chooses its default key bindings by it.
    static bool IsFrenchKeyboard();

    // The game's crash handler: a report file "GAME_CRASH-<date>-<time>-<thread>.txt" in the
    // folder that holds the base folder (where the game was started); answers false, and the
    // process ends with the signal.
    static bool CrashDumpCallback(const Keystone::CrashInfo& info, uintptr_t userValue);
    static constexpr const char* kCrashReportName = "GAME_CRASH-";
    // Sets the folder of the reports ("" for the current one); made into a fixed buffer here,
    // since the handler may not allocate. onAllPluginsInit sets the base folder's parent.
    static void SetCrashReportFolder(const std::string& folder);
    // The reports' path up to the date, e.g. "/home/me/game/GAME_CRASH-".
    static const char* GetCrashReportPrefix();

private:
    std::vector<std::unique_ptr<IAtExit>> m_AtExit;
};
