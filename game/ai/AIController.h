// AIController: the AI of one character, made by the AI manager when the character registers.
#pragma once

#include <cstdint>

#include "engine/kernel/ClassKeys.h"
#include "engine/kernel/PluginNode.h"

class Character;

class AIController : public Keystone::PluginNode
{
    KS_PLUGIN_CLASS(AIController, Keystone::ClassKeys::AIController)
    KS_PROTOTYPE(AIController)

public:
    const char* GetDescription() const override { return "AIController"; }
    void Declare(const char* key) override;

    // The controller's type (one of the 19 AI types) for a creature type, and the default
    // behaviour that goes with it (behaviours come later).
    void SetAIType(int32_t aiType, int32_t creatureType);
    int32_t GetAIType() const { return m_AIType; }
    int32_t GetCreatureType() const { return m_CreatureType; }

    Character* GetCharacter() const { return m_Character; }
    void SetCharacter(Character* character) { m_Character = character; }

private:
    Character* m_Character = nullptr; // not counted: the character unregisters before it goes
    int32_t m_AIType = 0;
    int32_t m_CreatureType = -1;
};
