#include "game/frontend/ScreenFileHold.h"

#include <memory>

#include "ui/vector/Resources.h"
#include "ui/vector/SpriteFL2.h"

namespace Keystone
{

namespace
{

int g_ScreenFileHolds = 0;

// The cache of screen files. The files' atlases are entries of the screens' image cache, so this
// one is made after it and therefore goes before it at exit, when a hold was never given back.
std::unique_ptr<LatticeFramework::ResourceCache>& ScreenFiles()
{
    LatticeFramework::SpriteFL2::ImageCache();
    static std::unique_ptr<LatticeFramework::ResourceCache> files;
    return files;
}

} // namespace

ScreenFileHold::ScreenFileHold(const char* fileName)
{
    ++g_ScreenFileHolds;
    std::unique_ptr<LatticeFramework::ResourceCache>& files = ScreenFiles();
    if (files == nullptr)
        files = std::make_unique<LatticeFramework::ResourceCache>();
    auto* file = dynamic_cast<LatticeFramework::SpriteFL2*>(
        files->GetResource(LatticeFramework::SpriteFL2::kTypeName, fileName));
    if (file != nullptr && file->IsLoaded())
        m_File = file;
}

ScreenFileHold::~ScreenFileHold()
{
    if (--g_ScreenFileHolds == 0)
        ScreenFiles().reset();
}

int ScreenFileHold::GetHoldCount()
{
    return g_ScreenFileHolds;
}

} // namespace Keystone
