// The plugins the front end's picture tests file on the shader tree beside the device: the
// resource loader (the tests run its loads), the GUI and its input, images and textures with
// their device kinds, and the fonts.
#pragma once

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Input.h"
#include "engine/kernel/Plugins.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/render/dx9/DynamicTexturesDX.h"
#include "engine/render/dx9/TextureDX.h"
#include "engine/render/image/ImageBlitter.h"
#include "engine/render/image/ImageManager.h"
#include "engine/render/image/TextureImage.h"
#include "engine/render/texture/TextureResources.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceLoader.h"
#include "ui/fonts/Font.h"
#include "tests/engine/resources/ResourceTestAccess.h"
#include "ui/gui/GUI.h"

#include <filesystem>
#include <initializer_list>

namespace Keystone::Test
{

inline void AddFrontEndPicturePlugins(Plugins* root, ResourceLoader*& loader, GUI*& gui)
{
    loader = CreatePlugin<ResourceLoader>(root);
    CreatePlugin<Resource>(root);
    CreatePlugin<ResourceInstance>(root);
    CreatePlugin<Input>(root);
    gui = CreatePlugin<GUI>(root);
    CreatePlugin<TextureImage>(root);
    CreatePlugin<ImageBlitter>(root);
    CreatePlugin<ImageManager>(root);
    TextureManager* textures = CreatePlugin<TextureManager>(root);
    CreatePlugin<DX9::TextureDX>(textures);
    CreatePlugin<DX9::DynamicTextureDX>(textures);
    CreatePlugin<FontManager>(root);
}

// Runs what the loader, the texture and font managers and the device queued, a few rounds over
// (a load may queue another).
inline void SettleFrontEndLoads(ResourceLoader* loader, DX9::RendererDX* renderer)
{
    for (int i = 0; i < 4; ++i)
    {
        loader->Update();
        while (ResourceLoaderTestAccess::RunOneLoad(*loader))
        {
        }
        if (ResourceManager* textures = TextureManager::Get())
            textures->Update();
        if (ResourceManager* fonts = FontManager::Get())
            fonts->Update();
        renderer->ProcessMainThreadCalls(true);
    }
}

// Copies the named files of the shipped demo data (paths under data/base) into a test tree's own
// "base" folder, and with fonts the whole fonts folder: the pages are drawn from what players get.
inline void CopyShippedFiles(const std::filesystem::path& treeFolder,
                             std::initializer_list<const char*> files, bool fonts)
{
    const std::filesystem::path shipped =
        std::filesystem::path(KS_TEST_DATA_DIR) / ".." / ".." / "data" / "base";
    for (const char* file : files)
    {
        std::filesystem::create_directories((treeFolder / "base" / file).parent_path());
        std::filesystem::copy_file(shipped / file, treeFolder / "base" / file);
    }
    if (fonts)
        std::filesystem::copy(shipped / "fonts", treeFolder / "base" / "fonts",
                              std::filesystem::copy_options::recursive);
}

} // namespace Keystone::Test
