// Skinned Cal3D models for weapon holders, written with Cal3D's own saver into a test's base
// folder: "Body", a chain of three bones two units tall whose top bone "bone2" carries the
// weapon (its "bend" animation turns the upper bones about the vertical), and "Gun", a chain
// of two bones half a unit long whose second bone is the muzzle "fx". Files are authored z-up
// and loaded y-up, so both chains stand upright in their model's frame.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "engine/geometry/SkinModel.h"
#include "engine/geometry/SkinModelInstance.h"
#include "engine/geometry/SkinModelManager.h"
#include "engine/kernel/CreatePlugin.h"
#include "tests/engine/geometry/SkinTestModels.h"
#include "tests/engine/scene/SceneTestSupport.h"

namespace Keystone::Test
{

struct WeaponModels
{
    static constexpr const char* kWeaponBone = "bone2";
    static constexpr int kBendAnimation = 1; // the description lists "lift" then "bend"

    // Writes both models' files under the base folder (their definitions: Definitions).
    static void Write(const std::filesystem::path& base)
    {
        SkinTest::ChainShape body;
        body.bones = 3;
        body.height = 2.0f;
        SkinTest::WriteChain(base / "body", body);
        SkinTest::ChainShape gun;
        gun.bones = 2;
        gun.height = 0.5f;
        gun.columns = 2;
        gun.rows = 2;
        gun.lastName = "fx";
        SkinTest::WriteChain(base / "gun", gun);
        for (const char* folder : {"body", "gun"})
            std::ofstream(base / folder / "model.txt") << SkinTest::ChainDescription();
    }

    // The skinned-model manager with the Cal3D classes, under the root.
    static SkinModelManager* CreatePlugins(PluginNode* root)
    {
        auto* skins = CreatePlugin<SkinModelManager>(root);
        CreatePlugin<SkinModelCal>(skins);
        CreatePlugin<SkinModelInstanceCal>(skins);
        return skins;
    }

    // The definitions of both models ("resources/SkinModel.xml").
    static std::string Definitions()
    {
        return ObjectElement("SkinModel", "Body", "SkinModel", Att("File", "body/model.txt")) +
               ObjectElement("SkinModel", "Gun", "SkinModel", Att("File", "gun/model.txt"));
    }

    // The defined model, loaded.
    static Resource* Load(SkinModelManager* skins, const char* name, const std::function<void()>& runLoads)
    {
        Resource* model = skins->FindResource(name);
        if (model == nullptr)
            return nullptr;
        model->RequestLoad();
        runLoads();
        return model;
    }

    // The world matrix of an instance.
    static Matrix4 WorldOf(SkinModelInstance* model)
    {
        Matrix4 world;
        model->GetMatrix(world);
        return world;
    }

    // The world transform of a skinned instance's bone, as its matrix puts it.
    static Matrix4 BoneWorld(SkinModelInstance* model, const char* bone)
    {
        Vector3 position;
        Quaternion rotation;
        model->GetBoneTransform(model->GetBoneId(bone), &position, &rotation);
        Matrix4 world;
        model->GetMatrix(world);
        return Matrix4Multiply(Matrix4FromRotationTranslation(rotation, position), world);
    }
};

} // namespace Keystone::Test
