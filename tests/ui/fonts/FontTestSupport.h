// A plugin tree with the file system over a temporary base folder, the resource loader run on the
// test thread and the font manager (no renderer: fonts measure, wrap and fill the atlas, drawing
// needs the device tests). The system's DejaVu faces are copied into the base folder's "fonts".
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Plugins.h"
#include "engine/resources/FileSystem.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/resources/XML.h"
#include "tests/engine/resources/ResourceTestAccess.h"
#include "tests/support/PluginTree.h"
#include "tests/support/TempFolder.h"
#include "ui/fonts/Font.h"
#include "ui/fonts/IFontFT.h"

namespace Keystone::Test
{

inline std::filesystem::path SystemFontPath(const char* name)
{
    return std::filesystem::path("/usr/share/fonts/truetype/dejavu") / name;
}

inline std::string ReadSystemFont(const char* name)
{
    std::ifstream in(SystemFontPath(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FontTreeFixture : public ::testing::Test
{
protected:
    std::optional<TempFolder> temp;
    Plugins* root = nullptr;
    ResourceLoader* loader = nullptr;
    FontManager* fonts = nullptr;

    // Tests add their own plugins here before registration closes.
    virtual void CreateMorePlugins() {}

    void SetUp() override
    {
        temp.emplace(std::initializer_list<const char*>{"base", "base/fonts"});
        temp->Write("base/fonts/DejaVuSans.ttf", ReadSystemFont("DejaVuSans.ttf"));
        temp->Write("base/fonts/Mono.ttf", ReadSystemFont("DejaVuSansMono.ttf"));
        ScopedPluginTree::ResetGlobals();
        root = new Plugins();
        Plugins::SetRoot(root);
        CreatePlugin<IXML>(root);
        CreatePlugin<FileSystem>(root);
        loader = CreatePlugin<ResourceLoader>(root);
        CreatePlugin<Resource>(root);
        CreatePlugin<ResourceInstance>(root);
        fonts = CreatePlugin<FontManager>(root);
        CreateMorePlugins();
        Scriptable::CloseRegistration();
        root->onRegister();
        root->onInit();
        ResourceLoader::SetNumThreads(0, loader);
        loader->SetLoadDelay(0);
        root->onAllPluginsInit();
    }

    void TearDown() override
    {
        if (root != nullptr)
        {
            root->onPreUninit();
            root->onUninit();
            root->onAllPluginsUninit();
            root->Delete();
            root = nullptr;
        }
        ScopedPluginTree::ResetGlobals();
        temp.reset();
    }

    int RunLoads(int limit = 1000)
    {
        int runs = 0;
        while (runs < limit && ResourceLoaderTestAccess::RunOneLoad(*loader))
            ++runs;
        return runs;
    }

    // A font resource of the manager, with its attributes set through their setters.
    Font* MakeFont(const char* name, const char* fileName, int32_t size)
    {
        auto* font = dynamic_cast<Font*>(fonts->CreateResource(ClassKeys::Font, name));
        EXPECT_NE(font, nullptr);
        if (font == nullptr)
            return nullptr;
        font->Set("FileName", SValue::FromString(fileName));
        font->Set("Size", SValue::FromInt(size));
        return font;
    }

    // Runs the loader's frame step, the loads and the font's frame step until it is loaded.
    Font* Loaded(Font* font)
    {
        for (int i = 0; i < 8 && !font->IsLoaded(); ++i)
        {
            font->Touch();
            loader->Update(); // runs queued unloads (and a reload's second half)
            RunLoads();
            font->Update();
        }
        EXPECT_TRUE(font->IsLoaded());
        return font;
    }
};

// An opened FreeType font of its own (outside any manager), closed at the end of the scope.
struct OwnedFont
{
    IFontFT* font = PluginNode::MakePrototypeObject<IFontFT>();
    ~OwnedFont()
    {
        if (font != nullptr)
            font->Delete();
    }
    IFontFT* operator->() const { return font; }
    void Reset()
    {
        font->Delete();
        font = nullptr;
    }
};

} // namespace Keystone::Test
