#include "game/frontend/ScreenPageView.h"

#include <algorithm>
#include <memory>

#include "engine/render/Renderer.h"
#include "game/flow/Game.h"
#include "game/frontend/GameGUI.h"
#include "game/frontend/ScreenFileHold.h"
#include "ui/gui/GUI.h"
#include "ui/vector/Containers.h"
#include "ui/vector/RenderContext2D.h"
#include "ui/vector/Resources.h"
#include "ui/vector/SpriteFL2.h"

namespace Keystone
{

namespace
{

namespace Vec = LatticeFramework;

} // namespace

ScreenPageView::ScreenPageView(const char* fileName, int32_t symbol, float authoredWidth, float authoredHeight)
    : GUIBase(fileName), m_File(std::make_unique<ScreenFileHold>(fileName)), m_AuthoredWidth(authoredWidth),
      m_AuthoredHeight(authoredHeight)
{
    Vec::SpriteFL2* file = m_File->Get();
    if (file == nullptr)
        return;
    m_Page = dynamic_cast<Vec::FlashContainer*>(file->InstantiateSymbol(symbol));
    if (m_Page == nullptr)
        return;
    m_Page->SetState(0);
}

ScreenPageView::~ScreenPageView()
{
    // The page shares the file's tiles: it goes before the hold on the file.
    if (m_Page != nullptr)
        m_Page->Release();
    m_File.reset();
    // The context lives as long as the menu screen that draws through it.
    Vec::RenderContext2D::Destroy();
}

void ScreenPageView::Update()
{
    // The page fills the screen: the back buffer's size, as the game GUI's own root takes it. The
    // GUI's root screen, which the view hangs under, keeps a size of 1 x 1, and a page scaled to
    // it shrank to a dot.
    const Renderer* renderer = Renderer::Get();
    if (renderer != nullptr && renderer->GetBackBufferWidth() > 0 && renderer->GetBackBufferHeight() > 0)
        m_Size = Vector2{static_cast<float>(renderer->GetBackBufferWidth()),
                         static_cast<float>(renderer->GetBackBufferHeight())};
    else if (GUIBase* parent = GetParent())
        m_Size = parent->m_Size;
    GUIBase::Update();
    // Intro film: the page waits behind the film and opens once the main page is asked for.
    if (m_Page == nullptr || GameGUI::GetMenuState() == GameGUI::MMS_INTRO)
        return;
    m_PendingMs += std::max(0.0f, Game::GetFrameSeconds()) * 1000.0f;
    auto ms = static_cast<uint32_t>(m_PendingMs);
    m_PendingMs -= static_cast<float>(ms);
    m_Page->Update(ms);
}

void ScreenPageView::Draw()
{
    // The game GUI hangs the page only at the menu.
    if (m_Page == nullptr || GameGUI::GetMenuState() == GameGUI::MMS_INTRO)
        return;
    Vec::TransformFL2 placement;
    if (m_AuthoredWidth > 0.0f && m_AuthoredHeight > 0.0f && m_Size.x > 0.0f && m_Size.y > 0.0f)
    {
        const float scale = std::min(m_Size.x / m_AuthoredWidth, m_Size.y / m_AuthoredHeight);
        placement.scaleX = placement.scaleY = scale;
        placement.posX = (m_Size.x - m_AuthoredWidth * scale) * 0.5f;
        placement.posY = (m_Size.y - m_AuthoredHeight * scale) * 0.5f;
    }
    Vec::RenderContext2D* context = Vec::RenderContext2D::Instance();
    m_Page->Draw(context, placement);
    context->Flush();
}

} // namespace Keystone
