/*
 * Packs the arguments of each input callback into an event code and two 32-bit words, a and b, and
 * passes them to the root element through Send. Receivers have to unpack the words in the same
 * layout: for mouse moves and buttons, b is the position.
 */
#include "ui/gui/detail/GUIInputHandler.h"

#include <bit>

#include "ui/gui/GUIBase.h"

namespace Keystone::Detail
{

bool GUIInputHandler::Send(int32_t event, uint32_t a, uint32_t b)
{
    // Without a root nothing is consumed.
    return m_Root != nullptr && m_Root->OnInput(event, a, b) != 0;
}

bool GUIInputHandler::OnMouseMove(uint16_t dx, uint16_t dy, uint16_t x, uint16_t y)
{
    return Send(GUIBase::GUI_MOUSE_MOVE, Input::PackWords(dx, dy), Input::PackWords(x, y));
}

bool GUIInputHandler::OnMouseWheel(float delta, int32_t x, int32_t y)
{
    // The float's bits travel unchanged, 1.0f as 0x3F800000, so the receiver must cast them back
    // rather than convert the number.
    return Send(GUIBase::GUI_MOUSE_WHEEL, std::bit_cast<uint32_t>(delta), Input::PackWords(x, y));
}

bool GUIInputHandler::OnMouseDown(int32_t button, uint32_t position, int32_t)
{
    // Only the low byte of the button is kept; the position arrives already packed.
    return Send(GUIBase::GUI_MOUSE_DOWN, static_cast<uint32_t>(button) & 0xFFu, position);
}

bool GUIInputHandler::OnMouseUp(int32_t button, uint32_t position, int32_t)
{
    return Send(GUIBase::GUI_MOUSE_UP, static_cast<uint32_t>(button) & 0xFFu, position);
}

bool GUIInputHandler::OnMouseDoubleClick(int32_t button, uint32_t position, int32_t)
{
    return Send(GUIBase::GUI_MOUSE_DOUBLE_CLICK, static_cast<uint32_t>(button) & 0xFFu, position);
}

bool GUIInputHandler::OnKeyDown(int32_t key)
{
    return Send(GUIBase::GUI_KEY_DOWN, static_cast<uint32_t>(key) & 0xFFu, 0);
}

bool GUIInputHandler::OnKeyUp(int32_t key)
{
    return Send(GUIBase::GUI_KEY_UP, static_cast<uint32_t>(key) & 0xFFu, 0);
}

bool GUIInputHandler::OnPadButtonDown(int32_t pad, uint32_t mask)
{
    return Send(GUIBase::GUI_PAD_BUTTON_DOWN, static_cast<uint32_t>(pad) & 0xFFu, mask);
}

bool GUIInputHandler::OnPadButtonUp(int32_t pad, uint32_t mask)
{
    return Send(GUIBase::GUI_PAD_BUTTON_UP, static_cast<uint32_t>(pad) & 0xFFu, mask);
}

bool GUIInputHandler::OnPadAxis(int32_t pad, int32_t kind, uint32_t value)
{
    // Pad in the low byte, kind from bit 16: pad 1 with kind 2 gives 0x00020001.
    const uint32_t a = (static_cast<uint32_t>(pad) & 0xFFu) | ((static_cast<uint32_t>(kind) & 0xFFu) << 16);
    return Send(GUIBase::GUI_PAD_AXIS, a, value);
}

bool GUIInputHandler::OnChar(uint32_t character)
{
    // The code as a signed 16-bit value, widened with its sign.
    const auto code = static_cast<int32_t>(static_cast<int16_t>(character & 0xFFFFu));
    // So 0x0041 stays 0x00000041, while 0x8001 is sent as 0xFFFF8001.
    return Send(GUIBase::GUI_CHAR, static_cast<uint32_t>(code), 0);
}

} // namespace Keystone::Detail
