// The level the actors tests play in: the game scene in play (fixed 1/60 s frames, physics
// bodies switched off, a camera), with what a test asks for on top: the skinned test chain as
// the model "Chain" (bones "root" and "bone1" one unit apart) with the renderer and materials,
// the character templates, the players with their inventories, the real weapon manager.
// Player slots, achievements and the HUD's notices start and end cleared; input is injected
// through the input's test access.
#pragma once

#include "engine/geometry/SkinModel.h"
#include "engine/geometry/SkinModelInstance.h"
#include "engine/geometry/SkinModelManager.h"
#include "engine/kernel/Input.h"
#include "engine/render/Material.h"
#include "engine/render/Renderer.h"
#include "game/actors/Character.h"
#include "game/actors/CharacterResource.h"
#include "game/actors/GameActorExtension.h"
#include "game/actors/Inventory.h"
#include "game/actors/Player.h"
#include "game/actors/PlayerController.h"
#include "game/actors/Turret.h"
#include "game/combat/Weapon.h"
#include "game/flow/AchievementsManager.h"
#include "game/flow/Config.h"
#include "game/frontend/GUINotice.h"
#include "game/frontend/GameGUI.h"
#include "platform/window/WindowEvent.h"
#include "tests/engine/geometry/SkinTestModels.h"
#include "tests/engine/kernel/KernelTestAccess.h"
#include "tests/game/GameTestSupport.h"

namespace Keystone::Test
{

// What the level holds besides the game scene.
struct ActorsSceneNeeds
{
    bool skins = false;      // renderer, materials, skinned models and the "Chain" model
    bool characters = false; // the character templates ("gCharacterManager")
    bool players = false;    // the Player, Inventory, Turret and GameActorExtension prototypes
    bool weapons = false;    // the weapon manager
    bool input = false;      // the engine's input (keys, mouse, pads) and the game's configuration
};

// A weapon of the manager with the plain values the character tests start from: it hits every
// side at full friendly fire, pushes nobody and carries no ammunition until told.
inline Resource* MakePlainWeapon(ResourceManager* weapons, const char* name)
{
    Resource* weapon = weapons != nullptr ? weapons->CreateResource("Weapon", name) : nullptr;
    if (weapon == nullptr)
        return nullptr;
    weapon->Set("FireConfiguration", SValue::FromInt(1));
    weapon->Set("FriendlyFireFactor", SValue::FromFloat(1.0f));
    weapon->Set("RepelForce", SValue::FromFloat(0.0f));
    weapon->Set("MaxAmmo", SValue::FromInt(0));
    weapon->Set("ClipAmmo", SValue::FromInt(0));
    weapon->Set("PickupAmmo", SValue::FromInt(0));
    return weapon;
}

class ActorsSceneFixture : public GameSceneFixture
{
protected:
    static constexpr float kFrame = 1.0f / 60.0f;

    explicit ActorsSceneFixture(ActorsSceneNeeds needs = {}) : m_Needs(needs) {}

    void WriteData() override
    {
        GameSceneFixture::WriteData();
        if (!m_Needs.skins)
            return;
        SkinTest::WriteChain(BasePath() / "chain");
        WriteFile("chain/chain.txt", SkinTest::ChainDescription());
        WriteFile("resources/SkinModel.xml",
                  ObjectElement("SkinModel", "Chain", "SkinModel", Att("File", "chain/chain.txt")));
    }

    void CreateMorePlugins() override
    {
        GameSceneFixture::CreateMorePlugins();
        moreManagers.clear();
        if (m_Needs.skins)
        {
            CreatePlugin<Renderer>(root);
            materials = CreatePlugin<MaterialManager>(root);
            CreatePlugin<Material>(materials);
            skins = CreatePlugin<SkinModelManager>(root);
            CreatePlugin<SkinModelCal>(skins);
            CreatePlugin<SkinModelInstanceCal>(skins);
            moreManagers.push_back(materials);
            moreManagers.push_back(skins);
        }
        if (m_Needs.characters)
        {
            characters = CreatePlugin<CharacterManager>(root);
            moreManagers.push_back(characters);
        }
        if (m_Needs.players)
        {
            CreatePlugin<Inventory>(root);
            CreatePlugin<Player>(root);
            CreatePlugin<Turret>(root);
            CreatePlugin<GameActorExtension>(root);
        }
        if (m_Needs.weapons)
        {
            weapons = CreatePlugin<WeaponManager>(root);
            moreManagers.push_back(weapons);
        }
        if (m_Needs.input)
        {
            input = CreatePlugin<Input>(root);
            config = CreatePlugin<Config>(root);
        }
    }

    // --- Input, as the window would give it ----------------------------------------------------
    void SendKey(int32_t key, bool down)
    {
        Platform::WindowEvent event;
        event.type = down ? Platform::WindowEventType::KeyDown : Platform::WindowEventType::KeyUp;
        event.key = key;
        InputTestAccess::WindowHook(*input, event);
    }
    // A mouse event in a 1280 x 720 window; a button goes down with MouseDown and up otherwise.
    void SendMouse(Platform::WindowEventType type, int32_t button, int32_t x, int32_t y)
    {
        Platform::WindowEvent event;
        event.type = type;
        event.button = button;
        event.x = x;
        event.y = y;
        event.windowWidth = 1280;
        event.windowHeight = 720;
        if (type == Platform::WindowEventType::MouseDown)
            event.buttonsDown = static_cast<uint8_t>(1u << button);
        InputTestAccess::WindowHook(*input, event);
    }
    // Moves the input one frame on; pads keep the states the test gives them (a pad the test
    // has not plugged in reads as unplugged).
    void InputFrame()
    {
        Input::PadRecord pads[Input::kPadCount];
        bool connected[Input::kPadCount];
        for (int32_t i = 0; i < Input::kPadCount; ++i)
        {
            pads[i] = input->m_Pads[i];
            connected[i] = input->m_PadConnected[i];
        }
        input->Update();
        for (int32_t i = 0; i < Input::kPadCount; ++i)
        {
            input->m_Pads[i] = pads[i];
            input->m_PadConnected[i] = connected[i];
        }
    }
    // The pad's next reading (the one before becomes its previous state).
    void SetPad(int32_t pad, const PadState& state, bool connected = true)
    {
        // A new pad reading comes with a new input update.
        InputTestAccess::CountUpdate(*input);
        input->m_PadConnected[pad] = connected;
        input->m_Pads[pad].previous = input->m_Pads[pad].current;
        input->m_Pads[pad].current = state;
    }

    void SetUp() override
    {
        GameSceneFixture::SetUp();
        Game::SetFixedFrameSeconds(kFrame);
        StartPlayWithoutPhysics();
        AchievementsManager::Get().Reset();
    }

    void TearDown() override
    {
        Game::SetFixedFrameSeconds(0.0f);
        for (int32_t i = 0; i < Game::kPlayerSlotCount; ++i)
            game->GetPlayerSlot(i) = PlayerSlot();
        AchievementsManager::Get().Reset();
        CharacterActions::ClearActionFunctions();
        GameSceneFixture::TearDown();
    }

    SValue Eval(const char* text) { return scripts->Eval(text, nullptr); }

    MaterialManager* materials = nullptr;
    SkinModelManager* skins = nullptr;
    CharacterManager* characters = nullptr;
    WeaponManager* weapons = nullptr;
    Input* input = nullptr;
    Config* config = nullptr;

private:
    ActorsSceneNeeds m_Needs;
};

} // namespace Keystone::Test
