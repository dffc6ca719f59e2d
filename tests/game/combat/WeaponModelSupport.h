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
#include "engine/render/Renderer.h"
#include "tests/engine/geometry/SkinTestModels.h"
#include "tests/engine/scene/SceneTestSupport.h"
#include "tests/game/combat/WeaponTestSupport.h"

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

// The weapon scene with both models defined under the renderer, their manager stepped with the
// scene and both loaded at set-up.
class WeaponModelFixture : public WeaponFixture
{
protected:
    void WriteData() override
    {
        WeaponFixture::WriteData();
        WeaponModels::Write(BasePath());
        WriteFile("resources/SkinModel.xml", WeaponModels::Definitions());
    }

    void CreateMorePlugins() override
    {
        WeaponFixture::CreateMorePlugins();
        CreatePlugin<Renderer>(root);
        skins = WeaponModels::CreatePlugins(root);
    }

    void SetUp() override
    {
        WeaponFixture::SetUp();
        if (HasFatalFailure())
            return;
        moreManagers.push_back(skins);
        bodyModel = WeaponModels::Load(skins, "Body", [this] { RunLoads(); });
        gunModel = WeaponModels::Load(skins, "Gun", [this] { RunLoads(); });
        ASSERT_NE(bodyModel, nullptr);
        ASSERT_NE(gunModel, nullptr);
    }

    SkinModelManager* skins = nullptr;
    Resource* bodyModel = nullptr;
    Resource* gunModel = nullptr;
};

// A level in play as a designer scripts it: the models loaded, the game playing with physics on,
// and frames that step the world and the shots; the player slots are emptied at tear-down.
class HeroLevelFixture : public WeaponModelFixture
{
protected:
    void SetUp() override
    {
        WeaponModelFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(StartPlay());
    }

    void TearDown() override
    {
        for (int32_t i = 0; i < Game::kPlayerSlotCount; ++i)
            game->GetPlayerSlot(i) = PlayerSlot();
        WeaponModelFixture::TearDown();
    }

    void Step()
    {
        Frame();
        game->Update();
        shots->Update();
    }

    // By script: the "Rifle" of the definitions gets the gun's model; "Hero" (team 1, network id
    // 10) stands at the origin with the body, the rifle's model to ride its weapon bone; "Enemy"
    // of the class (network id 20) stands straight ahead (+z) at the distance. Three frames let
    // both join.
    void ScriptHeroAndEnemy(const std::string& enemyClass, int distance)
    {
        scripts->RunNow(("gWeaponManager.Rifle.WeaponModel = gSkinModelManager.Gun\n"
                         "hero = gSceneManager.Create('Hero', 'Character')\n"
                         "hero.CreatureType = 'Player_English'\n"
                         "hero.TeamID = 1\n"
                         "hero.NetworkID = 10\n"
                         "hero.Pos = Vector3(0, 0, 0)\n"
                         "hero.Model = gSkinModelManager.Body\n"
                         "hero.WeaponBone = 'bone2'\n"
                         "enemy = gSceneManager.Create('Enemy', '" +
                         enemyClass +
                         "')\n"
                         "enemy.CreatureType = 'Zombie_Base'\n"
                         "enemy.NetworkID = 20\n"
                         "enemy.Pos = Vector3(0, 0, " +
                         std::to_string(distance) + ")\n")
                            .c_str(),
                        nullptr);
        for (int i = 0; i < 3; ++i)
            Step();
    }
};

} // namespace Keystone::Test
