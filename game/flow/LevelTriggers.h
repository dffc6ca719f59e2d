// Two small level actors that run designers' Lua. A ConditionTrigger tests its "Condition" every
// "Frequency" seconds and, the first time it holds, runs its "Script" and switches itself off. A
// TimerTrigger runs its "Script" each time its timer passes "TimerThreshold". Both run only in
// play (GS_GAME, not paused); the timer trigger does nothing on a connected network client.
#pragma once

#include <cstdint>
#include <string>

#include "engine/kernel/ClassKeys.h"
#include "game/actors/GameActor.h"
#include "game/flow/Area.h"

class ConditionTrigger : public TriggerScriptHost<GameActor>
{
    KS_PLUGIN_CLASS(ConditionTrigger, Keystone::ClassKeys::ConditionTrigger)
    KS_PROTOTYPE(ConditionTrigger)

public:
    const char* GetDescription() const override { return "ConditionTrigger"; }
    void Declare(const char* key) override;
    void Update() override;
    void onAddToScene(Keystone::Scene* scene) override;
    void Restart() override;

    void SetConditionCB(const Keystone::SValue& value, uint32_t index);
    void SetScriptCB(const Keystone::SValue& value, uint32_t index);

    bool IsEnabled() const { return m_Enabled; }
    // The chunk the next test runs (built when a text changed): the condition guarding the
    // script and the switch-off; empty unless both texts are given.
    const std::string& GetChunk();
    float GetElapsed() const { return m_Elapsed; }

private:
    bool m_InitialState = false;
    bool m_Enabled = false;
    float m_Frequency = 1.0f;
    Keystone::String m_Condition;
    Keystone::String m_Script;
    bool m_ChunkStale = false;
    std::string m_Chunk;
    float m_Elapsed = 0.0f;
};

class TimerTrigger : public TriggerScriptHost<GameActor>
{
    KS_PLUGIN_CLASS(TimerTrigger, Keystone::ClassKeys::TimerTrigger)
    KS_PROTOTYPE(TimerTrigger)

public:
    const char* GetDescription() const override { return "TimerTrigger"; }
    void Declare(const char* key) override;
    void Update() override;
    void onAddToScene(Keystone::Scene* scene) override;
    void Restart() override;

    void SetTimerThresholdCB(const Keystone::SValue& value, uint32_t index);

    bool IsEnabled() const { return m_Enabled; }
    uint64_t GetElapsedUs() const { return m_ElapsedUs; }
    uint64_t GetThresholdUs() const { return m_ThresholdUs; }

private:
    // The interval back to "InitialTimerThreshold", the count from 0.
    void _ResetTimer();

    bool m_InitialState = false;
    bool m_Enabled = false;
    Keystone::String m_Script;
    float m_InitialTimerThreshold = 1.0f;
    float m_TimerThreshold = 1.0f;
    uint64_t m_ElapsedUs = 0;
    uint64_t m_ThresholdUs = 0;
};
