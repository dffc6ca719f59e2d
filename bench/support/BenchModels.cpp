/*
 * Writes a small skinned chain model to disk, registers the classes that load it and waits for it
 * to arrive. The order is AddChainModel, then the start of the tree, then WaitForModel, which
 * pumps the tree until the load ends or time runs out.
 */
#include "bench/support/BenchModels.h"

#include <chrono>
#include <fstream>
#include <thread>

#include "engine/geometry/SkinModel.h"
#include "engine/geometry/SkinModelInstance.h"
#include "engine/geometry/SkinModelManager.h"
#include "engine/kernel/CreatePlugin.h"
#include "engine/kernel/Plugins.h"
#include "engine/render/Material.h"
#include "engine/render/Renderer.h"
#include "tests/engine/geometry/SkinTestModels.h"

using namespace Keystone;

namespace KeystoneBench
{

void WriteChainModel(const std::filesystem::path& base, const std::string& name)
{
    SkinTest::ChainShape shape;
    shape.bones = 8;
    shape.columns = 4;
    shape.rows = 16;
    shape.height = 1.8f;
    SkinTest::WriteChain(base / "chain", shape);
    std::ofstream(base / "chain" / "chain.txt") << SkinTest::ChainDescription();
    // An output stream does not create folders, so this must come before the definition is
    // written.
    std::filesystem::create_directories(base / "resources");
    // The name goes into the XML unescaped: keep quotes, ampersands and angle brackets out of it.
    std::ofstream(base / "resources" / "SkinModel.xml")
        << "<SkinModel><Att Name=\"Name\" Val=\"" << name
        << "\"/><Att Name=\"TypeName\" Val=\"SkinModel\"/><Att Name=\"File\" Val=\"chain/chain.txt\"/></SkinModel>";
}

SkinModelManager* AddChainModel(Plugins* root, const std::filesystem::path& base, const std::string& name)
{
    CreatePlugin<Renderer>(root);
    auto* materials = CreatePlugin<MaterialManager>(root);
    CreatePlugin<Material>(materials);
    auto* skins = CreatePlugin<SkinModelManager>(root);
    CreatePlugin<SkinModelCal>(skins);
    CreatePlugin<SkinModelInstanceCal>(skins);
    WriteChainModel(base, name);
    return skins;
}

Resource* WaitForModel(Plugins* root, SkinModelManager* skins, const std::string& name)
{
    // A master loads when asked: its first instance would ask, the characters are made later.
    Resource* model = skins->FindResource(name.c_str());
    if (model != nullptr)
        model->RequestLoad();
    // A steady clock, so a change of the system time cannot stretch or cut the wait.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (model != nullptr && !model->IsLoaded() && std::chrono::steady_clock::now() < giveUp)
    {
        // Updating the root lets the load progress on this side while the yield gives loader
        // threads the processor.
        root->Update();
        std::this_thread::yield();
    }
    return model != nullptr && model->IsLoaded() ? model : nullptr;
}

} // namespace KeystoneBench
