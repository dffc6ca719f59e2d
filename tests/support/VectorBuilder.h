// A small maker of vector-UI prototypes for tests: it plays the part of a loaded screen file (its
// symbol table, timelines and atlas texture) and builds tiles, timelines with keyed layers,
// containers and controls in memory. Everything it makes is its own and goes with it; copies made
// from its prototypes belong to whoever made them. Header-only, so that only the tests that use
// it link the vector UI.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/vector/Controls.h"

namespace Keystone::Test
{

namespace Vec = Keystone::LatticeFramework;

// A placement at (x, y) with scale (sx, sy) and colour (alpha, red, green, blue).
inline Vec::TransformFL2 At(float x, float y, float sx = 1.0f, float sy = 1.0f, Vec::ColorFL2 colour = {})
{
    Vec::TransformFL2 t;
    t.posX = x;
    t.posY = y;
    t.scaleX = sx;
    t.scaleY = sy;
    t.colour = colour;
    return t;
}

class VectorBuilder : public Vec::SymbolFile
{
public:
    explicit VectorBuilder(int32_t textureId = -1) : m_TextureId(textureId) {}
    ~VectorBuilder() override
    {
        // Prototypes first (they hold no references the others release), then the file's parts.
        for (Vec::DisplayObjectFL2* symbol : m_Symbols)
            symbol->Release();
        for (Vec::DisplayObjectFL2* part : m_Parts)
            part->Release();
    }
    VectorBuilder(const VectorBuilder&) = delete;
    VectorBuilder& operator=(const VectorBuilder&) = delete;

    Vec::DisplayObjectFL2* GetSymbol(int32_t index) const override
    {
        return index >= 0 && std::size_t(index) < m_Symbols.size() ? m_Symbols[std::size_t(index)] : nullptr;
    }
    Vec::AnimFL2* GetTimeline(int32_t index) const override
    {
        return index >= 0 && std::size_t(index) < m_Timelines.size() ? m_Timelines[std::size_t(index)] : nullptr;
    }
    int32_t GetTextureId() const override { return m_TextureId; }
    void SetTextureId(int32_t id) { m_TextureId = id; }

    // A w x h tile of the atlas from (u0, v0) to (u1, v1).
    Vec::TileFL2* Tile(float w, float h, float u0 = 0.0f, float v0 = 0.0f, float u1 = 1.0f, float v1 = 1.0f)
    {
        auto* tile = new Vec::TileFL2();
        tile->m_File = this;
        tile->m_Width = int32_t(w);
        tile->m_Height = int32_t(h);
        tile->m_Quad = Vec::MakeQuad(0.0f, 0.0f, w, h, u0, v0, u1, v1);
        m_Parts.push_back(tile);
        return tile;
    }

    // A timeline with the given number of empty layers; its index is TimelineIndex().
    Vec::AnimFL2* Timeline(uint32_t duration, bool loop = false, std::size_t layers = 1, Vec::RectFL2 bounds = {})
    {
        auto* timeline = new Vec::AnimFL2();
        timeline->m_Duration = duration;
        timeline->m_Loop = loop;
        timeline->m_Bounds = bounds;
        timeline->m_Layers.resize(layers);
        m_Parts.push_back(timeline);
        m_Timelines.push_back(timeline);
        return timeline;
    }
    int32_t TimelineIndex(const Vec::AnimFL2* timeline) const
    {
        for (std::size_t i = 0; i < m_Timelines.size(); ++i)
            if (m_Timelines[i] == timeline)
                return int32_t(i);
        return -1;
    }

    // Appends a key to a layer (made when missing).
    static Vec::KeyFL2& Key(Vec::AnimFL2* timeline, std::size_t layer, Vec::DisplayObjectFL2* target, uint32_t time,
                            const Vec::TransformFL2& placement = {}, int32_t easing = Vec::EASE_LINEAR,
                            const std::string& instanceName = {})
    {
        if (timeline->m_Layers.size() <= layer)
            timeline->m_Layers.resize(layer + 1);
        Vec::LayerFL2& l = timeline->m_Layers[layer];
        l.hasKeys = true;
        Vec::KeyFL2 key;
        key.target = target;
        key.time = time;
        key.placement = placement;
        key.easing = easing;
        key.instanceName = instanceName;
        l.keys.push_back(key);
        return l.keys.back();
    }

    // Enters a prototype in the symbol table; its index.
    int32_t AddSymbol(Vec::FlashItem* item)
    {
        item->m_SymbolIndex = int32_t(m_Symbols.size());
        m_Symbols.push_back(item);
        return item->m_SymbolIndex;
    }

    // A container prototype with one state per timeline (identity placements, the timelines'
    // bounds as rectangles).
    Vec::FlashContainer* Container(const std::vector<Vec::AnimFL2*>& states)
    {
        auto* container = new Vec::FlashContainer();
        for (Vec::AnimFL2* state : states)
            container->AddState(state, Vec::TransformFL2{}, state != nullptr ? state->m_Bounds : Vec::RectFL2{});
        AddSymbol(container);
        return container;
    }

    // A button prototype with timelines for the states given (null for none); linked when
    // Link() runs.
    Vec::FlashButton* Button(const std::vector<Vec::AnimFL2*>& states)
    {
        auto* button = new Vec::FlashButton();
        for (std::size_t k = 0; k < states.size() && k < 5; ++k)
            button->m_TimelineIndices[k] = TimelineIndex(states[k]);
        AddSymbol(button);
        return button;
    }

    // A label prototype over the box with the face and size.
    Vec::FlashLabel* Label(const std::string& text, Vec::RectFL2 box, const std::string& face, int32_t size,
                           uint32_t alignment = 0)
    {
        auto* label = new Vec::FlashLabel();
        label->m_Text = text;
        label->m_Bounds = box;
        label->m_FontSize = size;
        label->m_Alignment = alignment;
        label->SetFont(face);
        AddSymbol(label);
        return label;
    }

    // A slider prototype playing the track.
    Vec::FlashSlider* Slider(Vec::AnimFL2* track)
    {
        auto* slider = new Vec::FlashSlider();
        slider->m_Track = track;
        slider->m_Player.Select(track);
        slider->m_Player.m_Status = Vec::TimelinePlayer::STATUS_HELD;
        AddSymbol(slider);
        return slider;
    }

    // A switch prototype whose children button0, button1, ... are the symbols given.
    Vec::FlashSwitch* Switch(const std::vector<Vec::FlashItem*>& children)
    {
        auto* sw = new Vec::FlashSwitch();
        for (std::size_t i = 0; i < children.size(); ++i)
            sw->AddChild(Vec::KIND_BUTTON, "button" + std::to_string(i), nullptr, children[i]->m_SymbolIndex);
        AddSymbol(sw);
        return sw;
    }

    // Links every prototype, in symbol order, as the reader does after loading.
    void Link()
    {
        for (Vec::DisplayObjectFL2* symbol : m_Symbols)
            if (auto* item = dynamic_cast<Vec::FlashItem*>(symbol))
                item->Link(*this);
    }

private:
    int32_t m_TextureId;
    std::vector<Vec::DisplayObjectFL2*> m_Symbols;
    std::vector<Vec::DisplayObjectFL2*> m_Parts;
    std::vector<Vec::AnimFL2*> m_Timelines;
};

} // namespace Keystone::Test
