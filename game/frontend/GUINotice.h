// GUINotice: the HUD's timed message line. GameGUI::ShowNotice writes its text, the seconds it
// stays and its style. This element only keeps them; drawing them comes with the notice screen.
#pragma once

#include <cstdint>
#include <string>

#include "ui/gui/GUIBase.h"

namespace Keystone
{

class GUINotice : public GUIBase
{
public:
    explicit GUINotice(const char* name);

    std::string m_Text;
    float m_TimeLeft = 0.0f;
    float m_NoticeAlpha = 0.0f;
    float m_TargetAlpha = 0.0f;
    uint8_t m_Style = 0; // 0 to 16
};

} // namespace Keystone
