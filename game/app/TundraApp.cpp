#include "game/app/TundraApp.h"

#include "engine/particles/ParticleManager.h"
#include "engine/physics/PhysicManager.h"
#include "engine/render/Renderer.h"

#include "platform/window/KeyCodes.h"

using Keystone::Application;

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
    // The cursor shows outside the game itself (menus, loading) and over its overlay screens;
    // there is no game state yet, so it always shows.
    SetCursorVisible(true);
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

bool TundraApp::CrashDumpCallback(const Keystone::CrashInfo& info, uintptr_t)
{
    Keystone::WriteCrashReportFile(info, kCrashReportPrefix);
    return false;
}
