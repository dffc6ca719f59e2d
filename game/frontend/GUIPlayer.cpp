/*
 * Draws one player's panel of the in-mission HUD: weapon cards, portrait, health and ultra bars,
 * ammunition, name, lives and survival ranking. Each frame, Draw finds the player slot and table
 * entry its index stands for, derives a few flags (local, waiting, in play) and lets them choose
 * the layout, textures and texts. The helpers work in immediate mode, so the drawing order is the
 * stacking order, and quads take the colour set last. What was chosen is also recorded in m_Shown,
 * which starts blank on each pass. DrawWeaponCard leaves its own texture and colour behind, so
 * Draw sets the panel's state again after the cards.
 */
#include "game/frontend/GUIPlayer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/kernel/Application.h"
#include "engine/kernel/FastCast.h"
#include "engine/kernel/Plugins.h"
#include "engine/render/ImmediateRenderer.h"
#include "engine/render/RenderTypes.h"
#include "engine/render/Renderer.h"
#include "engine/render/texture/TextureResources.h"
#include "engine/resources/ResourceManager.h"
#include "engine/script/ScriptManager.h"
#include "game/actors/Character.h"
#include "game/actors/Inventory.h"
#include "game/actors/Player.h"
#include "game/combat/Weapon.h"
#include "game/combat/CharacterActions.h"
#include "game/flow/Game.h"
#include "game/frontend/GameGUI.h"
#include "game/frontend/HUDDrawing.h"
#include "game/frontend/MenuFont.h"
#include "game/net/NetworkManager.h"
#include "ui/fonts/Font.h"

