#include "ui/gui/GUIEventArg.h"

#include <vector>

namespace Keystone
{

namespace
{

// Token n is slot n - 1; scopes nest, so the slots form a stack.
std::vector<const void*>& Slots()
{
    thread_local std::vector<const void*> slots;
    return slots;
}

} // namespace

GUIEventArg::GUIEventArg(const void* pointer)
{
    std::vector<const void*>& slots = Slots();
    slots.push_back(pointer);
    m_Token = static_cast<uint32_t>(slots.size());
}

GUIEventArg::~GUIEventArg()
{
    std::vector<const void*>& slots = Slots();
    // Scopes end in reverse order; only the own slot and those above it go.
    if (m_Token != 0 && m_Token <= slots.size())
        slots.resize(m_Token - 1);
}

const void* GUIEventArg::Resolve(uint32_t token)
{
    const std::vector<const void*>& slots = Slots();
    if (token == 0 || token > slots.size())
        return nullptr;
    return slots[token - 1];
}

} // namespace Keystone
