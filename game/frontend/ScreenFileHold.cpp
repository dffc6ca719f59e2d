#include "game/frontend/ScreenFileHold.h"

#include <memory>

#include "ui/vector/Resources.h"
#include "ui/vector/SpriteFL2.h"

namespace Keystone
{

namespace
{

std::unique_ptr<LatticeFramework::ResourceCache> g_ScreenFiles;
int g_ScreenFileHolds = 0;

} // namespace

ScreenFileHold::ScreenFileHold(const char* fileName)
{
    ++g_ScreenFileHolds;
    if (g_ScreenFiles == nullptr)
        g_ScreenFiles = std::make_unique<LatticeFramework::ResourceCache>();
    auto* file = dynamic_cast<LatticeFramework::SpriteFL2*>(
        g_ScreenFiles->GetResource(LatticeFramework::SpriteFL2::kTypeName, fileName));
    if (file != nullptr && file->IsLoaded())
        m_File = file;
}

ScreenFileHold::~ScreenFileHold()
{
    if (--g_ScreenFileHolds == 0)
        g_ScreenFiles.reset();
}

int ScreenFileHold::GetHoldCount()
{
    return g_ScreenFileHolds;
}

} // namespace Keystone
