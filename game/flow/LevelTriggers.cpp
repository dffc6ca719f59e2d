/*
 * Two triggers that add up frame time and hand a script to RunLevelScript when their interval is
 * reached. ConditionTrigger joins its condition and script into one Lua chunk, rebuilt only after
 * a setter has marked it stale, and that chunk switches the trigger off itself. TimerTrigger
 * compares whole microseconds and keeps running until something disables it. Both return to
 * InitialState on Restart, so a trigger whose InitialState is false is switched off by a restart.
 */
#include "game/flow/LevelTriggers.h"

#include <cmath>

#include "engine/kernel/Scriptable.h"
#include "game/flow/Area.h"
#include "game/flow/Game.h"
#include "game/flow/LevelObjects.h"
#include "game/net/NetworkManager.h"

using namespace Keystone;

namespace
{

bool InPlayState()
{
    Game* game = Game::Get();
    return game != nullptr && game->GetState() == Game::GS_GAME;
}

// Seconds as whole microseconds; below zero or not a number counts as none.
uint64_t ToMicroseconds(float seconds)
{
    // 1.5 s becomes 1500000. The upper bound lies just under 2^64, about 1.845e19, beyond which
    // the conversion would be undefined; such a value counts as 0 too.
    const double us = double(seconds) * 1e6;
    return us > 0.0 && us < 1.8e19 ? static_cast<uint64_t>(us) : 0;
}

SValue& SetCameraThunk(Scriptable*, SValue& result, uint32_t argCount, const SValue* args)
{
    TriggerScripts::SetCamera(argCount, args);
    result = SValue::FromInt(0);
    return result;
}

} // namespace

// ---------------------------------------------------------------------------------------
// ConditionTrigger

void ConditionTrigger::Declare(const char* key)
{
    GameActor::Declare(key);
    Declarator d(this, key);
    d.Group("Attributes");
    d.Attr("InitialState", &ConditionTrigger::m_InitialState, false);
    d.Attr("Enabled", &ConditionTrigger::m_Enabled, false);
    d.Attr("Frequency", &ConditionTrigger::m_Frequency, 1.0f);
    d.Attr("Condition", &ConditionTrigger::m_Condition, "", &ConditionTrigger::SetConditionCB);
    d.Attr("Script", &ConditionTrigger::m_Script, "", &ConditionTrigger::SetScriptCB);
    d.Func("SetCamera", "(STRING)", "VOID", 1, &SetCameraThunk);
}

void ConditionTrigger::SetConditionCB(const SValue& value, uint32_t)
{
    m_Condition = String(value.ToStdString().c_str());
    // The chunk is not rebuilt here but at the next GetChunk, so setting both texts in a row
    // builds it once.
    m_ChunkStale = true;
}

void ConditionTrigger::SetScriptCB(const SValue& value, uint32_t)
{
    m_Script = String(value.ToStdString().c_str());
    m_ChunkStale = true;
}

const std::string& ConditionTrigger::GetChunk()
{
    if (m_ChunkStale)
    {
        // Built whole, whatever the length: a chunk cut short would lose its switch-off.
        m_Chunk.clear();
        // Condition "a > 1" with script "Go();" gives "if(a > 1) then Go(); Enabled = false; end".
        // The chunk runs with this trigger as context, so Enabled there is its own attribute.
        if (!m_Condition.IsEmpty() && !m_Script.IsEmpty())
            m_Chunk = std::string("if(") + m_Condition.c_str() + ") then " + m_Script.c_str() + " Enabled = false; end";
        m_ChunkStale = false;
    }
    return m_Chunk;
}

void ConditionTrigger::onAddToScene(Scene* scene)
{
    GameActor::onAddToScene(scene);
    Restart();
}

void ConditionTrigger::Restart()
{
    m_Enabled = m_InitialState;
}

void ConditionTrigger::Update()
{
    if (!InPlayState())
        return;
    GameActor::Update();
    Game* game = Game::Get();
    if (!m_Enabled || game->IsPaused())
        return;
    // GetChunk also brings m_Chunk up to date, which the run below reads directly. With a text
    // missing, no time is counted.
    if (GetChunk().empty())
        return;
    m_Elapsed += Game::GetFrameSeconds();
    if (m_Elapsed > m_Frequency)
    {
        m_Elapsed = 0.0f;
        LevelObjects::RunLevelScript(m_Chunk.c_str(), this, true, 0.0f);
    }
}


// ---------------------------------------------------------------------------------------
// TimerTrigger

void TimerTrigger::Declare(const char* key)
{
    GameActor::Declare(key);
    Declarator d(this, key);
    d.Group("Attributes");
    d.Attr("InitialState", &TimerTrigger::m_InitialState, false);
    d.Attr("Enabled", &TimerTrigger::m_Enabled, false);
    d.Attr("Script", &TimerTrigger::m_Script, "");
    d.Attr("InitialTimerThreshold", &TimerTrigger::m_InitialTimerThreshold, 1.0f);
    d.Attr("TimerThreshold", &TimerTrigger::m_TimerThreshold, 1.0f, &TimerTrigger::SetTimerThresholdCB);
    d.Func("Restart", "()", "VOID", 0,
           [](Scriptable* self, SValue& result, uint32_t, const SValue*) -> SValue&
           {
               static_cast<TimerTrigger*>(self)->Restart();
               result = SValue::FromInt(0);
               return result;
           });
    d.Func("SetCamera", "(STRING)", "VOID", 1, &SetCameraThunk);
}

void TimerTrigger::SetTimerThresholdCB(const SValue& value, uint32_t)
{
    m_TimerThreshold = value.ToFloat();
    m_ThresholdUs = ToMicroseconds(m_TimerThreshold);
}

void TimerTrigger::_ResetTimer()
{
    // Writing the member does not go through SetTimerThresholdCB, so the microsecond limit has to
    // be set here as well, or Update would go on comparing with the old one.
    m_TimerThreshold = m_InitialTimerThreshold;
    m_ElapsedUs = 0;
    m_ThresholdUs = ToMicroseconds(m_InitialTimerThreshold);
}

void TimerTrigger::onAddToScene(Scene* scene)
{
    GameActor::onAddToScene(scene);
    _ResetTimer();
}

void TimerTrigger::Restart()
{
    m_Enabled = m_InitialState;
    _ResetTimer();
}

void TimerTrigger::Update()
{
    if (!InPlayState() || NetworkManager::GetCurrentRole() == NetworkRole::Client)
        return;
    GameActor::Update();
    Game* game = Game::Get();
    if (!m_Enabled || game->IsPaused())
        return;
    m_ElapsedUs += LevelObjects::FrameMicroseconds();
    // A threshold of 0 is met in each frame that gets here. The count returns to 0 rather than
    // keeping the excess, so an interval can run up to a frame long.
    if (m_ElapsedUs >= m_ThresholdUs)
    {
        m_ElapsedUs = 0;
        LevelObjects::RunLevelScript(m_Script.c_str(), this, true, 0.0f);
    }
}

