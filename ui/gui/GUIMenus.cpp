/*
 * Builds preset menu and popup widgets and moves the cursor between menu buttons by direction. The
 * popup button is a menu button with some settings replaced, and its click handler passes its
 * value two levels up the tree. Navigation sends one query through the tree from the navigation
 * root, which fills a list of candidate buttons, then scores each by distance and angle from the
 * pointer and warps the cursor to the lowest score.
 */
#include "ui/gui/GUIMenus.h"

#include <cmath>

#include "engine/kernel/Application.h"
#include "engine/kernel/Input.h"
#include "ui/gui/FrontEnd.h"
#include "ui/gui/GUI.h"
#include "ui/gui/GUIButton.h"
#include "ui/gui/GUIEventArg.h"
#include "ui/gui/GUIRect.h"

namespace Keystone
{

namespace
{

// A cosine of 0.25 is an angle of about 75.5 degrees to either side of the direction.
constexpr float kNavigationThreshold = 0.25f;
// The starting best score. A score is at most 64 times the distance, so offsets of screen size
// stay far below it.
constexpr float kNoWinnerScore = 100000000.0f;
const Vector4 kWhite{1, 1, 1, 1};
const Vector4 kClear{0, 0, 0, 0};

} // namespace

GUIBase* GetNavigationRoot()
{
    // A front end may exist without a navigation root of its own; the search then goes on to the
    // GUI's root.
    if (IGUIFrontEnd* frontEnd = IGUIFrontEnd::Get())
        if (GUIBase* root = frontEnd->GetNavigationRoot())
            return root;
    GUI* gui = GUI::Get();
    return gui != nullptr ? gui->GetRoot() : nullptr;
}

// A null text gives an empty caption. With a null parent the button comes back unattached, and the
// caller has to put it in a tree or delete it.
GUIMenuButton* CreateMenuButton(GUIBase* parent, int64_t value, float x, const char* text, float width,
                                float height)
{
    auto* button = new GUIMenuButton("");
    button->m_Position = Vector2{x, 180.0f};
    button->m_UserValue = value;
    button->m_Text = text != nullptr ? text : "";
    button->m_Alignment = GUIBase::ALIGN_LEFT | GUIBase::ALIGN_VCENTER;
    button->m_TextAlignment = GUIBase::ALIGN_HCENTER | GUIBase::ALIGN_VCENTER;
    button->m_Size = Vector2{width, height};
    button->m_Pivot = Vector2{0.5f, 0.5f};
    button->m_Color = kWhite;
    button->m_HoverColor = kWhite;
    button->m_PressedColor = kWhite;
    button->m_FontSize = 32.0f;
    if (parent != nullptr)
        parent->AddChild(button);
    return button;
}

// The button is already attached to the parent when the popup settings replace the menu ones. The
// parent should be a panel inside the popup, not the popup itself, because StorePopupResult writes
// to the parent's parent.
GUIMenuButton* CreatePopupButton(GUIBase* parent, int64_t value, float x, const char* text)
{
    GUIMenuButton* button = CreateMenuButton(parent, value, x, text, -1.0f, 32.0f);
    button->m_Alignment = GUIBase::ALIGN_HCENTER | GUIBase::ALIGN_TOP;
    button->m_Pivot = Vector2{0.5f, 0.5f};
    button->m_TextAlignment = GUIBase::ALIGN_HCENTER | GUIBase::ALIGN_VCENTER;
    button->m_OnClick = &StorePopupResult;
    button->m_Color = kClear;
    button->m_HoverColor = kClear;
    button->m_PressedColor = kClear;
    // From (-1, 32) to (4, 37): the width is a placeholder until the caption sizes it.
    button->m_Size = Vector2{button->m_Size.x + 5.0f, button->m_Size.y + 5.0f};
    return button;
}

GUIMenuText* CreatePopupText(GUIBase* parent, const char* text)
{
    auto* label = new GUIMenuText("");
    label->m_Text = text != nullptr ? text : "";
    label->m_Position = Vector2{0.0f, 80.0f};
    label->m_Size = Vector2{800.0f, 32.0f};
    label->m_Pivot = Vector2{0.5f, 0.5f};
    label->m_Alignment = GUIBase::ALIGN_HCENTER | GUIBase::ALIGN_TOP;
    label->m_TextAlignment = GUIBase::ALIGN_HCENTER | GUIBase::ALIGN_VCENTER;
    label->m_Color = kClear;
    label->m_HoverColor = kClear;
    label->m_FontSize = 32.0f;
    label->m_TextColor = kWhite;
    if (parent != nullptr)
        parent->AddChild(label);
    return label;
}

int32_t StorePopupResult(GUIMenuButton* button)
{
    // A popup button put straight under a panel that has no parent has no popup to answer to.
    GUIBase* parent = button != nullptr ? button->GetParent() : nullptr;
    GUIBase* popup = parent != nullptr ? parent->GetParent() : nullptr;
    if (popup != nullptr)
        popup->m_UserValue = button->m_UserValue;
    return GUIBase::GUI_RESULT_HANDLED;
}

// The factor in brackets runs from 1 straight ahead through 1.5 at a right angle to 2 directly
// behind, provided the direction is a unit vector. At distance 100, a button straight ahead scores
// 3200 and one 60 degrees off scores 4000, so one straight ahead at 120, with 3840, still beats
// the latter.
float NavigationScore(const Vector2& direction, const Vector2& offset)
{
    float length = std::sqrt(offset.x * offset.x + offset.y * offset.y);
    // Avoids a division by zero when the pointer is exactly on the centre; the score is then 1.5 *
    // 32 = 48.
    if (length == 0.0f)
        length = 1.0f;
    const float cosine = (direction.x * offset.x + direction.y * offset.y) / length;
    return (2.0f - (cosine + 1.0f) * 0.5f) * length * 32.0f;
}

CursorWarp WarpCursorToButtonInDirection(const Vector2& direction)
{
    CursorWarp warp;
    GUIBase* root = GetNavigationRoot();
    if (root == nullptr)
        return warp;
    const GUINavigationQuery query{direction.x, direction.y, kNavigationThreshold};
    std::vector<GUIMenuButton*> candidates;
    {
        // The tokens resolve only while these two objects live, so the scope must enclose the
        // whole query. The list is complete once OnInput returns, and the tokens are not needed
        // after that.
        const GUIEventArg queryArg(&query);
        const GUIEventArg listArg(&candidates);
        root->OnInput(GUIBase::GUI_QUERY_NAVIGATION, queryArg.Token(), listArg.Token());
    }
    const Input* input = Input::GetInstance();
    // Without an input object the distances are measured from (0, 0).
    const Vector2 pointer = input != nullptr ? Vector2{input->GetMouseX(), input->GetMouseY()} : Vector2{};
    float best = kNoWinnerScore;
    for (GUIMenuButton* candidate : candidates)
    {
        const Vector2 centre = candidate->GetCentre();
        const float score = NavigationScore(direction, Vector2{centre.x - pointer.x, centre.y - pointer.y});
        if (score < best) // the first found keeps a tie
        {
            best = score;
            warp.button = candidate;
        }
    }
    if (warp.button == nullptr)
        return warp;
    const Vector2 centre = warp.button->GetCentre();
    warp.x = static_cast<int32_t>(centre.x);
    warp.y = static_cast<int32_t>(centre.y);
    // The result carries the winner and its point even when there is no application to move the
    // cursor.
    if (Application* application = Application::GetInstance())
        application->WarpCursor(warp.x, warp.y);
    return warp;
}

} // namespace Keystone
