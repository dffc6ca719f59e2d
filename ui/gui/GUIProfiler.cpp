/*
 * Puts a frame-time graph and a report panel into the GUI tree and connects them to the engine's
 * profiler. The profiler calls the installed factory and gets a ProfilerView, which owns a
 * GUIProfiler and attaches it to the GUI's root or detaches it on each toggle. AddFrame feeds the
 * graph's ring, while Update sizes both children and turns the pointer's position into a sample
 * index that picks the highlight and the report.
 */
#include "ui/gui/GUIProfiler.h"

#include <memory>
#include <string>
#include <utility>

#include "engine/kernel/Application.h"
#include "engine/kernel/Input.h"
#include "engine/kernel/Profiler.h"
#include "ui/fonts/Font.h"
#include "ui/gui/GUI.h"
#include "ui/gui/GUILineGraph.h"
#include "ui/gui/GUIRect.h"

namespace Keystone
{

namespace
{

// The profiler plugin's handle on its view. The view is an element of the GUI tree while shown,
// so the tree may have deleted it by the time the plugin lets go (a late shutdown); it is then
// left alone.
class ProfilerView : public IProfilerView
{
public:
    ProfilerView() : m_View(new GUIProfiler("Profiler")) { m_View->m_UserValue = 0; }
    ~ProfilerView() override
    {
        if (GUIBase::IsLive(m_View))
            delete m_View; // leaves its parent first
    }
    ProfilerView(const ProfilerView&) = delete;
    ProfilerView& operator=(const ProfilerView&) = delete;

    void ToggleShown() override
    {
        if (!GUIBase::IsLive(m_View))
            return;
        // m_UserValue is the shown flag. Without a GUI root it stays 0, so a later toggle tries to
        // show the view again.
        if (m_View->m_UserValue == 0)
        {
            GUI* gui = GUI::Get();
            if (gui == nullptr || gui->GetRoot() == nullptr)
                return;
            gui->GetRoot()->AddChild(m_View);
            m_View->m_UserValue = 1;
        }
        else
        {
            // Removing the view from its parent does not end its use: this object keeps the
            // pointer, can attach it again and deletes it in the destructor.
            if (GUIBase* parent = m_View->GetParent())
                parent->RemoveChild(m_View);
            m_View->m_UserValue = 0;
        }
    }

    bool IsShown() const override { return GUIBase::IsLive(m_View) && m_View->m_UserValue != 0; }

    void AddFrame(float milliseconds, PluginNode* font) override
    {
        if (!GUIBase::IsLive(m_View))
            return;
        // The cast gives null for a null node or one that is not a Font, which takes the labels
        // away. The sample is added whether or not the view is shown.
        m_View->SetFont(dynamic_cast<Font*>(font));
        m_View->GetGraph()->AddSample(milliseconds);
    }

private:
    GUIProfiler* m_View;
};

std::unique_ptr<IProfilerView> MakeProfilerView()
{
    return std::make_unique<ProfilerView>();
}

} // namespace

GUIProfiler::GUIProfiler(const char* name) : GUIBase(name)
{
    m_Graph = new GUILineGraph("Performance graph");
    m_Graph->m_Position = Vector2{0.0f, -40.0f};
    m_Graph->m_Alignment = ALIGN_BOTTOM | ALIGN_HCENTER;
    m_Graph->m_Pivot = Vector2{0.5f, 1.0f};
    // Replaces the graph's single default slot with a full ring of zeros. Update converts
    // positions with kFrames, so the ring must keep this length.
    m_Graph->m_Samples.assign(kFrames, 0.0f);
    m_Graph->m_WriteIndex = 0;
    AddChild(m_Graph);

    m_Details = new GUITextRect("Performance details");
    m_Details->m_Position = Vector2{0.0f, 40.0f};
    m_Details->m_Alignment = ALIGN_TOP | ALIGN_HCENTER;
    m_Details->m_Pivot = Vector2{0.5f, 0.0f};
    m_Details->m_TextColor = Vector4{0, 0, 0, 1};
    m_Details->m_Color = Vector4{1, 1, 1, 0.75f};
    m_Details->m_Flags = GUI_BORDER | GUI_CLIP_CHILDREN;
    m_Details->SetEnabled(false);
    AddChild(m_Details);
}

// The graph's counted reference also keeps the font alive for the plain pointer in the details, so
// the two have to be set together.
void GUIProfiler::SetFont(Font* font)
{
    m_Graph->SetFont(font);
    m_Details->m_Font = font;
}

void GUIProfiler::Update()
{
    if (m_Parent != nullptr)
    {
        // Raises the view among its siblings first and then the parent among its own; this runs at
        // every update, so elements added later do not stay on top.
        m_Parent->BringChildToFront(this);
        m_Parent->BringToFront();
    }
    if (Application* application = Application::GetInstance())
    {
        int32_t width = 0;
        int32_t height = 0;
        application->GetScreenSize(width, height);
        const auto w = static_cast<float>(width);
        const auto h = static_cast<float>(height);
        m_Size = Vector2{w, h};
        m_Graph->m_Size = Vector2{w * 0.9f, 200.0f};
        m_Details->m_Size = Vector2{w * 0.9f, h * 0.5f};
    }

    const Input* input = Input::GetInstance();
    const Vector2 pointer =
        input != nullptr ? Vector2{input->GetMouseX(), input->GetMouseY()} : Vector2{-1.0f, -1.0f};
    // This is the rectangle from an earlier layout, as the sizes set above have not been applied
    // to it yet. Before the first layout its width may be 0, which the test below rules out as a
    // divisor.
    const GUIArea& graph = m_Graph->m_ClientRect;
    const float px = pointer.x - graph.x;
    const float py = pointer.y - graph.y;
    if (px > 0.0f && px < m_WorldSize.x && py > 0.0f && py < m_WorldSize.y && graph.w > 0.0f)
    {
        m_Details->m_Visible = true;
        // With a graph 1200 wide, px = 900 gives n = 450 and k = 150, counted back from the newest
        // sample at the right.
        const auto n = static_cast<int32_t>(px / graph.w * static_cast<float>(kFrames));
        int32_t k = static_cast<int32_t>(kFrames) - n;
        // The test above uses the view's width, so px can exceed the graph's. With a graph 900
        // wide, px = 930 gives n = 620 and k = -20, which becomes 1.
        k = k < 1 ? 1 : k > static_cast<int32_t>(kFrames) ? static_cast<int32_t>(kFrames) : k;
        // Built in a string of its own: GCC 12 warns falsely (-Wrestrict) on "literal" + string.
        std::string text(1, '\n');
        // k counts from 1 but the report counts from 0, so k = 150 asks for 149.
        text += Profiler::BuildReport(k - 1, k - 1);
        m_Details->m_Text = std::move(text);
        m_Details->m_UserValue = k;
        m_Graph->m_HighlightIndex = k;
    }
    else
    {
        m_Details->m_Visible = false;
        m_Graph->m_HighlightIndex = -1;
    }
    GUIBase::Update();
}

void InstallProfilerView()
{
    Profiler::SetViewFactory(&MakeProfilerView);
}

// Clears only the factory. A view already made belongs to whoever holds its unique_ptr.
void RemoveProfilerView()
{
    Profiler::SetViewFactory(nullptr);
}

} // namespace Keystone
