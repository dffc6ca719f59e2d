#include "game/frontend/LoadingSpinner.h"

#include "engine/kernel/Application.h"

namespace Keystone
{

int32_t LoadingSpinner::CellAt(int64_t microseconds)
{
    if (microseconds <= 0)
        return 0;
    // In whole microseconds: a cell changes exactly on its sixteenth, never a frame early.
    return static_cast<int32_t>(microseconds * kCells / 1'000'000 % kCells);
}

Vector4 LoadingSpinner::CellRect(int32_t cell)
{
    const float width = 1.0f / static_cast<float>(kCells);
    return Vector4{static_cast<float>(cell) * width, 0.0f, static_cast<float>(cell + 1) * width, 1.0f};
}

int64_t LoadingSpinner::ApplicationMicroseconds()
{
    Application* application = Application::GetInstance();
    if (application == nullptr || application->GetTimer() == nullptr)
        return 0;
    return application->GetTimer()->GetTotalUs();
}

} // namespace Keystone
