#include "game/ai/AIController.h"

using namespace Keystone;

void AIController::Declare(const char* key)
{
    PluginNode::Declare(key);
    Declarator d(this, key);
    d.Func<[](const AIController& c) { return c.GetAIType(); }>("GetAIType", "()", "INT");
}

void AIController::SetAIType(int32_t aiType, int32_t creatureType)
{
    m_AIType = aiType;
    m_CreatureType = creatureType;
}
