/*
 * Draws screen-space feedback from state kept between frames. Hits queue up through
 * ShowDamageMark; a Draw that has both a camera and a character shows them around the character,
 * ages them by game time and drops the spent ones. Body heat and health are eased a step per Draw
 * and become the alphas of two full-screen tints, drawn after the marks. Reset clears the queue
 * and the eased values, so nothing carries over from earlier play.
 */
#include "game/frontend/GUIInGame.h"

#include <cmath>

#include "engine/kernel/Application.h"
#include "engine/render/ImmediateRenderer.h"
#include "engine/render/RenderTypes.h"
#include "engine/render/Renderer.h"
#include "engine/scene/Camera.h"
#include "engine/scene/Scene.h"
#include "engine/scene/SceneManager.h"
#include "game/actors/Character.h"
#include "game/flow/Game.h"
#include "game/frontend/GameGUI.h"
#include "game/frontend/HUDDrawing.h"

namespace Keystone
{

namespace
{

// The local player's character, none when its slot holds none or it was deleted.
Character* LocalCharacter()
{
    Game* game = Game::Get();
    if (game == nullptr)
        return nullptr;
    const int32_t slot = game->GetLocalPlayerSlot();
    // The slot is checked before it is used as an index; a value outside the range counts as no
    // local player.
    if (slot < 0 || slot >= Game::kPlayerSlotCount)
        return nullptr;
    Character* character = game->GetPlayerSlot(slot).character;
    return character != nullptr && !character->IsDeleted() ? character : nullptr;
}

Entity* ActiveCamera()
{
    const SceneManager* scenes = SceneManager::Get();
    const Scene* scene = scenes != nullptr ? scenes->GetCurrentScene() : nullptr;
    return scene != nullptr ? scene->GetCamera() : nullptr;
}

// The game's frame time; a stopped clock (time factor 0) ages nothing.
float InGameFrameSeconds()
{
    const Application* application = Application::GetInstance();
    // Without an application object the frame time is used as it is; only a known time factor of 0
    // or less holds the marks.
    if (application != nullptr && application->GetTimeFactor() <= 0.0f)
        return 0.0f;
    return Game::GetFrameSeconds();
}

double InGameClockSeconds()
{
    const Application* application = Application::GetInstance();
    return application != nullptr ? application->GetTotalTimeSeconds() : 0.0;
}

void FullScreenTint(TextureResourceBase* texture, float alpha, float w, float h)
{
    ImmediateRenderer* immediate = ImmediateRenderer::Get();
    BindHUDImage(texture);
    if (immediate == nullptr)
        return;
    immediate->Color(1.0f, 1.0f, 1.0f, alpha);
    immediate->Begin(PRIM_TRIANGLELIST);
    DrawRotatedQuad(w * 0.5f, h * 0.5f, w, h, 0.0f);
    immediate->End();
}

} // namespace

// Only emits vertices: the caller binds the texture, sets the colour and opens the triangle list,
// which lets many quads share one Begin and End.
void DrawRotatedQuad(float cx, float cy, float width, float height, float angle)
{
    ImmediateRenderer* immediate = ImmediateRenderer::Get();
    if (immediate == nullptr)
        return;
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    const float hw = width * 0.5f;
    const float hh = height * 0.5f;
    // Corners: top-left, top-right, bottom-left, bottom-right.
    const float dx[4] = {-hw, hw, -hw, hw};
    const float dy[4] = {-hh, -hh, hh, hh};
    const float u[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    const float v[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    // Two triangles share the diagonal from top-right to bottom-left, so corners 1 and 2 are sent
    // twice.
    for (int corner : {0, 1, 2, 1, 2, 3})
    {
        immediate->TexCoord0(u[corner], v[corner]);
        // With y running down the screen, a positive angle turns the quad counterclockwise: at a
        // quarter turn the top edge's middle (0, -hh) lands at (cx - hh, cy), on the left.
        immediate->Vertex3(cx + dx[corner] * c + dy[corner] * s, cy - dx[corner] * s + dy[corner] * c, 0.5f);
    }
}

GUIInGame::GUIInGame(const char* name) : GUIBase(name)
{
    m_Pivot = Vector2{0.0f, 0.0f};
    m_Alignment = ALIGN_LEFT | ALIGN_TOP;
    Reset();
}

void GUIInGame::Reset()
{
    // The frost and tint alphas are left out because each Draw zeroes them first.
    m_DamageIndicators.clear();
    m_LowHealthAlpha = 0.0f;
    m_SmoothedBodyHeat = 100.0f;
}

void GUIInGame::LowHealthTarget(float health, float maximum, float& target, float& rate)
{
    bool low = false;
    bool middle = false;
    if (maximum <= 0.0f)
        low = health <= 0.0f;
    else
    {
        const float r = health / maximum;
        // For example, 30 of 100 gives r = 0.3, the middle band: target 0.35 at rate 0.1. Exactly
        // 0.2 is already middle, and exactly 0.4 is healthy, where the tint fades at half that
        // rate.
        low = r < 0.2f;
        middle = !low && r < 0.4f;
    }
    target = low ? 0.85f : (middle ? 0.35f : 0.0f);
    rate = low || middle ? 0.1f : 0.05f;
}

void GUIInGame::Draw()
{
    // Zeroed before the early return below, so the getters report 0 for a frame that drew no
    // tints.
    m_FrostAlpha = 0.0f;
    m_TintAlpha = 0.0f;
    Renderer* renderer = Renderer::Get();
    const float w = renderer != nullptr ? static_cast<float>(renderer->GetBackBufferWidth()) : 0.0f;
    const float h = renderer != nullptr ? static_cast<float>(renderer->GetBackBufferHeight()) : 0.0f;
    Entity* camera = ActiveCamera();
    Character* character = LocalCharacter();
    GameGUI* gui = GetGameGUI();
    ImmediateRenderer* immediate = ImmediateRenderer::Get();
    if (camera != nullptr)
    {
        // With a camera but no character the marks are neither drawn nor aged; they wait for a
        // later Draw or a Reset.
        if (character == nullptr)
            return;
        // The marks turn about the character's place on the screen (the middle for a camera
        // without a projection).
        float sx = 0.5f;
        float sy = 0.5f;
        if (const auto* view = dynamic_cast<const Camera*>(camera))
        {
            const Matrix4& m = view->GetViewProjectionMatrix();
            const Vector3& p = character->GetPos();
            const float cx = p.x * m[0][0] + p.y * m[1][0] + p.z * m[2][0] + m[3][0];
            const float cy = p.x * m[0][1] + p.y * m[1][1] + p.z * m[2][1] + m[3][1];
            const float cw = p.x * m[0][3] + p.y * m[1][3] + p.z * m[2][3] + m[3][3];
            // Dividing by a zero cw is avoided by leaving the marks at the middle of the screen.
            if (cw != 0.0f)
            {
                sx = cx / cw * 0.5f + 0.5f;
                // Clip space runs from -1 to 1 with y up, the screen from 0 to 1 with y down,
                // hence the flip: cy / cw = 0.5 gives sy = 0.25.
                sy = 1.0f - (cy / cw * 0.5f + 0.5f);
            }
        }
        BindHUDImage(gui != nullptr ? gui->GetTexture(37) : nullptr);
        // Marks scale with the screen height: 256 pixels at 1080, 128 at 540.
        const float side = h / 1080.0f * 256.0f;
        const float seconds = InGameFrameSeconds();
        if (immediate != nullptr && !m_DamageIndicators.empty())
            immediate->Begin(PRIM_TRIANGLELIST);
        std::vector<DamageIndicator> kept;
        kept.reserve(m_DamageIndicators.size());
        for (DamageIndicator mark : m_DamageIndicators)
        {
            if (immediate != nullptr)
            {
                // Drawn before it is aged, so a new mark shows at least once. A default mark
                // starts at alpha 1 (0.5 * 2) and is at 0.5 with a quarter second left.
                immediate->Color(1.0f, 1.0f, 1.0f, mark.timeLeft * 2.0f);
                DrawRotatedQuad(sx * w, sy * h, side, side, mark.angle);
            }
            mark.timeLeft -= seconds;
            if (mark.timeLeft > 0.0f)
                kept.push_back(mark);
        }
        if (immediate != nullptr && !m_DamageIndicators.empty())
            immediate->End();
        // Replaced only after End, since Begin and End both test the old list for being empty and
        // must agree.
        m_DamageIndicators = std::move(kept);
    }
    if (character != nullptr)
    {
        // Closes a tenth of the gap per Draw: from 100 with a body heat of 50 it goes to 95, then
        // 90.5.
        m_SmoothedBodyHeat += (character->GetBodyHeat() - m_SmoothedBodyHeat) * 0.1f;
        const auto pulse = static_cast<float>(std::sin(4.0 * InGameClockSeconds()) * 0.1);
        if (m_SmoothedBodyHeat < 100.0f)
        {
            // A smoothed heat of 60 gives 0.4, and the pulse, at most 0.1, moves it by no more
            // than 0.01.
            m_FrostAlpha = 1.0f - m_SmoothedBodyHeat * 0.01f + pulse * 0.1f;
            FullScreenTint(gui != nullptr ? gui->GetTexture(39) : nullptr, m_FrostAlpha, w, h);
        }
        float target = 0.0f;
        float rate = 0.0f;
        LowHealthTarget(character->GetHealth(), character->GetMaxHealth(), target, rate);
        // The same easing with the chosen rate, so crossing a health threshold fades the tint
        // instead of making it jump.
        m_LowHealthAlpha += (target - m_LowHealthAlpha) * rate;
        m_TintAlpha = pulse + m_LowHealthAlpha;
        FullScreenTint(gui != nullptr ? gui->GetTexture(38) : nullptr, m_TintAlpha, w, h);
    }
}

} // namespace Keystone
