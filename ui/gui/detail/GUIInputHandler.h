// The GUI's input handler: turns each of the input plugin's eleven callbacks into one GUI event
// sent to the root screen, and consumes the event exactly when the tree answers non-zero.
#pragma once

#include "engine/kernel/Input.h"

namespace Keystone
{
class GUIBase;
}

namespace Keystone::Detail
{

class GUIInputHandler : public Input::IInputHandler
{
public:
    explicit GUIInputHandler(GUIBase* root) : m_Root(root) {}

    bool OnMouseMove(uint16_t dx, uint16_t dy, uint16_t x, uint16_t y) override;
    bool OnMouseWheel(float delta, int32_t x, int32_t y) override;
    bool OnMouseDown(int32_t button, uint32_t position, int32_t y) override;
    bool OnMouseUp(int32_t button, uint32_t position, int32_t y) override;
    bool OnMouseDoubleClick(int32_t button, uint32_t position, int32_t y) override;
    bool OnKeyDown(int32_t key) override;
    bool OnKeyUp(int32_t key) override;
    bool OnPadButtonDown(int32_t pad, uint32_t mask) override;
    bool OnPadButtonUp(int32_t pad, uint32_t mask) override;
    bool OnPadAxis(int32_t pad, int32_t kind, uint32_t value) override;
    bool OnChar(uint32_t character) override;

private:
    bool Send(int32_t event, uint32_t a, uint32_t b);

    GUIBase* m_Root;
};

} // namespace Keystone::Detail
