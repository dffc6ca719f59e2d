/*
 * Checks how a pickups box counts and sends its drops, which received drops it refuses, and how
 * its crate opens, breaks and goes. The first fixture adds boxes to a scene and looks their drops
 * up again by id. The second builds on it: it creates the named resources that a box without its
 * own takes over, with a model whose animation time the test sets. That time is static, so it is
 * reset before and after each test that uses it.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/geometry/SkinModel.h"
#include "engine/geometry/SkinModelInstance.h"
#include "engine/geometry/SkinModelManager.h"
#include "engine/kernel/Random.h"
#include "engine/physics/PhysicBody.h"
#include "engine/render/Material.h"
#include "game/combat/ShootManager.h"
#include "game/net/BitStream.h"
#include "tests/support/TestStream.h"
#include "tests/game/map/MapObjectsTestSupport.h"

namespace Keystone::Test
{

class PickupsBoxTest : public MapObjectsFixture
{
protected:
    void TearDown() override
    {
        ClearSlots();
        MapObjectsFixture::TearDown();
    }

    // The id and initial state are set before the box joins the scene. The frame after that gives
    // callers a box already in place; what a test sets later acts on a live box.
    PickupsBox* AddBox(int32_t id)
    {
        auto* box = Make<PickupsBox>("PickupsBox", "Box");
        box->Set("NetworkID", SValue::FromInt(id));
        box->Set("InitialState", SValue::FromBool(true));
        scene->AddObject(box);
        Frame();
        return box;
    }

    // Keeps the order of the box's own id list, which the packet test relies on. An id that the
    // scene can't resolve to a pickup is left out, so callers check the size.
    static std::vector<PickupeableActor*> Dropped(Scene* scene, PickupsBox* box)
    {
        std::vector<PickupeableActor*> found;
        for (uint32_t id : box->GetDroppedPickups())
            if (auto* p = dynamic_cast<PickupeableActor*>(scene->FindObjectByID(id)))
                found.push_back(p);
        return found;
    }
};

TEST_F(PickupsBoxTest, EnableRuleAndRestartToTheInitialState)
{
    PickupsBox* box = AddBox(71);
    box->SetEnabledValue(true);
    EXPECT_TRUE(box->IsEnabled());
    EXPECT_EQ(box->GetScale(), (Vector3{1, 1, 1}));
    box->SetEnabledValue(false);
    EXPECT_EQ(box->GetScale(), (Vector3{0, 0, 0}));
    // The box is disabled at this point, so it is the restart that has to bring it back from
    // InitialState.
    box->Set("InitialState", SValue::FromBool(true));
    box->Restart();
    EXPECT_TRUE(box->IsEnabled());
    EXPECT_EQ(box->GetScale(), (Vector3{1, 1, 1}));
}

TEST_F(PickupsBoxTest, DropCountAsTable)
{
    PickupsBox* box = AddBox(300);
    struct Case
    {
        float amount;
        float extra;
        int32_t near;
        int32_t count;
    };
    // The count is floor(Amount + (near - 1) x extra), held between 0 and 255 because it travels
    // as one byte. Three players at 0.5 give floor(1 + 2 x 0.5) = 2; nobody near at 3.0 gives 1 -
    // 3 = -2, which becomes 0; 300 is cut to 255.
    const Case cases[] = {
        {1.0f, 0.5f, 3, 2}, // floor(2 x 0.5 + 1)
        {1.0f, 0.0f, 0, 1}, // none near: floor(1 - 0)
        {1.0f, 3.0f, 0, 0}, // would be -2: nothing, not 254
        {300.0f, 0.0f, 1, 255},
    };
    for (const Case& k : cases)
    {
        box->Set("Amount", SValue::FromFloat(k.amount));
        box->Set("AdditionalPerExtraPlayer", SValue::FromFloat(k.extra));
        EXPECT_EQ(box->DropCount(k.near), k.count) << k.amount << " " << k.extra << " " << k.near;
    }
}

TEST_F(PickupsBoxTest, ThreeNearPlayersGetTwoPickupsTheHostBuildsWhatItSent)
{
    SeedRandom(7);
    game->Set("GameType", SValue::FromInt(Game::kGameTypeNetwork));
    network->SetSession(true, true);
    network->SetRecording(true);
    for (int32_t i = 0; i < 3; ++i)
        AddPlayer(("P" + std::to_string(i)).c_str(), 310 + i, i, {static_cast<float>(i), 0.0f, 5.0f});
    PickupsBox* box = AddBox(301);
    box->Set("AdditionalPerExtraPlayer", SValue::FromFloat(0.5f));
    box->Set("ItemType", SValue::FromInt(PickupeableActor::ITEM_MONEY), 0);
    box->Set("ItemType", SValue::FromInt(PickupeableActor::ITEM_GRENADE), 2);
    box->Set("GrenadeType", SValue::FromInt(3), 2);
    // A null stream asks the box to decide the drop itself, as the host does; with a stream it
    // builds what was received. Both pickups share a single packet.
    ASSERT_TRUE(box->SpawnPickups(nullptr));
    ASSERT_EQ(network->GetSentPackets().size(), 1u);
    Frame();
    const std::vector<PickupeableActor*> pickups = Dropped(scene, box);
    ASSERT_EQ(pickups.size(), 2u);
    // Read the message back: ids, types and offsets match what stands in the scene.
    const std::vector<uint8_t>& sent0 = network->GetSentPackets()[0];
    // Fields come in a fixed order: packet id, box id, count, then each pickup's id, type,
    // optional sub-type and two offsets. Reading one with another width shifts everything after
    // it.
    BitStream in(sent0.data(), sent0.size());
    uint8_t packet = 0;
    int32_t boxID = 0;
    uint8_t n = 0;
    ASSERT_TRUE(in.ReadU8(packet) && in.ReadI32(boxID) && in.ReadU8(n));
    EXPECT_EQ(packet, NetworkManager::PACKET_PICKUP);
    EXPECT_EQ(boxID, 301);
    EXPECT_EQ(n, 2);
    for (PickupeableActor* p : pickups)
    {
        uint32_t id = 0;
        uint8_t type = 0;
        ASSERT_TRUE(in.ReadU32(id) && in.ReadU8(type));
        EXPECT_EQ(static_cast<uint32_t>(p->GetNetworkID()), id);
        EXPECT_EQ(p->GetItemType(), type);
        // Money carries no further byte, a grenade carries one. Leaving it unread would take the
        // offsets from the wrong bits.
        uint8_t sub = 0;
        if (type == PickupeableActor::ITEM_GRENADE)
        {
            ASSERT_TRUE(in.ReadU8(sub));
            EXPECT_EQ(p->GetGrenadeType(), 3);
        }
        float x = 0.0f;
        float z = 0.0f;
        ASSERT_TRUE(in.ReadQuantizedFloat(x, -4, 4) && in.ReadQuantizedFloat(z, -4, 4));
        // The offsets are coarse: at one byte for -4 to 4, a step is 8 / 255, about 0.03. Matching
        // to 0.0001 therefore shows that the host places its pickups from the rounded values it
        // sent, as a client would, and not from the exact ones it rolled.
        EXPECT_NEAR(p->GetPos().x, box->GetPos().x + x, 1e-4f);
        EXPECT_NEAR(p->GetPos().z, box->GetPos().z + z, 1e-4f);
        // 3 to 4 units along each axis's own factor.
        const float r = std::sqrt(x * x + z * z);
        EXPECT_GE(r, 2.9f);
        EXPECT_LE(r, 4.1f);
        EXPECT_TRUE(p->IsDropped());
        // Dropped pickups take ids no placed actor holds.
        EXPECT_GT(p->GetNetworkID(), 312);
    }
}

TEST_F(PickupsBoxTest, AllNoneSendsNothingAndAClientNeverDropsAlone)
{
    network->SetRecording(true);
    game->Set("GameType", SValue::FromInt(Game::kGameTypeNetwork));
    network->SetSession(true, true);
    PickupsBox* box = AddBox(320);
    // No ItemType is set, so there is nothing to drop. That counts as success, unlike a client's
    // attempt, and sends no empty packet.
    EXPECT_TRUE(box->SpawnPickups(nullptr));
    EXPECT_TRUE(network->GetSentPackets().empty());
    EXPECT_TRUE(box->GetDroppedPickups().empty());
    network->SetSession(false, true);
    // A slot is filled first, so the false result comes from the client role and not from empty
    // slots.
    box->Set("ItemType", SValue::FromInt(PickupeableActor::ITEM_MONEY), 0);
    EXPECT_FALSE(box->SpawnPickups(nullptr));
    EXPECT_TRUE(network->GetSentPackets().empty());
}

TEST_F(PickupsBoxTest, NoHitsWhileOpeningOrDisabled)
{
    PickupsBox* box = AddBox(330);
    ExplosionHit blast{box->GetPos(), nullptr, -1};
    EXPECT_EQ(box->OnHit(HIT_EXPLOSION, &blast, nullptr), 0.0f); // opening
    box->SetOpened();
    EXPECT_GT(box->OnHit(HIT_EXPLOSION, &blast, nullptr), 0.0f);
    box->Set("Enabled", SValue::FromBool(false));
    EXPECT_EQ(box->OnHit(HIT_EXPLOSION, &blast, nullptr), 0.0f);
}

TEST_F(PickupsBoxTest, ReceivedDropsWithBadValuesBuildNothingMore)
{
    PickupsBox* box = AddBox(340);
    AddGameActor<GameActor>("GameActor", "Placed", 341);
    struct Case
    {
        const char* what;
        std::vector<uint8_t> body;
    };
    // Builds the message from the count on, as the packet id and box id come before the part
    // SpawnPickups reads. A negative sub leaves the sub-type byte out. The last two bytes are the
    // offsets, at the lowest and highest value a byte holds.
    auto drop = [](uint32_t id, uint8_t type, int sub)
    {
        TestStream s;
        s.WriteU8(1);
        s.WriteU32(id);
        s.WriteU8(type);
        if (sub >= 0)
            s.WriteU8(static_cast<uint8_t>(sub));
        s.WriteU8(0);
        s.WriteU8(255);
        return s.GetBytes();
    };
    const Case cases[] = {
        {"type 15", drop(900, 15, -1)},
        {"type 0", drop(900, 0, -1)},
        {"power-up 12", drop(900, 8, 12)},
        {"grenade 4", drop(900, 9, 4)},
        {"weapon 18", drop(900, 7, 18)},
        {"id of a placed actor", drop(341, 6, -1)},
        {"cut short", std::vector<uint8_t>{3, 1, 0}},
        {"a good pickup, then a bad one",
         [&]
         {
             // Joins two messages: the count becomes 2 and the second pickup is added without its
             // own count byte. Pickup 905 is valid by itself, so the empty list expected below
             // means that one bad entry discards the whole message.
             std::vector<uint8_t> two = drop(905, 6, -1);
             two[0] = 2;
             const std::vector<uint8_t> bad = drop(906, 15, -1);
             two.insert(two.end(), bad.begin() + 1, bad.end());
             return two;
         }()},
    };
    for (const Case& k : cases)
    {
        BitStream in(k.body.data(), k.body.size());
        EXPECT_FALSE(box->SpawnPickups(&in)) << k.what;
        EXPECT_TRUE(box->GetDroppedPickups().empty()) << k.what;
    }
    const std::vector<uint8_t> goodBytes = drop(901, 9, 3);
    BitStream good(goodBytes.data(), goodBytes.size());
    EXPECT_TRUE(box->SpawnPickups(&good));
    EXPECT_EQ(box->GetDroppedPickups().size(), 1u);
}

// ---------------------------------------------------------------------------------------
// The crate as it comes: its own look, body and pieces where the level left them empty; it
// opens half-way through its animation and goes once its pieces have faded.

// A box model whose opening animation stands where the test puts it.
class OpeningModel : public SkinModelInstance
{
    KS_PLUGIN_CLASS(OpeningModel, "SkinModelInstance")
    KS_PROTOTYPE(OpeningModel)

public:
    float GetAnimTime(int) override { return s_Time; }
    float GetAnimDuration(int) override { return 2.0f; }
    void PlayAnim(int animation, float, int, float) override { started.push_back(animation); }
    // Static because the box makes its own model instance: a test can set the time without holding
    // that instance, even before the box exists.
    static inline float s_Time = 0.0f;
    std::vector<int> started;
};

class PickupsBoxDefaultsTest : public PickupsBoxTest
{
protected:
    void CreateMorePlugins() override
    {
        PickupsBoxTest::CreateMorePlugins();
        models = CreatePlugin<SkinModelManager>(root);
        CreatePlugin<SkinModel>(models);
        CreatePlugin<OpeningModel>(models);
        materials = CreatePlugin<MaterialManager>(root);
        CreatePlugin<Material>(materials);
    }
    // The resources must exist before a box joins, as it finds its defaults by these names. A
    // failed ASSERT here keeps the test body from running. burst and pieces are kept to compare
    // with the masters the box ends up with.
    void SetUp() override
    {
        PickupsBoxTest::SetUp();
        OpeningModel::s_Time = 0.0f;
        ASSERT_NE(models->CreateResource("SkinModel", "Items/Pickup_box_1"), nullptr);
        ASSERT_NE(physics->CreateResource("PhysicBody", "Physic/Box"), nullptr);
        burst = userData->CreateResource("EffectEntityTemplate", "FX/Items/Pickup_box_explosion");
        pieces = PiecesMesh(4, "models/Pickup_box_1/pickup_box_destroy.obj");
    }
    void TearDown() override
    {
        OpeningModel::s_Time = 0.0f;
        PickupsBoxTest::TearDown();
    }

    OpeningModel* Model(PickupsBox* box) { return dynamic_cast<OpeningModel*>(box->GetResource(0)); }
    PhysicBodyInstance* Body(PickupsBox* box)
    {
        return dynamic_cast<PhysicBodyInstance*>(box->Get("DestroyablePhysicBody").AsObject());
    }
    ResourceInstance* Pieces(PickupsBox* box)
    {
        return dynamic_cast<ResourceInstance*>(
            Scriptable::GetAttribute(box, "DestroyableMesh", 0).AsObject());
    }

    SkinModelManager* models = nullptr;
    MaterialManager* materials = nullptr;
    Resource* burst = nullptr;
    MeshResource* pieces = nullptr;
};

TEST_F(PickupsBoxDefaultsTest, AnEmptyBoxTakesTheCratesResources)
{
    PickupsBox* box = AddBox(600);
    OpeningModel* model = Model(box);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->GetMaster()->GetName(), "Items/Pickup_box_1");
    PhysicBodyInstance* body = Body(box);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->Get("Size").ToVector3(), (Vector3{1.2f, 1.2f, 1.2f}));
    // Half the height of 1.2 puts the centre at 0.6, so the body stands on the box's origin.
    EXPECT_EQ(body->Get("Pos").ToVector3(), (Vector3{0.0f, 0.6f, 0.0f}));
    EXPECT_EQ(body->Get("ColMask").ToInt(), 58);
    ResourceInstance* shown = Pieces(box);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->GetMaster(), pieces);
    EXPECT_EQ(shown->Get("Scale").ToVector3(), (Vector3{0, 0, 0})); // hidden until open
    EXPECT_TRUE(box->IsExplodable());
    EXPECT_FLOAT_EQ(box->Get("ExplodeDelay").ToFloat(), 0.05f);
    EXPECT_FLOAT_EQ(box->Get("RepelFactor").ToFloat(), 275.0f);
    EXPECT_FLOAT_EQ(box->GetInitialHealth(), 10.0f);
    EXPECT_FLOAT_EQ(box->GetHealth(), 10.0f);
    auto* effect = dynamic_cast<ResourceInstance*>(box->Get("ToExplodeEffect").AsObject());
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->GetMaster(), burst);
    // Enabled from the start, its opening runs at once.
    EXPECT_FALSE(model->started.empty());

    // A box the level gave pieces of its own keeps them and the designer's values.
    auto* own = Make<PickupsBox>("PickupsBox", "OwnBox");
    own->Set("NetworkID", SValue::FromInt(601));
    // The mesh is set before the box joins, because empty slots are filled then. With pieces of
    // its own the box also stays out of the crate's explosion and health settings: it keeps 100,
    // not 10.
    own->Set("DestroyableMesh", SValue::FromObject(PiecesMesh(2, "meshes/own.obj")), 0);
    scene->AddObject(own);
    Frame();
    ASSERT_NE(Pieces(own), nullptr);
    EXPECT_NE(Pieces(own)->GetMaster(), pieces);
    EXPECT_FALSE(own->IsExplodable());
    EXPECT_FLOAT_EQ(own->GetInitialHealth(), 100.0f);
}

TEST_F(PickupsBoxDefaultsTest, ItOpensHalfWayThroughItsAnimation)
{
    PickupsBox* box = AddBox(610);
    ExplosionHit blast{box->GetPos(), nullptr, -1};
    struct Case
    {
        float time;
        bool opened;
    };
    // The animation lasts 2 s: hittable from 1 s on.
    const Case cases[] = {{0.5f, false}, {0.99f, false}, {1.0f, true}};
    for (const Case& k : cases)
    {
        OpeningModel::s_Time = k.time;
        // Updating the box directly leaves the time as set. Half of 2 s is 1 s, and that moment
        // itself counts: 0.99 stays closed, 1.0 opens.
        box->onUpdate();
        EXPECT_EQ(box->IsOpened(), k.opened) << k.time;
        EXPECT_EQ(box->GetIgnoreHits(), !k.opened) << k.time;
    }
    // Open: the pieces show, the body takes their box (4 unit pieces 2 apart: x 0..7, y 0..1).
    EXPECT_EQ(Pieces(box)->Get("Scale").ToVector3(), (Vector3{1, 1, 1}));
    PhysicBodyInstance* body = Body(box);
    ASSERT_NE(body, nullptr);
    // The fourth piece starts at 3 x 2 = 6 and is 1 wide, so the body runs from 0 to 7 with its
    // centre at 3.5.
    const Vector3 size = body->Get("Size").ToVector3();
    const Vector3 centre = body->Get("Pos").ToVector3();
    EXPECT_NEAR(size.x, 7.0f, 1e-4f);
    EXPECT_NEAR(size.y, 1.0f, 1e-4f);
    EXPECT_NEAR(centre.x, 3.5f, 1e-4f);
    EXPECT_NEAR(centre.y, 0.5f, 1e-4f);
    EXPECT_EQ(body->Get("ColGroup").ToInt(), 4);
    EXPECT_EQ(body->Get("ColMask").ToInt(), 58);
    EXPECT_GT(box->OnHit(HIT_EXPLOSION, &blast, nullptr), 0.0f);
}

TEST_F(PickupsBoxDefaultsTest, ABrokenBoxGoesOnceItsPiecesHaveFaded)
{
    PickupsBox* box = AddBox(620);
    auto* shown = dynamic_cast<MeshResourceInstance*>(Pieces(box));
    ASSERT_NE(shown, nullptr);
    // The loader's part: the pieces are loaded (again, if the idle master was let go).
    if (!pieces->IsLoaded())
    {
        pieces->onLoad();
        pieces->_SetState(ILoadable::LS_LOADED);
    }
    // The master is loaded before its instance, which then reports the master's four parts.
    shown->onLoad();
    ASSERT_EQ(box->GetDestroyable(0).GetPartCount(), 4);
    OpeningModel::s_Time = 1.0f;
    box->onUpdate();
    ASSERT_TRUE(box->IsOpened());
    // 10 damage is the crate's whole health, so one call is enough to start the countdown.
    box->ApplyDamage(10.0f, box->GetPos(), 0.0f, 0, false, true);
    // The limit of 10 updates makes a box that does not break fail the assertion below instead of
    // looping forever.
    for (int i = 0; i < 10 && !box->GetDestroyable(0).IsAllBroken(); ++i)
        box->onUpdate(); // the 0.05 s countdown, then the pieces fly
    ASSERT_TRUE(box->GetDestroyable(0).IsAllBroken());
    auto* material = materials->CreateResource("Material", "Crate");
    shown->Set("Material", SValue::FromObject(material));
    // The material is read back from the mesh instance, since the alpha has to change on what that
    // instance draws with.
    auto* drawn = dynamic_cast<Scriptable*>(shown->Get("Material").AsObject());
    ASSERT_NE(drawn, nullptr);
    drawn->Set("Alpha", SValue::FromFloat(0.5f));
    box->onUpdate();
    EXPECT_TRUE(box->IsEnabled());
    // At 0.5 the box stayed; 0.09 is faded enough for the next update to disable it, so the limit
    // lies between the two.
    drawn->Set("Alpha", SValue::FromFloat(0.09f));
    box->onUpdate();
    EXPECT_FALSE(box->IsEnabled());
}

} // namespace Keystone::Test
