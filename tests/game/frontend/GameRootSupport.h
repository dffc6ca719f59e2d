// The game GUI's root element as the game lays it out, for tests of the screens hung under it:
// centred on the screen, its size, drawing nothing and taking no clicks.
#pragma once

#include "ui/gui/GUIRect.h"

namespace Keystone::Test
{

inline GUIRect* AddGameGUIRoot(GUIBase& parent, float screenWidth, float screenHeight)
{
    auto* root = new GUIRect("Game GUI");
    root->m_Color = Vector4{0, 0, 0, 0};
    root->m_HoverColor = root->m_Color;
    root->SetEnabled(false);
    root->m_Pivot = Vector2{0.5f, 0.5f};
    root->m_Alignment = GUIBase::ALIGN_HCENTER | GUIBase::ALIGN_VCENTER;
    root->m_Position = Vector2{screenWidth * 0.5f, screenHeight * 0.5f};
    root->m_Size = Vector2{screenWidth, screenHeight};
    parent.AddChild(root);
    return root;
}

} // namespace Keystone::Test
