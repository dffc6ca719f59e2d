/*
 * Turns vertex type flags into device declarations and FVF codes and keeps them in tables, so that
 * a lookup while drawing is only an index. A packed type holds the type in bits 0-7, the secondary
 * kind in bits 8-15 and the set in bits 16-23; Build composes it and GetDeclaration takes it
 * apart. Init fills the tables for the predefined types and the user types known by then, and
 * CreateUserDeclarations adds one user type. Build uses m_Device unchecked, so the device must be
 * set before either is called.
 */
#include "engine/render/dx9/VertexFormatsDX.h"

#include "engine/kernel/Log.h"
#include "engine/render/Shader.h"
#include "engine/render/ShaderManager.h"
#include "engine/render/VertexFormats.h"

namespace Keystone::DX9
{

namespace
{
// FVF bits as Direct3D 9 numbers them.
constexpr uint32_t kFvfXyz = 0x002;
constexpr uint32_t kFvfNormal = 0x010;
constexpr uint32_t kFvfDiffuse = 0x040;
constexpr uint32_t kFvfSpecular = 0x080;
constexpr uint32_t kFvfTexShift = 8;
} // namespace

// The order of the add calls is the order of the fields in vertex memory, so moving a line changes
// the layout of every type that has the element.
std::vector<Gfx::VertexElement> VertexFormatsDX::BuildElements(uint16_t flags)
{
    using Gfx::DeclType;
    using Gfx::DeclUsage;
    std::vector<Gfx::VertexElement> elements;
    uint16_t offset = 0;
    auto add = [&](uint16_t flag, DeclType type, DeclUsage usage, uint8_t index)
    {
        if ((flags & flag) == 0)
            return;
        elements.push_back({0, offset, type, usage, index});
        // Only elements that are present take up room. Position, normal and UV0 land at offsets 0,
        // 12 and 24, for 32 bytes in all.
        offset = static_cast<uint16_t>(offset + Gfx::DeclTypeSize(type));
    };
    add(VE_POSITION, DeclType::Float3, DeclUsage::Position, 0);
    add(VE_NORMAL, DeclType::Float3, DeclUsage::Normal, 0);
    add(VE_COLOR, DeclType::Color, DeclUsage::Color, 0);
    add(VE_COLOR2, DeclType::Color, DeclUsage::Color, 1);
    add(VE_UV0, DeclType::Float2, DeclUsage::TexCoord, 0);
    add(VE_UV1, DeclType::Float2, DeclUsage::TexCoord, 1);
    add(VE_UV2, DeclType::Float2, DeclUsage::TexCoord, 2);
    add(VE_UV3, DeclType::Float2, DeclUsage::TexCoord, 3);
    add(VE_TANGENT, DeclType::Float4, DeclUsage::Tangent, 0);
    // Two Float4 of 16 bytes each, indices before weights. After a position alone they stand at 12
    // and 28.
    if ((flags & VE_SKIN) != 0)
    {
        elements.push_back({0, offset, DeclType::Float4, DeclUsage::BlendIndices, 0});
        elements.push_back({0, uint16_t(offset + 16), DeclType::Float4, DeclUsage::BlendWeight, 0});
        offset = static_cast<uint16_t>(offset + 32);
    }
    uint16_t secondary = 0;
    // Secondary data comes from stream 1 and so starts again at offset 0; its texture coordinate
    // index starts at 3.
    if ((flags & VE_SECONDARY_1XFLOAT1) != 0)
        elements.push_back({1, 0, DeclType::Float1, DeclUsage::TexCoord, 3});
    int float4Count = 0;
    // The tests run from low to high and overwrite each other, so with several flags set the
    // largest count wins; they are not added up.
    if ((flags & VE_SECONDARY_1XFLOAT4) != 0)
        float4Count = 1;
    if ((flags & VE_SECONDARY_2XFLOAT4) != 0)
        float4Count = 2;
    if ((flags & VE_SECONDARY_3XFLOAT4) != 0)
        float4Count = 3;
    if ((flags & VE_SECONDARY_4XFLOAT4) != 0)
        float4Count = 4;
    for (int i = 0; i < float4Count; ++i)
    {
        // Two Float4 give offsets 0 and 16 with indices 3 and 4; four reach offset 48 and index 6.
        elements.push_back({1, secondary, DeclType::Float4, DeclUsage::TexCoord, uint8_t(3 + i)});
        secondary = static_cast<uint16_t>(secondary + 16);
    }
    return elements;
}

// Tangent, skin and secondary elements do not enter the code, so types that differ only in these
// share one FVF.
uint32_t VertexFormatsDX::BuildFVF(uint16_t flags)
{
    uint32_t fvf = 0;
    if ((flags & VE_POSITION) != 0)
        fvf |= kFvfXyz;
    if ((flags & VE_NORMAL) != 0)
        fvf |= kFvfNormal;
    if ((flags & VE_COLOR) != 0)
        fvf |= kFvfDiffuse;
    if ((flags & VE_COLOR2) != 0)
        fvf |= kFvfSpecular;
    uint32_t uvCount = 0;
    for (uint16_t uv : {VE_UV0, VE_UV1, VE_UV2, VE_UV3})
        if ((flags & uv) != 0)
            ++uvCount;
    // The number of UV sets is stored, not which ones are present. Position, normal and two UV
    // sets give 0x002 | 0x010 | 0x200 = 0x212.
    return fvf | (uvCount << kFvfTexShift);
}

void VertexFormatsDX::Build(Table& table, uint32_t type)
{
    for (uint32_t set = 0; set < 2; ++set)
        for (uint32_t kind = 0; kind < kSecondaryKinds; ++kind)
        {
            const uint16_t flags = VertexFormats::GetVertexTypeFlags((set << 16) | (kind << 8) | type);
            const std::vector<Gfx::VertexElement> elements = BuildElements(flags);
            DeclarationPtr& slot = table[kind][set];
            // Emptied first so that a failed creation does not leave an earlier declaration in the
            // slot. The failure is logged and the other combinations are still built.
            slot.reset();
            if (m_Device->CreateVertexDeclaration(elements, slot) != Gfx::Result::Ok)
                KS_LOG(ERROR, Keystone::DX9::VertexFormatsDX::Init, 1, "Cannot create vertex declaration %u",
                       (set << 16) | (kind << 8) | type);
        }
}

void VertexFormatsDX::Init()
{
    // A vertex shader whose input is built from the element names, so that a declaration can be
    // checked against a shader. This device binds declarations by semantic and needs no shader
    // for it, but the resource stays for whoever checks a layout.
    if (ShaderManager* manager = ShaderManager::Get())
        if (auto* dummy = dynamic_cast<Shader*>(manager->CreateResource(Shader::ClassKey, "dummyVS")))
        {
            dummy->SetType(Shader::SHADER_VERTEX);
            dummy->SetSource("\nfloat4 main(VertexInput input) : POSITION\n{\n\treturn float4(0,0,0,1);\n}\n");
        }
    // The bare type stands for kind 0 and set 0, which is enough because BuildFVF ignores
    // secondary data.
    for (uint32_t type = 0; type < kPredefinedVertexTypes; ++type)
        m_PredefinedFVF[type] = BuildFVF(VertexFormats::GetVertexTypeFlags(type));
    for (uint32_t type = 0; type < kPredefinedVertexTypes; ++type)
        Build(m_Predefined[type], type);
    const uint32_t count = VertexFormats::GetUserVertexTypeCount();
    // User indices start at 1, and CreateUserDeclarations turns 0 away as well. A count of 3
    // builds indices 1 and 2.
    for (uint32_t index = 1; index < count; ++index)
        CreateUserDeclarations(index | kUserVertexTypeBit);
    m_Ready = true;
}

void VertexFormatsDX::CreateUserDeclarations(uint32_t userType)
{
    const uint32_t index = userType & 0x7F;
    if (index == 0 || index > kMaxUserVertexTypes)
        return;
    m_UserFVF[index] = BuildFVF(VertexFormats::GetUserVertexTypeFlags(index));
    // The table slot is chosen by the low 7 bits, but Build gets the whole low byte, so that the
    // user bit goes into the packed types it looks up.
    Build(m_User[index], userType & 0xFF);
}

// Only the declarations are dropped. The FVF codes are plain numbers and remain, so GetFVF still
// answers afterwards.
void VertexFormatsDX::ReleaseDeclarations()
{
    for (Table& table : m_Predefined)
        for (auto& kind : table)
            for (auto& declaration : kind)
                declaration.reset();
    for (Table& table : m_User)
        for (auto& kind : table)
            for (auto& declaration : kind)
                declaration.reset();
    m_Ready = false;
}

Gfx::VertexDeclaration* VertexFormatsDX::GetDeclaration(uint32_t packedType) const
{
    // For example, 0x010203 is type 3, kind 2, set 1. Kind and set are checked before either
    // indexes a table.
    const uint32_t type = packedType & 0xFF;
    const uint32_t kind = (packedType >> 8) & 0xFF;
    const uint32_t set = (packedType >> 16) & 0xFF;
    if (kind >= kSecondaryKinds || set >= 2)
        return nullptr;
    if ((type & kUserVertexTypeBit) != 0)
    {
        const uint32_t index = type & 0x7F;
        // The limit itself is a valid index, so the user tables need one entry more than
        // kMaxUserVertexTypes.
        return index <= kMaxUserVertexTypes ? m_User[index][kind][set].get() : nullptr;
    }
    return type < kPredefinedVertexTypes ? m_Predefined[type][kind][set].get() : nullptr;
}

uint32_t VertexFormatsDX::GetFVF(uint32_t packedType) const
{
    // Kind and set are ignored, and a type outside the tables gives 0.
    const uint32_t type = packedType & 0xFF;
    if ((type & kUserVertexTypeBit) != 0)
        return (type & 0x7F) <= kMaxUserVertexTypes ? m_UserFVF[type & 0x7F] : 0;
    return type < kPredefinedVertexTypes ? m_PredefinedFVF[type] : 0;
}

} // namespace Keystone::DX9
