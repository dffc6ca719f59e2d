/*
 * Collects typed characters into an input line, keeps a bounded history of chat lines and draws
 * both, along with a network panel and a lag icon. OnInput edits the line while m_Typing is set
 * and passes a finished one to SubmitLine, which treats it as a command or as a message to store
 * and send; received lines enter the same history without being sent. Draw also keeps the time: it
 * advances the idle, display and caret timers, so typing times out and old lines disappear only as
 * the element is drawn.
 */
#include "game/frontend/GUIChat.h"

#include <algorithm>
#include <cmath>

#include "engine/kernel/Application.h"
#include "engine/kernel/Format.h"
#include "engine/kernel/Input.h"
#include "engine/render/ImmediateRenderer.h"
#include "engine/render/RenderTypes.h"
#include "engine/render/Renderer.h"
#include "engine/render/ShaderManager.h"
#include "engine/render/texture/TextureResources.h"
#include "game/flow/Game.h"
#include "game/frontend/FrontEndLookups.h"
#include "game/frontend/HUDDrawing.h"
#include "game/frontend/MenuFont.h"
#include "game/net/NetworkManager.h"
#include "ui/fonts/Font.h"

namespace Keystone
{

namespace
{

constexpr uint32_t kChatBackspace = 8;
constexpr uint32_t kChatReturn = 13;
constexpr uint32_t kChatEscape = 27;
constexpr uint32_t kChatFirstPrintable = 32;

Font* ChatFont()
{
    return GetChatFont(GUIChat::kChatFontSize);
}

// The overlay's font: the game GUI's system font when it is there, else a small menu face.
Font* ChatSystemFont()
{
    if (FontManager* fonts = FontManager::Get())
    {
        if (Font* system = fonts->FindFont("gui/sys_font"))
            return system;
    }
    return GetMenuFont(12, 0);
}

float ChatStepSeconds()
{
    // The step is in microseconds, so 20000 gives 0.02 seconds. Without an application the step is
    // 0 and the timers stand still.
    const Application* application = Application::GetInstance();
    return application != nullptr ? static_cast<float>(double(application->GetTimerStepUs()) * 1e-6) : 0.0f;
}

void ChatShadowedText(Font* font, const std::string& text, float x, float y, float shadowOffset)
{
    if (font == nullptr || text.empty())
        return;
    // The shadow goes first so that the white text covers it; rounding down puts both on whole
    // units.
    font->DrawText(text.c_str(), Vector4{0.0f, 0.0f, 0.0f, 1.0f}, Vector2{std::floor(x + shadowOffset), std::floor(y + shadowOffset)}, false);
    font->DrawText(text.c_str(), Vector4{1.0f, 1.0f, 1.0f, 1.0f}, Vector2{std::floor(x), std::floor(y)}, false);
}

// One screen-space quad from (x0, y0) to (x1, y1) with the texture rectangle (u0, v0)-(u1, v1).
void ChatQuad(float x0, float y0, float x1, float y1, const Vector4& colour, float u0, float v0, float u1, float v1)
{
    ImmediateRenderer* immediate = ImmediateRenderer::Get();
    if (immediate == nullptr)
        return;
    immediate->Begin(PRIM_TRIANGLESTRIP);
    immediate->Color(colour);
    // Top left, top right, bottom left, bottom right: in this order the strip's two triangles fill
    // the rectangle.
    const float corners[4][4] = {{x0, y0, u0, v0}, {x1, y0, u1, v0}, {x0, y1, u0, v1}, {x1, y1, u1, v1}};
    for (const auto& c : corners)
    {
        immediate->TexCoord0(c[2], c[3]);
        immediate->Vertex3(c[0], c[1], 0.5f);
    }
    immediate->End();
}

} // namespace

// Sums single-character widths until the limit is reached, then overwrites the last kept
// characters with dots, so the result has no more characters than fitted. With characters 10 wide
// and a limit of 45, "Roberto" keeps "Robe" and becomes "Ro..". Without a font nothing can be
// measured and the text comes back whole.
std::string FitChatText(Font* font, const std::string& text, float maxWidth)
{
    if (font == nullptr)
        return text;
    std::string kept;
    float width = 0.0f;
    bool cut = false;
    char one[2] = {0, 0};
    for (const char c : text)
    {
        one[0] = c;
        width += static_cast<float>(static_cast<uint32_t>(font->GetTextWidth(one)));
        if (width >= maxWidth)
        {
            cut = true;
            break;
        }
        kept += c;
    }
    if (cut)
    {
        // Two kept characters get one dot and a single one gets none, so the first character
        // always survives.
        if (kept.size() > 2)
            kept[kept.size() - 2] = '.';
        if (kept.size() > 1)
            kept.back() = '.';
    }
    return kept;
}

GUIChat::GUIChat(const char* name) : GUIBase(name) {}

int32_t GUIChat::OnInput(int32_t event, uint32_t a, uint32_t b)
{
    // While typing, key events are answered as blocked, and the text comes from GUI_CHAR alone.
    if (m_Typing && (event == GUI_KEY_DOWN || event == GUI_KEY_UP))
        return GUI_RESULT_BLOCKED;
    if (event != GUI_CHAR)
        return GUIBase::OnInput(event, a, b);
    if (!m_Typing)
    {
        // Return opens the line and is not itself typed. Resetting both timers starts the idle
        // countdown afresh and brings the history into view.
        if (a != kChatReturn)
            return GUIBase::OnInput(event, a, b);
        m_InputIdleTime = 0.0f;
        m_TimeSinceMessage = 0.0f;
        m_Typing = true;
        return GUI_RESULT_BLOCKED;
    }
    switch (a)
    {
        case kChatReturn:
            if (!m_Input.empty())
            {
                // SubmitLine takes a reference, so it gets a copy: m_Input is already empty by the
                // time it runs.
                const std::string line = m_Input;
                m_Input.clear();
                m_InputIdleTime = 0.0f;
                SubmitLine(line, true);
            }
            // Reached for an empty line too, so Return on its own just closes the input.
            m_Typing = false;
            break;
        case kChatEscape:
            m_Input.clear();
            m_Typing = false;
            break;
        case kChatBackspace:
            m_InputIdleTime = 0.0f;
            m_TimeSinceMessage = 0.0f;
            // Removing from an empty string would be undefined, so Backspace then only resets the
            // timers.
            if (!m_Input.empty())
                m_Input.pop_back();
            break;
        default:
        {
            m_InputIdleTime = 0.0f;
            m_TimeSinceMessage = 0.0f;
            // Control characters would go into a line the other machines draw: not typed.
            char local = 0;
            // A code without a local character is dropped, though it has already reset the timers.
            if (a >= kChatFirstPrintable && Game::LookupLocalCode(a, local))
                m_Input += local;
            break;
        }
    }
    return GUI_RESULT_BLOCKED;
}

// `send` is true for a line typed here and false for one that was received.
void GUIChat::SubmitLine(const std::string& line, bool send)
{
    if (line.empty())
        return;
    m_TimeSinceMessage = 0.0f;
    // Received lines are only shown: never taken as commands (a peer's "-netstat" must not
    // toggle this machine's overlay) and never sent on; and they are bounded, since the whole
    // history is wrapped on every frame it shows.
    if (!send)
        m_Lines.push_back(line.substr(0, kMaxReceivedLength));
    else if (line.size() > 1 && line[0] == '-')
    {
        m_Lines.push_back(line);
        // The command is the word between the dash and the first space: in "-netstat now" the
        // space is at 8, so 7 characters from position 1 give "netstat". An unknown command is
        // still stored in the history but does nothing else. A lone "-" is too short to come here
        // and is sent as a message.
        const std::string command = line.substr(1, line.find(' ') == std::string::npos ? std::string::npos
                                                                                        : line.find(' ') - 1);
        if (command == "netstat")
            m_ShowNetStats = !m_ShowNetStats;
    }
    else
    {
        // A message shows here as the others read it, with the sender's name.
        const Game* game = Game::Get();
        // The name is shortened before it is joined to the line, so a long one cannot crowd out
        // the message. Without a game it is empty and the message begins with ": ".
        const std::string name = FitChatText(ChatFont(), game != nullptr ? game->GetUserName() : std::string(),
                                             kNameWidth);
        const std::string message = name + ": " + line;
        m_Lines.push_back(message);
        if (NetworkManager* network = NetworkManager::Get())
            network->SendChat(message);
    }
    // The oldest lines go first, and this runs for all three kinds of line.
    while (m_Lines.size() > kMaxLines)
        m_Lines.pop_front();
}

// Joins the history, wraps it to the box and trims it from the top. `lineFeeds` returns the count
// left in the text, which Draw needs to place the block.
std::string GUIChat::VisibleText(Font* font, int32_t& lineFeeds) const
{
    const float h = font != nullptr ? static_cast<float>(font->GetFontSize()) : static_cast<float>(kChatFontSize);
    // A box 200 high with font size 20 holds 10 lines, less 5, so 5 line feeds may stay, which is
    // six lines of text. A low box stops at 0 instead of going negative.
    const int32_t most = std::max(0, static_cast<int32_t>(m_WorldSize.y / h) - 5);
    std::string joined;
    for (const std::string& line : m_Lines)
    {
        if (!joined.empty())
            joined += '\n';
        joined += line;
    }
    std::string text = font != nullptr
                           ? font->WrapText(joined.c_str(), static_cast<int32_t>(m_WorldSize.x - 24.0f))
                           : joined;
    lineFeeds = static_cast<int32_t>(std::count(text.begin(), text.end(), '\n'));
    if (lineFeeds > most)
    {
        // Cut after the (lineFeeds - most)-th line feed: the newest lines stay.
        std::size_t at = 0;
        // The search cannot fail, since the loop makes no more passes than there are line feeds:
        // with 9 of them and 5 allowed, four passes leave `at` just after the fourth.
        for (int32_t i = 0; i < lineFeeds - most; ++i)
            at = text.find('\n', at) + 1;
        text.erase(0, at);
        lineFeeds = most;
    }
    return text;
}

std::string GUIChat::InputLineText() const
{
    std::string text = ">" + m_Input;
    // The phase runs through one second, so the caret shows during the second half of each.
    if (m_CaretPhase > 0.5f)
        text += '|';
    return text;
}

void GUIChat::Draw()
{
    const Input* input = Input::GetInstance();
    // The key flips the same flag as the "-netstat" command.
    if (input != nullptr && input->KeyPress(kNetStatsKey))
        m_ShowNetStats = !m_ShowNetStats;
    Font* font = ChatFont();
    const float h = font != nullptr ? static_cast<float>(font->GetFontSize()) : static_cast<float>(kChatFontSize);
    const float dt = ChatStepSeconds();
    // Running out of time ends typing but leaves m_Input as it is, so opening the line again
    // continues the unfinished text; Escape discards it.
    if (m_InputIdleTime < kInputIdleSeconds)
        m_InputIdleTime += dt;
    else
        m_Typing = false;
    if (m_TimeSinceMessage < kShowSeconds)
        m_TimeSinceMessage += dt;
    m_CaretPhase += dt;
    // Subtracting instead of setting to 0 carries the excess over, which keeps the blink even.
    if (m_CaretPhase > 1.0f)
        m_CaretPhase -= 1.0f;

    BindHUDImage(nullptr);
    const Game* game = Game::Get();
    const bool inGame = game != nullptr && game->GetState() == Game::GS_GAME;
    // Outside GS_GAME the history shows whatever the timer says; in play it goes once kShowSeconds
    // have passed since the last activity.
    if (m_TimeSinceMessage < kShowSeconds || !inGame)
    {
        int32_t lineFeeds = 0;
        const std::string text = VisibleText(font, lineFeeds);
        // Each line feed lifts the start by one font height, so the block grows upwards from a
        // fixed last line. With the box's bottom at 400, font size 20 and 5 line feeds, the text
        // starts at 256.
        const float y = m_WorldSize.y + m_WorldPos.y + 16.0f - static_cast<float>(lineFeeds) * h - 3.0f * h;
        ChatShadowedText(font, text, m_WorldPos.x, y, 1.0f);
    }
    if (m_Typing)
    {
        // Raised on each draw while typing, first among its siblings and then with its parent.
        if (GUIBase* parent = GetParent())
        {
            parent->BringChildToFront(this);
            parent->BringToFront();
        }
        // The shadow one pixel below only: the line sits on the box's bottom edge.
        const std::string line = InputLineText();
        if (font != nullptr)
        {
            font->DrawText(line.c_str(), Vector4{0.0f, 0.0f, 0.0f, 1.0f},
                           Vector2{std::floor(m_WorldPos.x), std::floor(m_WorldPos.y + m_WorldSize.y - 6.0f)}, false);
            font->DrawText(line.c_str(), Vector4{1.0f, 1.0f, 1.0f, 1.0f},
                           Vector2{std::floor(m_WorldPos.x), std::floor(m_WorldPos.y + m_WorldSize.y - 7.0f)}, false);
        }
    }
    DrawNetStats();
    DrawLagIcon();
    GUIBase::Draw();
}

void GUIChat::DrawNetStats()
{
    NetworkManager* network = NetworkManager::Get();
    if (!m_ShowNetStats || network == nullptr || !(network->IsServer() || network->IsConnected()))
        return;
    const auto& board = network->GetTableBoard();
    // A server gets a row for each board entry but one, as its own is not listed, and at least one
    // row; a client gets one. Four entries make 3 rows, which puts the panel's bottom at 92.
    const int32_t rows = network->IsServer() ? std::max(1, static_cast<int32_t>(board.size()) - 1) : 1;
    if (ShaderManager* shaders = ShaderManager::Get())
        shaders->SetupBasicPass(false, false, false);
    // The background is a plain colour, so no texture may stay bound; BindHUDImage runs again
    // before the text.
    if (Renderer* renderer = Renderer::Get())
        renderer->SetTexture(0, nullptr);
    ChatQuad(24.0f, 16.0f, 460.0f, 44.0f + 16.0f * static_cast<float>(rows), Vector4{0.0f, 0.0f, 0.0f, 0.8f}, 0.0f,
             0.0f, 1.0f, 1.0f);
    BindHUDImage(nullptr);
    Font* font = ChatSystemFont();
    if (font == nullptr)
        return;
    const NetworkManager::TrafficFigures traffic = network->GetTrafficFigures();
    const Vector4 green{0.0f, 1.0f, 0.0f, 1.0f};
    font->DrawText(Format("Network: sent %.2f k[%.2f k] recv %.2f k [%.2f k] Lag = %d",
                          static_cast<double>(traffic.sentPerSecond) / 1024.0,
                          static_cast<double>(traffic.mostSentPerSecond) / 1024.0,
                          static_cast<double>(traffic.receivedPerSecond) / 1024.0,
                          static_cast<double>(traffic.mostReceivedPerSecond) / 1024.0, network->GetLag()),
                   green, Vector2{32.0f, 32.0f}, false);
    float y = 48.0f;
    for (const NetworkManager::TableBoardEntry& entry : board)
    {
        const int32_t ping = network->GetPeerPing(entry.steamID);
        // Skipped entries do not advance y, so the rows drawn stay without gaps.
        if (entry.steamID == network->GetLocalUserID() || ping < 0)
            continue;
        // The higher limit must be tested first, or the worst pings would show yellow. A ping
        // equal to kSlowPing is still green.
        const Vector4 colour = ping > kLagIconPing ? Vector4{1.0f, 0.0f, 0.0f, 1.0f}
                               : ping > kSlowPing  ? Vector4{1.0f, 1.0f, 0.0f, 1.0f}
                                                   : green;
        font->DrawText(Format("%s %sping: %d", entry.name.c_str(), entry.steamID == network->GetHostID() ? "[Host] " : "", ping),
                       colour, Vector2{32.0f, y}, false);
        y += 16.0f;
    }
}

void GUIChat::DrawLagIcon()
{
    const NetworkManager* network = NetworkManager::Get();
    const Renderer* renderer = Renderer::Get();
    if (network == nullptr || renderer == nullptr || network->GetLag() <= kLagIconPing)
        return;
    const auto width = static_cast<float>(renderer->GetBackBufferWidth());
    // Asked for when first shown: a game that never lags reads nothing.
    if (m_LagIcon == nullptr)
        m_LagIcon = GetGUITexture(kLagIconImage);
    BindHUDImage(m_LagIcon);
    // The icon is 48 by 48, 16 in from the right edge: at width 1280 it spans x 1216 to 1264.
    // Stopping u at 0.5 draws only the left half of the image.
    ChatQuad(width - 64.0f, 16.0f, width - 16.0f, 64.0f, Vector4{1.0f, 1.0f, 1.0f, 1.0f}, 0.0f, 0.0f, 0.5f, 1.0f);
}

} // namespace Keystone
