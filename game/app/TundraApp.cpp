#include "game/app/TundraApp.h"

#include "game/flow/Game.h"
#include "game/frontend/GameGUI.h"

#include <cstdio>

#include "engine/particles/ParticleManager.h"
#include "engine/physics/PhysicManager.h"
#include "engine/render/Renderer.h"
#include "engine/resources/FileSystem.h"

#include "platform/window/KeyCodes.h"

using Keystone::Application;

namespace
{
// Read by the signal handler: filled before the handler is installed as the default.
char g_CrashReportPrefix[4096] = "GAME_CRASH-";

// The folder that holds the base folder: the base path without its last segment.
std::string StartFolderOf(std::string basePath)
{
    while (!basePath.empty() && basePath.back() == '/')
        basePath.pop_back();
    const std::size_t slash = basePath.rfind('/');
    return slash == std::string::npos ? std::string() : basePath.substr(0, slash + 1);
}
} // namespace

TundraApp::TundraApp()
{
    m_Resizable = false;
}

TundraApp::~TundraApp() = default;

void TundraApp::Declare(const char* key)
{
    Application::Declare(key);
}

void TundraApp::onInit()
{
    MakeCurrent();
    Application::onInit();
}

void TundraApp::onAllPluginsInit()
{
    if (const Keystone::FileSystem* files = Keystone::FileSystem::Get())
        SetCrashReportFolder(StartFolderOf(files->GetBasePath()));
    Keystone::SetDefaultCrashHandler(&TundraApp::CrashDumpCallback);
    // The game's collision groups follow the engine's three (numbers 3 to 9). The particle
    // cache size is set here once particles exist; then the renderer's device brings the window.
    for (const char* group : {"Player", "Enemies", "Bullets", "BodyParts", "Ground", "Blood", "Shield"})
        Keystone::PhysicManager::AddCollisionGroup(group);
    if (Keystone::ParticleManager* particles = Keystone::ParticleManager::Get())
        particles->SetCacheSize(4);
    Application::onAllPluginsInit();
    if (Keystone::Renderer* renderer = Keystone::Renderer::Get())
        renderer->CreateDevice();
}

void TundraApp::onPreUninit()
{
    for (auto& object : m_AtExit)
        object->Run();
    m_AtExit.clear();
}

void TundraApp::Update()
{
    RunFrame();
    // The cursor shows outside the game itself (menus, loading) and over its overlay screens.
    const Game* game = Game::Get();
    const GameGUI* gui = game != nullptr ? game->GetGUI() : nullptr;
    SetCursorVisible(game == nullptr || game->GetState() != Game::GS_GAME || (gui != nullptr && gui->WantsCursor()));
    if (GetProcessorCount() == 1)
        Sleep(2);
}

void TundraApp::GetScreenSize(int32_t& width, int32_t& height)
{
    if (!m_Fullscreen)
    {
        Application::GetScreenSize(width, height);
        return;
    }
    GetDesktopSize(width, height);
    if (width <= 0 || height <= 0)
        Application::GetScreenSize(width, height);
}

void TundraApp::RegisterAtExit(IAtExit* object)
{
    if (object)
        m_AtExit.emplace_back(object);
}

bool TundraApp::IsFrenchKeyboard()
{
    static const bool french = Keystone::Platform::IsAzertyLayout();
    return french;
}

void TundraApp::SetCrashReportFolder(const std::string& folder)
{
    std::string prefix = folder;
    if (!prefix.empty() && prefix.back() != '/')
        prefix.push_back('/');
    prefix += kCrashReportName;
    // A folder too long for the buffer leaves the report in the current folder.
    if (prefix.size() >= sizeof(g_CrashReportPrefix))
        prefix = kCrashReportName;
    std::snprintf(g_CrashReportPrefix, sizeof(g_CrashReportPrefix), "%s", prefix.c_str());
}

const char* TundraApp::GetCrashReportPrefix()
{
    return g_CrashReportPrefix;
}

bool TundraApp::CrashDumpCallback(const Keystone::CrashInfo& info, uintptr_t)
{
    Keystone::WriteCrashReportFile(info, g_CrashReportPrefix);
    return false;
}
