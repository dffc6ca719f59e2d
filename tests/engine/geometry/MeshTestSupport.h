// The fixture of the mesh family tests: a plugin tree with the file system, the mesh manager
// and a renderer that records the draws; files go to a scratch base folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/geometry/MeshResource.h"
#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Plugins.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/Renderer.h"
#include "engine/resources/FileSystem.h"
#include "engine/resources/XML.h"

namespace MeshTest
{
using namespace Keystone;

// Takes the renderer's place and records the indexed draws.
class RecordingRenderer : public Renderer
{
    KS_PLUGIN_CLASS(RecordingRenderer, "Renderer")

public:
    struct DrawCall
    {
        uint32_t indexCount, startIndex;
    };
    void DrawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t baseVertex) override
    {
        draws.push_back({indexCount, startIndex});
    }
    std::vector<DrawCall> draws;
};

class MeshResourceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Previous = std::filesystem::current_path();
        m_Folder = std::filesystem::temp_directory_path() /
                   ("ks-meshes-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_Folder);
        std::filesystem::create_directories(m_Folder / "base" / "meshes");
        std::filesystem::current_path(m_Folder);
        Plugins::ResetForTests();
        Scriptable::ResetRegistryForTests();
        ResourceManager::ResetCountersForTests();
        root = new Plugins();
        Plugins::SetRoot(root);
        xml = CreatePlugin<IXML>(root);
        files = CreatePlugin<FileSystem>(root);
        renderer = CreatePlugin<RecordingRenderer>(root);
        meshes = CreatePlugin<MeshResourceManager>(root);
        CreateMorePlugins();
        Scriptable::CloseRegistration();
        files->onInit();
        renderer->onInit();
        meshes->onInit();
    }
    virtual void CreateMorePlugins() {}
    void TearDown() override
    {
        meshes->onPreUninit();
        meshes->onUninit();
        renderer->onUninit();
        files->onUninit();
        xml->onUninit();
        root->Delete();
        Plugins::ResetForTests();
        Scriptable::ResetRegistryForTests();
        std::filesystem::current_path(m_Previous);
        std::filesystem::remove_all(m_Folder);
    }

    void Write(const std::string& name, const std::string& text)
    {
        std::ofstream(m_Folder / "base" / name, std::ios::binary) << text;
    }

    // A mesh loaded on this thread from the file.
    MeshResource* Load(const std::string& file, bool meshMatrices = false)
    {
        auto* mesh = static_cast<MeshResource*>(meshes->CreateResource("MeshResource", file.c_str()));
        mesh->Set("FileName", SValue::FromString(file.c_str()));
        mesh->Set("MeshMatrices", SValue::FromBool(meshMatrices));
        mesh->onLoad();
        return mesh;
    }
    MeshResourceInstance* Instance(MeshResource* mesh)
    {
        auto* instance = static_cast<MeshResourceInstance*>(mesh->GetInstance());
        instance->onLoad();
        return instance;
    }

    Plugins* root = nullptr;
    IXML* xml = nullptr;
    FileSystem* files = nullptr;
    MeshResourceManager* meshes = nullptr;
    RecordingRenderer* renderer = nullptr;

private:
    std::filesystem::path m_Previous;
    std::filesystem::path m_Folder;
};

} // namespace MeshTest
