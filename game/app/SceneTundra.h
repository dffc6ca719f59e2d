// SceneTundra: the game's scene, standing in for the engine scene under its class key, so
// every scene made at run time is one. It keeps the network ids of the level's actors unique
// and compact: loading a scene starts the numbering again (the ids read from the file raise it
// past themselves), and saving renumbers every registered actor from 1 in registry order
// before writing.
#pragma once

#include "engine/kernel/ClassKeys.h"
#include "engine/scene/Scene.h"

class SceneTundra : public Keystone::Scene
{
    KS_PLUGIN_CLASS(SceneTundra, Keystone::ClassKeys::Scene)
    KS_PROTOTYPE(SceneTundra)

public:
    const char* GetDescription() const override { return "SceneTundra"; }
    void Load(const char* name, bool synchronous) override;
    bool Save(const char* name) override;
};
