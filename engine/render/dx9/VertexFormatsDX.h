// The device vertex declarations of every (set 0-1) x (secondary kind 0-5) x (type 0-11) and of
// each user type, and the FVF code of each type. Owned by the back end, made with the device.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gfx/Device.h"

namespace Keystone::DX9
{

class VertexFormatsDX
{
public:
    explicit VertexFormatsDX(Gfx::Device* device) : m_Device(device) {}
    ~VertexFormatsDX() { ReleaseDeclarations(); }

    // Builds every predefined declaration and those of the user types registered so far.
    void Init();
    void CreateUserDeclarations(uint32_t userType);
    void ReleaseDeclarations();
    bool IsReady() const { return m_Ready; }

    Gfx::VertexDeclaration* GetDeclaration(uint32_t packedType) const;
    uint32_t GetFVF(uint32_t packedType) const;

    // The element list of a flag set: stream 0 in memory order, then stream 1.
    static std::vector<Gfx::VertexElement> BuildElements(uint16_t flags);
    static uint32_t BuildFVF(uint16_t flags);

private:
    using DeclarationPtr = std::unique_ptr<Gfx::VertexDeclaration>;
    using Table = std::array<std::array<DeclarationPtr, 2>, 6>; // [kind][set]
    void Build(Table& table, uint32_t type);

    Gfx::Device* m_Device;
    std::array<Table, 12> m_Predefined;
    std::array<Table, 65> m_User;
    std::array<uint32_t, 12> m_PredefinedFVF{};
    std::array<uint32_t, 65> m_UserFVF{};
    bool m_Ready = false;
};

} // namespace Keystone::DX9