namespace Keystone
{

namespace
{

constexpr int32_t kPanelActionUnlimited = 19;
constexpr int32_t kPanelActionReload = 22;
const Vector4 kPanelWhite{1, 1, 1, 1};
const Vector4 kPanelRed{1, 0.2f, 0.2f, 1};
const Vector4 kPanelYellowClip{1, 1, 0.2f, 1};
const Vector4 kPanelYellow{1, 1, 0, 1};

// Null when no weapon has this id or when what was found is not a Weapon; the card loop in Draw
// skips such entries.
Weapon* PanelWeaponByID(int32_t id)
{
    return dynamic_cast<Weapon*>(Inventory::FindWeapon(id));
}

// Gives the master of the held instance rather than the instance itself, so that Draw can compare
// it by pointer with the weapons found by id. Null without a character, or with empty hands.
Weapon* CurrentWeapon(const Character* character)
{
    ResourceInstance* instance = character != nullptr ? character->GetWeaponInstance() : nullptr;
    return instance != nullptr ? FastCast<Weapon>(instance->GetMaster()) : nullptr;
}

TextureResourceBase* PanelTexture(GameGUI* gui, int32_t index)
{
    return gui != nullptr ? gui->GetTexture(index) : nullptr;
}

// The quad is tinted by whatever ImmediateColour or PanelRenderState set last. The uv is left,
// top, right, bottom.
void PanelQuad(GameGUI* gui, int32_t texture, const Vector2& position, const Vector2& size, const Vector4& uv)
{
    BindHUDImage(PanelTexture(gui, texture));
    GameGUI::DrawGUIQuadSnappedUV(position, size, uv);
}

// Text brings its own colour and so does not follow the panel's alpha; a faded text has to be
// given a faded colour.
void PanelText(Font* font, const std::string& text, const Vector2& position, const Vector4& colour, bool fromTop = false)
{
    if (font == nullptr || text.empty())
        return;
    font->DrawText(text.c_str(), colour, position, fromTop);
}

// Zero in the same cases in which PanelText draws nothing, so centring and right alignment need no
// checks of their own.
float PanelTextWidth(Font* font, const std::string& text)
{
    return font != nullptr && !text.empty() ? static_cast<float>(font->GetTextWidth(text.c_str())) : 0.0f;
}

// Sets the cull override, unbinds the last image and resets the colour to white with the given
// alpha. Call it again after anything that changes the colour or the texture. The override stays
// until Draw lifts it at its end.
void PanelRenderState(float alpha)
{
    if (Renderer* renderer = Renderer::Get())
        renderer->SetForceCullModeCB(SValue::FromInt(0), 0);
    BindHUDImage(nullptr);
    ImmediateColour(Vector4{1, 1, 1, alpha});
}

} // namespace

// The local player gets one large panel at a fixed place, whatever the index. The others get small
// ones 148 apart, exactly their width, so neighbours touch: index 1 starts at 112 + 148 = 260,
// index 2 at 408. The offsets inside a layout count from the panel's top left corner.
GUIPlayer::Layout GUIPlayer::GetLayout(bool local, int32_t index)
{
    if (local)
        return Layout{Vector2{20, -10},  Vector2{224, 128}, Vector2{10, 22}, Vector2{96, 96}, Vector2{88, 60},
                      Vector2{128, 64},  Vector2{88, 70},   Vector2{128, 32}, Vector2{95, 95}, Vector2{88, 16},
                      Vector2{98, 20},   Vector2{86, 110},  16.0f};
    return Layout{Vector2{112.0f + 148.0f * static_cast<float>(index), -16}, Vector2{148, 68}, Vector2{6, 6},
                  Vector2{52, 52}, Vector2{55, 25}, Vector2{84, 32}, Vector2{56, 26}, Vector2{85, 20}, Vector2{55, 44},
                  Vector2{64, 12}, Vector2{63, 24}, Vector2{47, 58}, 12.0f};
}

GUIPlayer::GUIPlayer(uint8_t index, const char* name) : GUIBase(name), m_Index(index)
{
    // The pivot and the alignment belong to the negative y values in GetLayout; change them
    // together.
    m_Pivot = Vector2{0.0f, 1.0f};
    m_Alignment = ALIGN_LEFT | ALIGN_BOTTOM;
}

// Counts the clips beyond the one in use, a partly filled one included: the total rounds divided
// by the clip size, rounded up, less one. Reserve 90 with 30 in a clip of 30 gives 119 / 30 = 3;
// with the clip empty it is 89 / 30 = 2, since one clip's worth of the reserve must refill the
// weapon. A clip size of zero is taken as 1 to avoid dividing by zero.
int32_t GUIPlayer::SpareClips(int32_t reserve, int32_t clipCount, int32_t clipSize)
{
    return (reserve + clipCount - 1) / std::max(clipSize, 1);
}

int32_t GUIPlayer::FlashFrame(double seconds)
{
    if (!(seconds > 0.0))
        return 0;
    return static_cast<int32_t>(static_cast<int64_t>(seconds * 32.0) % 16);
}

void GUIPlayer::Draw()
{
    // Cleared before the early returns, so a pass that draws nothing leaves "drawn" false instead
    // of last frame's values.
    m_Shown = Shown();
    Game* game = Game::Get();
    if (game == nullptr || game->GetState() != Game::GS_GAME)
        return;
    GameGUI* gui = GetGameGUI();
    NetworkManager* network = NetworkManager::Get();
    const bool networkGame = game->IsNetworkGame();

    // 2. Who is shown: offline panel 0 with slot 0; online the table entry of the index and the
    // first occupied slot holding its id.
    NetworkManager::TableBoardEntry entry;
    PlayerSlot* slot = nullptr;
    const uint64_t localId = network != nullptr ? network->GetLocalUserID() : 0;
    if (!networkGame)
    {
        // Offline there is one player, so the panels with a higher index stay empty.
        if (m_Index != 0)
            return;
        entry.steamID = localId;
        entry.state = 2; // ready
        entry.character = static_cast<int8_t>(game->GetLocalCharacterChoice());
        slot = &game->GetPlayerSlot(0);
    }
    else
    {
        // The table can be shorter than the number of panels; this check must come before the
        // entry is read.
        if (network == nullptr || m_Index >= network->GetTableBoard().size())
            return;
        entry = network->GetTableBoard()[m_Index];
        for (int32_t i = 0; i < 4 && slot == nullptr; ++i)
        {
            PlayerSlot& candidate = game->GetPlayerSlot(i);
            if (candidate.IsOccupied() && candidate.ownerId == entry.steamID)
                slot = &candidate;
        }
    }
    // 3. Flags.
    const bool inPlay = slot != nullptr && slot->CanRespawn();
    const bool waiting = networkGame && entry.state < 2; // not ready yet
    // Online, a player may be in the table without a slot. Such an entry is shown only while not
    // ready, so from here on a null slot implies waiting.
    if (slot == nullptr && !waiting)
        return;
    const bool local = !networkGame || entry.steamID == localId;
    const bool ultraReady = slot != nullptr && slot->ultraCharge >= 100.0f;
    const int32_t characterId = slot != nullptr ? slot->characterType : entry.character;
    // The frame image has five columns, each 0.2 wide: character 96 starts at 0, 97 at 0.2, 99 at
    // 0.6, and 100 and above share the last at 0.8.
    const float frameColumn = characterId < 100 ? static_cast<float>(characterId - 96) * 0.2f : 0.8f;
    // A character already marked deleted counts as none, so that the health, ammunition and lives
    // parts below do not read it.
    Character* character = slot != nullptr && slot->character != nullptr && !slot->character->IsDeleted()
                               ? slot->character
                               : nullptr;
    m_Shown.drawn = true;
    m_Shown.local = local;
    m_Shown.waiting = waiting;
    m_Shown.inPlay = inPlay;

    // 4. Placement. Who is shown sets the layout; a new one (the first frame of play above all)
    // is placed at once, rather than drawn this frame where the last pass put the panel (the
    // screen's corner before any).
    const Layout layout = GetLayout(local, m_Index);
    // Update has to run before origin is taken from m_WorldPos below, as everything in the panel
    // is placed from origin.
    if (!(m_Position == layout.position) || !(m_Size == layout.size))
    {
        m_Position = layout.position;
        m_Size = layout.size;
        GUIBase::Update();
    }
    const Vector2 origin = m_WorldPos;
    auto at = [&origin](const Vector2& offset) { return Vector2{origin.x + offset.x, origin.y + offset.y}; };

    // 5. Render state.
    const float alpha = waiting ? 0.65f : 1.0f;
    // From here to the end of Draw there must be no early return: the cull override set here is
    // lifted only by the last statement, and would otherwise stay on for whatever is drawn next.
    PanelRenderState(alpha);

    // 6. Weapon cards: the others first, the current one on top.
    auto* player = dynamic_cast<Player*>(character);
    Inventory* inventory = player != nullptr ? player->GetInventory() : nullptr;
    if (local && inPlay && inventory != nullptr)
    {
        Weapon* current = CurrentWeapon(character);
        Weapon* cards[3] = {PanelWeaponByID(inventory->GetWeaponSlot(0)), PanelWeaponByID(inventory->GetWeaponSlot(1)),
                            nullptr};
        constexpr float cardX[3] = {0.1f, 0.225f, 0.35f};
        for (int pass = 0; pass < 2; ++pass)
            for (int32_t card = 0; card < 3; ++card)
            {
                // The first pass takes the cards that are not the current weapon, the second the
                // one that is. An empty weapon slot leaves its place free, and when the held
                // weapon is in neither slot every card is drawn unselected.
                if (cards[card] == nullptr || (cards[card] == current) != (pass == 1))
                    continue;
                // Placed by fractions of the panel: with a world width of 224 the first card
                // stands at 22.4 + 10 = 32.4 and the second at 50.4 + 10 = 60.4 from the left
                // edge.
                const Vector3 position{m_WorldPos.x + m_WorldSize.x * cardX[card] + 10.0f,
                                       m_WorldPos.y + m_WorldSize.y * 0.18f, 0.5f};
                DrawWeaponCard(cards[card], position, card, pass == 1);
                ++m_Shown.cards;
            }
        PanelRenderState(alpha);
    }
    // 7. Back plate.
    if (slot != nullptr)
        PanelQuad(gui, local ? 16 : 23, at(layout.plateOffset), layout.plateSize, Vector4{0, 0, 1, 1});
    // 8. Portrait: nine columns; the lower row while waiting to respawn.
    const float column = static_cast<float>(characterId - 96) / 9.0f;
    m_Shown.portraitV = inPlay || waiting ? 0.0f : 0.5f;
    PanelQuad(gui, local ? 14 : 20, at(layout.portraitOffset), layout.portraitSize,
              Vector4{column, m_Shown.portraitV, column + 1.0f / 9.0f, m_Shown.portraitV + 0.5f});
    // 9. Health and ultra bars.
    if (slot != nullptr && inPlay && character != nullptr)
    {
        const float maximum = character->GetMaxHealth();
        // The maximum is tested before dividing, so a character without health to lose shows an
        // empty bar. The clamp keeps the bar within its plate.
        const float f = maximum > 0.0f ? std::clamp(character->GetHealth() / maximum, 0.0f, 1.0f) : 0.0f;
        m_Shown.health = f;
        // Width and right-hand u shrink by the same fraction, so the bar's picture is cut off at
        // the right instead of being squeezed. The ultra bar below does the same.
        PanelQuad(gui, local ? 18 : 24, at(layout.healthOffset), Vector2{layout.healthSize.x * f, layout.healthSize.y},
                  Vector4{0, 0, f, 1});
        // The charge runs to 100 when ready, so a charge of 40 fills 0.4 of the bar.
        const float k = slot->ultraCharge * 0.01f;
        m_Shown.ultra = k;
        PanelQuad(gui, local ? 19 : 25, at(layout.ultraOffset), Vector2{layout.ultraSize.x * k, layout.ultraSize.y},
                  Vector4{0, 0, k, 1});
    }
    // 10. Frame.
    m_Shown.frameU = ultraReady ? 0.8f : frameColumn;
    PanelQuad(gui, waiting ? 22 : (local ? 15 : 21), origin, layout.size,
              Vector4{m_Shown.frameU, 0, m_Shown.frameU + 0.2f, 1});
    // 11. The local player's details.
    if (inPlay && local)
    {
        if (character != nullptr && ultraReady)
        {
            const Application* application = Application::GetInstance();
            const int32_t frame = FlashFrame(application != nullptr ? application->GetTotalTimeSeconds() : 0.0);
            m_Shown.flashFrame = frame;
            ImmediateColour(kPanelWhite);
            // The sixteen flash frames lie one below the other: frame 4 covers v from 0.25 to
            // 0.3125. It is drawn over the full bar and the frame.
            PanelQuad(gui, 28, at(layout.ultraOffset), layout.ultraSize,
                      Vector4{0, static_cast<float>(frame) / 16.0f, 1, static_cast<float>(frame + 1) / 16.0f});
            ImmediateColour(kPanelWhite);
        }
        Weapon* weapon = CurrentWeapon(character);
        if (character != nullptr && weapon != nullptr)
        {
            Font* font = GetMenuFont(18.0f, 0);
            // Ammunition is kept by the weapon's "NetworkID", not by its weapon slot. It stays
            // null for a character that is not a Player, which has no inventory here.
            const AmmoSlot* ammo = inventory != nullptr ? inventory->GetAmmo(weapon->Get("NetworkID").ToInt()) : nullptr;
            const CharacterActions& actions = character->GetActions();
            const bool reloading = actions.IsRunning(kPanelActionReload);
            char buffer[32];
            // A negative reserve means there is no limit to the spare rounds; the clip itself
            // reads "MAX" only while the unlimited action runs as well.
            if (ammo != nullptr && ammo->reserve < 0 && actions.IsRunning(kPanelActionUnlimited))
            {
                m_Shown.clipText = "MAX";
                m_Shown.clipColour = kPanelWhite;
            }
            else
            {
                const int32_t clip = ammo != nullptr ? ammo->clip : -1;
                const int32_t clipSize = ammo != nullptr ? ammo->clipSize : 0;
                std::snprintf(buffer, sizeof(buffer), "%i", clip);
                m_Shown.clipText = reloading ? "-" : buffer;
                // Reloading wins over the low-clip warning. The quarter is an integer division:
                // for a clip of 30 it is 7, so the number turns yellow at 6 rounds, not at 7.
                m_Shown.clipColour = reloading ? kPanelRed : (clip < clipSize / 4 ? kPanelYellowClip : kPanelWhite);
            }
            PanelText(font, m_Shown.clipText, at(Vector2{128, 66}), m_Shown.clipColour);
            float shift = 0.0f;
            if (ScriptManager* scripts = ScriptManager::Get())
            {
                const SValue a = scripts->Eval("a", nullptr);
                if (a.GetType() == VT_INT || a.GetType() == VT_FLOAT)
                    shift = a.ToFloat();
            }
            if (ammo != nullptr && ammo->reserve >= 0)
            {
                const int32_t spare = SpareClips(ammo->reserve, ammo->clip, ammo->clipSize);
                std::snprintf(buffer, sizeof(buffer), "%i", spare);
                m_Shown.spareText = buffer;
                m_Shown.spareColour = spare > 0 ? kPanelWhite : kPanelRed;
            }
            else
            {
                m_Shown.spareText = "MAX";
                m_Shown.spareColour = kPanelWhite;
            }
            PanelText(font, m_Shown.spareText, at(Vector2{187.0f + shift, 66}), m_Shown.spareColour);
        }
        if (character != nullptr && inventory != nullptr && inventory->GetGrenadeCount() > 0)
        {
            // Back to full white with no image bound, since the ammunition texts above were drawn
            // in between.
            PanelRenderState(1.0f);
            const auto type = static_cast<float>(inventory->GetGrenadeType());
            // The grenade image has eight columns, one for each type: type 2 covers u from 0.25 to
            // 0.375. The icon can use the name's place because the local panel shows a name only
            // while waiting.
            PanelQuad(gui, 29, at(layout.nameOffset), Vector2{32, 32}, Vector4{type / 8.0f, 0, (type + 1.0f) / 8.0f, 1});
            char buffer[16];
            std::snprintf(buffer, sizeof(buffer), "%i", inventory->GetGrenadeCount());
            PanelText(GetMenuFont(18.0f, 0), buffer, at(Vector2{128, 44}), kPanelWhite);
        }
    }
    // 12. Name, and "Waiting".
    Font* nameFont = GetMenuFont(14.0f, 0);
    if (!local && slot != nullptr)
    {
        std::string name;
        if (network != nullptr)
            for (const NetworkManager::TableBoardEntry& e : network->GetTableBoard())
                if (e.steamID == slot->ownerId)
                {
                    name = e.name;
                    break;
                }
        m_Shown.nameText = GameGUI::FitTextToWidth(nameFont, name, 84.0f);
        PanelText(nameFont, m_Shown.nameText, at(layout.nameOffset), kPanelWhite);
    }
    else if (waiting)
    {
        m_Shown.nameText = GameGUI::FitTextToWidth(nameFont, entry.name, 84.0f);
        // The same 0.65 as the waiting panel's alpha, repeated here because text does not take the
        // immediate colour.
        const Vector4 faded{1, 1, 1, 0.65f};
        PanelText(nameFont, m_Shown.nameText, at(layout.nameOffset), faded);
        std::string word = "Waiting";
        if (ScriptManager* scripts = ScriptManager::Get())
        {
            // The "and" keeps the lookup from failing while the script has no MenuTexts table; any
            // result that is not a string leaves the English word.
            const SValue text = scripts->Eval("MenuTexts and MenuTexts['Waiting']", nullptr);
            if (text.GetType() == VT_STRING)
                word = text.ToStdString();
        }
        PanelText(nameFont, word, at(Vector2{layout.nameOffset.x, layout.nameOffset.y + 24.0f}), faded);
    }
    // 13. Lives, or the respawn count-down.
    const int32_t mode = game->GetGameMode();
    const bool survival = mode == Game::GM_SURVIVAL || mode == Game::GM_TIMED_SURVIVAL;
    if (slot != nullptr)
    {
        const bool single = !networkGame || game->GetPlayerCount() <= 1;
        char buffer[32];
        // Alone outside survival, the lives left after the present one are shown: 3 lives read
        // "2". Alone in survival there is only a dash. With several players a living character
        // shows a dash, and a dead or absent one the seconds until respawn, rounded to the
        // nearest: 2600000 times 1e-6 prints "3".
        if (!survival && single)
            std::snprintf(buffer, sizeof(buffer), "%i", slot->lives - 1);
        else if (single || (character != nullptr && !character->IsDead()))
            std::snprintf(buffer, sizeof(buffer), "-");
        else
            std::snprintf(buffer, sizeof(buffer), "%.0f",
                          static_cast<double>(Game::GetRespawnTimeLeft(game->GetGameClock(), *slot)) * 1e-6);
        m_Shown.livesText = buffer;
        Font* font = GetMenuFont(layout.livesFontSize, 0);
        const float x = origin.x + layout.livesCentre.x - PanelTextWidth(font, m_Shown.livesText) * 0.5f;
        PanelText(font, m_Shown.livesText, Vector2{x, origin.y + layout.livesCentre.y}, kPanelYellow);
    }
    // 14. Survival ranking at the right edge of the screen.
    if (slot != nullptr && survival)
    {
        char buffer[32];
        std::snprintf(buffer, sizeof(buffer), "%u", static_cast<uint32_t>(slot->score));
        m_Shown.rankText = buffer;
        bool best = true;
        for (int32_t i = 0; i < 4; ++i)
        {
            const PlayerSlot& other = game->GetPlayerSlot(i);
            // Only a strictly higher score takes the lead away, so players who tie for the top are
            // all yellow. The slot's comparison with itself is harmless for the same reason.
            if (other.IsOccupied() && static_cast<uint32_t>(other.score) > static_cast<uint32_t>(slot->score))
                best = false;
        }
        m_Shown.rankColour = best ? kPanelYellow : kPanelWhite;
        const float screenWidth = GetParent() != nullptr ? GetParent()->m_ClientRect.w : 0.0f;
        Font* font = GetMenuFont(16.0f, 0);
        // The ranking has one row for each panel index, 35 apart, so the panels do not write over
        // one another: index 2 is 70 below index 0.
        const float row = 35.0f * static_cast<float>(m_Index);
        PanelRenderState(1.0f);
        PanelQuad(gui, 20, Vector2{screenWidth - 37.0f, 44.0f + row}, Vector2{32, 32},
                  Vector4{column, m_Shown.portraitV, column + 1.0f / 9.0f, m_Shown.portraitV + 0.5f});
        // Right-aligned: the text ends 42 from the screen's edge, 5 clear of the small portrait
        // that starts at 37.
        PanelText(font, m_Shown.rankText,
                  Vector2{screenWidth - PanelTextWidth(font, m_Shown.rankText) - 42.0f, 60.0f + row}, m_Shown.rankColour,
                  true);
    }
    // 15. No cull override any more.
    if (Renderer* renderer = Renderer::Get())
        renderer->SetForceCullModeCB(SValue::FromInt(-1), 0);
}

void GUIPlayer::DrawWeaponCard(Weapon* weapon, const Vector3& position, int32_t cardSlot, bool selected)
{
    // The slot indexes the three-entry angle and shadow tables below, so it has to be 0 to 2.
    if (weapon == nullptr || cardSlot < 0 || cardSlot > 2)
        return;
    const SValue image = weapon->Get("DisplayImage");
    auto* instance = image.GetType() == VT_OBJECT ? dynamic_cast<TextureInstance*>(image.AsObject()) : nullptr;
    auto* texture = instance != nullptr ? FastCast<TextureResourceBase>(instance->GetMaster()) : nullptr;
    if (texture == nullptr)
        return;
    // The load is asked for only from the untouched state, so a load under way is not requested
    // again each frame. Until the texture is ready the card is simply left out.
    if (!texture->IsLoaded() && texture->GetLoadingState() == ILoadable::LS_NONE)
        texture->RequestLoad();
    // Reset before the readiness test, so the idle time is cleared on every frame the card is
    // wanted, also while it still loads.
    texture->SetIdleTime(0.0f);
    if (!texture->IsReady())
        return;
    ImmediateRenderer* immediate = ImmediateRenderer::Get();
    if (immediate == nullptr)
        return;
    BindHUDImage(texture);
    immediate->Color(1, 1, 1, 1);
    immediate->Begin(PRIM_TRIANGLESTRIP);
    // The card is 160 by 240 before scaling: 136 by 204 when selected, 120 by 180 otherwise.
    const float s = selected ? 0.85f : 0.75f;
    constexpr float cardAngles[3] = {-25.0f, 0.0f, 25.0f};
    // The cards fan out by 25 degrees to either side, each turning about its position, a point 168
    // below the card's top edge and 72 above its bottom edge.
    const float a = cardAngles[cardSlot] * 3.14159265f / 180.0f;
    const float c = std::cos(a);
    const float sn = std::sin(a);
    // Emits four corners in strip order: top left, top right, bottom left, bottom right. It must
    // run between Begin and End. The shift is added before the rotation and scaling, so a shadow's
    // offset turns and shrinks with its card.
    auto quad = [&](float dx, float dy, float u0, float u1)
    {
        const float xs[4] = {-80, 80, -80, 80};
        const float ys[4] = {-168, -168, 72, 72};
        const float us[4] = {u0, u1, u0, u1};
        const float vs[4] = {0, 0, 1, 1};
        for (int i = 0; i < 4; ++i)
        {
            const float x = xs[i] + dx;
            const float y = ys[i] + dy;
            immediate->TexCoord0(us[i], vs[i]);
            immediate->Vertex3(position.x + (x * c - y * sn) * s, position.y + (x * sn + y * c) * s, position.z);
        }
    };
    // The image holds three pictures side by side: the plain card, the selected card and the
    // shadow. The shadow goes first so that the card covers it; a selected card has none.
    if (!selected)
    {
        constexpr float shadowX[3] = {-4.0f, 0.0f, 4.0f};
        quad(shadowX[cardSlot], 8.0f, 0.66f, 1.0f);
        // The shadow and the card are one strip: the break joins them with degenerate triangles.
        immediate->BreakStrip();
        quad(0.0f, 0.0f, 0.0f, 0.33f);
    }
    else
        quad(0.0f, 0.0f, 0.33f, 0.66f);
    immediate->End();
}

} // namespace Keystone
