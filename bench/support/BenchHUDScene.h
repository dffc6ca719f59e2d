// The running game's HUD scene as the GUI benchmarks build it, on a BenchGameWorld: the map, the
// survival system and the game camera, four players (the first a Player carrying two weapons:
// the panel's third card slot is always empty), 40 survival enemies, 60 pickups, and three running
// objectives: a Kill over four spawners of four creature types on a ten-minute clock (the
// objectives panel's timer and four counter rows), and six props to destroy or protect (the
// minimap's six markers, with health bars on their screen-edge indicators). The program files its renderer (the API-free one or the
// device back end) and any further plugins through the callback before the tree starts.
//
// BenchDrawRecorder keeps what each draw of the immediate renderer sent while recording, so that
// a benchmark can send the same vertices straight to the immediate renderer as its baseline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/render/ImmediateRenderer.h"

namespace Keystone
{
class BaseTexture;
class Plugins;
class Renderer;
class ResourceLoader;
class Scene;
} // namespace Keystone

class Character;
class Game;
class Player;

namespace KeystoneBench
{

class BenchGameWorld;

class BenchDrawRecorder
{
public:
    struct Batch
    {
        int32_t primitive = 0;
        Keystone::BaseTexture* texture = nullptr;
        std::vector<Keystone::ImmediateRenderer::Vertex> vertices;
    };

    // From the renderer's Draw: counts it, and notes its vertices while recording.
    void Note(Keystone::Renderer& renderer, uint32_t vertexCount);
    // The recorded batches sent again through the immediate renderer, each with its texture.
    void Replay(Keystone::Renderer& renderer) const;
    void Clear() { m_Batches.clear(); }

    void SetRecording(bool recording) { m_Recording = recording; }
    int Draws() const { return m_Draws; }
    std::size_t Batches() const { return m_Batches.size(); }
    std::size_t Vertices() const;

private:
    bool m_Recording = false;
    int m_Draws = 0;
    std::vector<Batch> m_Batches;
};

class BenchHUDScene
{
public:
    // name: a word for the scratch folder. addPlugins files the renderer and whatever else the
    // program draws with under the root, before the game's classes.
    BenchHUDScene(const std::string& name, const std::function<void(Keystone::Plugins*)>& addPlugins);
    BenchHUDScene(const BenchHUDScene&) = delete;
    BenchHUDScene& operator=(const BenchHUDScene&) = delete;
    ~BenchHUDScene();

    // --- Before Build --------------------------------------------------------------------
    // The base folder (to copy images into before the tree starts).
    std::string BaseFolder() const;
    // A network game: the local user's id is 1, the other players' 2 to 4, each in a slot.
    void SetNetworkGame(bool network) { m_Network = network; }

    // Starts the tree, enters the game on a screen of width x height and places the scene.
    // before runs after the start, before the game enters play (device set-up).
    void Build(int width, int height, const std::function<void()>& afterStart = {});
    // A few scene frames (loads, scene updates).
    void Frames(int count);

    Game* GetGame() const;
    Keystone::Plugins* Root() const;
    Keystone::ResourceLoader* Loader() const;
    Player* LocalPlayer() const { return m_Local; }
    const std::vector<Character*>& Enemies() const { return m_Enemies; }

private:
    struct Parts;
    std::unique_ptr<BenchGameWorld> m_World;
    std::unique_ptr<Parts> m_Parts;
    bool m_Network = false;
    Player* m_Local = nullptr;
    std::vector<Character*> m_Enemies;
};

} // namespace KeystoneBench
