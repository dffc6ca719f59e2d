// The fixture of the mesh family tests: a plugin tree with the file system, the mesh manager
// and a renderer that records the draws; files go to a scratch base folder.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/geometry/MeshResource.h"
#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Plugins.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/Renderer.h"
#include "engine/resources/FileSystem.h"
#include "engine/resources/XML.h"
#include "tests/support/PluginTree.h"
#include "tests/support/TempFolder.h"

namespace MeshTest
{
using namespace Keystone;

// One type-8 vertex as the buffers hold it: position, normal, UV, tangent with handedness.
struct Vertex
{
    Vector3 position, normal;
    Vector2 uv;
    Vector4 tangent;
};
static_assert(sizeof(Vertex) == 48);

// The vertices of a type-8 buffer (none without a buffer or its data).
inline std::vector<Vertex> Vertices(const RenderBuffer* buffer)
{
    std::vector<Vertex> out;
    if (buffer == nullptr || buffer->GetData() == nullptr)
        return out;
    EXPECT_EQ(buffer->GetStride(), sizeof(Vertex));
    out.resize(buffer->GetCount());
    std::memcpy(out.data(), buffer->GetData(), out.size() * sizeof(Vertex));
    return out;
}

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
        renderer = tree.Create<RecordingRenderer>();
        xml = tree.Create<IXML>();
        files = tree.Create<FileSystem>();
        meshes = tree.Create<MeshResourceManager>();
        CreateMorePlugins();
        Scriptable::CloseRegistration();
        files->onInit();
        renderer->onInit();
        meshes->onInit();
        root = tree.Root();
    }
    void TearDown() override
    {
        meshes->onPreUninit();
        meshes->onUninit();
        renderer->onUninit();
        files->onUninit();
        xml->onUninit();
        tree.Sweep();
    }
    virtual void CreateMorePlugins() {}

    void Write(const std::string& name, const std::string& text) { folder.Write("base/" + name, text); }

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

    Keystone::Test::TempFolder folder{"base", "base/meshes"};
    Keystone::Test::ScopedPluginTree tree;
    Plugins* root = nullptr;
    IXML* xml = nullptr;
    FileSystem* files = nullptr;
    MeshResourceManager* meshes = nullptr;
    RecordingRenderer* renderer = nullptr;

};

} // namespace MeshTest
