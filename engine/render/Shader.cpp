/*
 * Holds the part of a shader that needs no device: its source, its load and idle state, and the
 * tables that turn feature bits into define names. The source is either a named file or a private
 * copy of given text, and the file wins. The count of pending jobs keeps a shader from idling out
 * or being deleted while work on it runs. WriteShaderDefineNames walks a feature key bit by bit
 * and reads the same tables the getters hand out, so the order of names in a table fixes the
 * meaning of each bit.
 */
#include "engine/render/Shader.h"

#include <bit>
#include <cstring>

#include "engine/kernel/CreatePlugin.h"
#include "engine/render/Renderer.h"
#include "engine/render/VertexFormats.h"

namespace Keystone
{

namespace
{

// ShaderManager::SetupBasicPass writes bits 0 and 1 of this list as plain numbers (1 for TEXTURE,
// 2 for ALPHA_TEST), so reordering the names would compile the wrong variants.
const char* const kPixelDefineNames[] = {"TEXTURE", "ALPHA_TEST", "FOG", "VERTICAL_FOG", nullptr};
const char* const kVertexDefineNames[] = {"PRETRANSFORMED", nullptr};
const char* const kBlinnVertexDefineNames[] = {
    "LIGHT0_DIRECTIONAL", "LIGHT0_POINT", "LIGHT0_SPOT", "LIGHT1_DIRECTIONAL", "LIGHT1_POINT", "LIGHT1_SPOT",
    "LIGHT2_DIRECTIONAL", "LIGHT2_POINT", "LIGHT2_SPOT", "LIGHT3_DIRECTIONAL", "LIGHT3_POINT", "LIGHT3_SPOT",
    "NO_LIGHTING", "NORMAL_MAP", "LIGHT0_TEXTURE", "LIGHT0_SHADOWMAP", "LIGHT1_TEXTURE", "LIGHT1_SHADOWMAP",
    "LIGHT2_TEXTURE", "LIGHT2_SHADOWMAP", "LIGHT3_TEXTURE", "LIGHT3_SHADOWMAP", nullptr};
// The light bits 0 to 11 and NO_LIGHTING at 12 match the vertex list, but the lists part after
// that: NORMAL_MAP is bit 14 here and bit 13 there, so a mask built for one stage cannot be used
// for the other.
const char* const kBlinnPixelDefineNames[] = {
    "LIGHT0_DIRECTIONAL", "LIGHT0_POINT", "LIGHT0_SPOT", "LIGHT1_DIRECTIONAL", "LIGHT1_POINT", "LIGHT1_SPOT",
    "LIGHT2_DIRECTIONAL", "LIGHT2_POINT", "LIGHT2_SPOT", "LIGHT3_DIRECTIONAL", "LIGHT3_POINT", "LIGHT3_SPOT",
    "NO_LIGHTING", "ALBEDO_MAP", "NORMAL_MAP", "SPECULAR_MAP", "EMISSIVE_MAP", "ENVIRONMENT_MAP",
    "ENVIRONMENT_CUBE_MAP", "PARALLAX", "ALPHA_TEST", "FOG", "VERTICAL_FOG", "LIGHT0_TEXTURE", "LIGHT0_SHADOWMAP",
    "LIGHT1_TEXTURE", "LIGHT1_SHADOWMAP", "LIGHT2_TEXTURE", "LIGHT2_SHADOWMAP", "LIGHT3_TEXTURE",
    "LIGHT3_SHADOWMAP", nullptr};
// Only four entries have initialisers; the other twelve are null, and WriteShaderDefineNames
// relies on that to skip bits 4 to 15.
const char* const kRenderFlagNames[16] = {"", "COLOR_WRITE_DISABLED", "DEPTH_AS_RED", "VIEW_LENGTH_AS_RED"};

void CopyName(ShaderDefineName& slot, const char* name)
{
    std::strncpy(slot.text, name, sizeof slot.text - 1);
    // strncpy leaves no terminator when the name fills all 63 characters it may copy, so the last
    // byte is set by hand.
    slot.text[sizeof slot.text - 1] = '\0';
}

} // namespace

std::atomic<int32_t>& PendingShaderJobs()
{
    static std::atomic<int32_t> count{0};
    return count;
}

const char* const* GetPassFlagNames()
{
    return kRenderFlagNames;
}

// --- Shader ------------------------------------------------------------------------------------

Shader::~Shader() = default;

void Shader::Declare(const char* key)
{
    Resource::Declare(key);
    Declarator d(this, key);
    d.Attr("File", &Shader::m_File, String(""), &Shader::SetFileCB);
    d.Attr(VT_ENUM, "Type", &Shader::m_Type, 0);
    d.Attr("bRefresh", &Shader::m_Refresh, false);
    // Refresh is virtual, so a call from a definition reaches the override of the back end.
    d.Func<[](Shader& s) { s.Refresh(); }>("Refresh", "()", "VOID");
}

void Shader::SetFileCB(const SValue& value, uint32_t)
{
    // The name is stored before Refresh, so that an override already sees the new file.
    m_File = value.ToString();
    Refresh();
}

bool Shader::onLoad()
{
    SetIdleTime(0.0f);
    return Resource::onLoad();
}

bool Shader::onUnload()
{
    SetIdleTime(0.0f);
    return Resource::onUnload();
}

// Outstanding jobs overrule the base class: its own test is not even asked until the count is back
// at zero.
bool Shader::IsIdle()
{
    return m_PendingJobs.load() == 0 && Resource::IsIdle();
}

bool Shader::CanDelete()
{
    return m_PendingJobs.load() == 0 && Resource::CanDelete();
}

void Shader::SetSource(const char* text)
{
    if (!m_File.IsEmpty())
        return;
    // The old text goes first, so a null argument leaves the shader without source. With a file
    // named, the return above keeps whatever text was there.
    m_Source.reset();
    if (text == nullptr)
        return;
    const std::size_t length = std::strlen(text);
    // The extra byte takes the terminator, and the copy lets the caller free its own text
    // afterwards.
    m_Source = std::make_unique<char[]>(length + 1);
    std::memcpy(m_Source.get(), text, length + 1);
}

// When several threads arrive together, the exchange returns false to just one of them, so only
// that one can request the load.
void Shader::Touch()
{
    // Every draw binds its shaders: once the load was asked, a plain read answers (an exchange
    // would write the shared line at each draw).
    if (!m_LoadAsked.load(std::memory_order_relaxed) && !m_LoadAsked.exchange(true) && GetLoadingState() == LS_NONE)
        RequestLoad();
    // Likewise the idle time: a shader drawn every frame is at zero already, and the store would
    // fence at each draw for nothing.
    if (std::bit_cast<uint32_t>(GetIdleTime()) != 0)
        SetIdleTime(0.0f);
}

bool Shader::Bind(const ShaderFeatureKey&, const char* const*)
{
    return true;
}

bool Shader::RequestVariant(const ShaderFeatureKey&, const char* const*, const ShaderVariantKey*)
{
    return false;
}

const char* GetRenderFlagName(uint32_t bit)
{
    return bit < 16 ? kRenderFlagNames[bit] : nullptr;
}

const char* const* GetBasicMaterialPixelDefineNames()
{
    return kPixelDefineNames;
}

const char* const* GetBasicMaterialVertexDefineNames()
{
    return kVertexDefineNames;
}

const char* const* GetBlinnMaterialPixelDefineNames()
{
    return kBlinnPixelDefineNames;
}

const char* const* GetBlinnMaterialVertexDefineNames()
{
    return kBlinnVertexDefineNames;
}

// The caller must provide enough slots, as nothing here checks their number. Example:
// vertexElements 0x14 writes the names of bits 2 and 4, materialDefines 3 with the basic pixel
// list adds TEXTURE and ALPHA_TEST, renderFlags 2 adds COLOR_WRITE_DISABLED, and the result is 5.
int32_t WriteShaderDefineNames(const ShaderFeatureKey& key, ShaderDefineName* slots, const char* const* materialNames)
{
    int32_t written = 0;
    for (uint32_t bit = 0; bit < 15; ++bit)
        if ((key.vertexElements & (1u << bit)) != 0)
            CopyName(slots[written++], VertexFormats::GetElementName(static_cast<uint16_t>(1u << bit)));
    if (materialNames != nullptr)
    {
        // The list ends at its null entry; bits past it have no name and are skipped.
        uint32_t listLength = 0;
        // The limit is tested before the entry is read; 64 is also the width of materialDefines,
        // so the shift below stays in range.
        while (listLength < 64 && materialNames[listLength] != nullptr)
            ++listLength;
        for (uint32_t bit = 0; bit < listLength; ++bit)
            if ((key.materialDefines & (uint64_t{1} << bit)) != 0)
                CopyName(slots[written++], materialNames[bit]);
    }
    for (uint32_t bit = 0; bit < 16; ++bit)
        if ((key.renderFlags & (1u << bit)) != 0 && kRenderFlagNames[bit] != nullptr)
            CopyName(slots[written++], kRenderFlagNames[bit]);
    return written;
}

} // namespace Keystone
