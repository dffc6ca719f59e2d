/*
 * Drives the shot manager through its public calls and checks the records it leaves in its rings
 * of bullets, cases, beams and sprays, plus delayed shots, decal indices and the geometry it
 * draws. Shots go in through AddBullet and its siblings, Update moves and ends them, Render hands
 * vertices to a sink, and ClearAll empties the rings. Weapon reference counts are read before and
 * after, because a record holds its weapon and must give it back. Some tests fire from several
 * threads at once to check that slots are claimed without loss. The last fixture adds a running
 * game with characters, so that a bullet can meet bodies.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <thread>

#include "tests/game/combat/WeaponTestSupport.h"

namespace Keystone::Test
{

// Groups the tests that need only the weapon fixture, with helpers for firing from several threads
// and for comparing reference counts.
class ShootManagerTest : public WeaponFixture
{
protected:
    // Tests compare this with a count taken earlier instead of with a fixed number, since a new
    // weapon may already be held elsewhere.
    int32_t RefsOf(PluginNode* node) { return node->GetRefCount(); }

    static constexpr int kWeapons = 3;
    // Three weapons and the references each held before any shot.
    struct Guns
    {
        // Index w here matches index w in refsBefore, and the tests choose a weapon with (t + i) %
        // kWeapons.
        Weapon* weapons[kWeapons];
        int32_t refsBefore[kWeapons];
    };
    // The counts are read only after all three weapons exist and before a shot is fired, so a
    // later difference comes from the shots alone.
    Guns MakeGuns()
    {
        // The trailing empty braces zero refsBefore until the loop below fills it.
        Guns guns{{MakeWeapon("A"), MakeWeapon("B"), MakeWeapon("C")}, {}};
        for (int w = 0; w < kWeapons; ++w)
            guns.refsBefore[w] = RefsOf(guns.weapons[w]);
        return guns;
    }

    // Fires `claims` bullets from each of `threadCount` threads at once, thread t from x = t with
    // the weapon `pick(t, i)` names; with cases, each bullet ejects one from its origin. Answers
    // each thread's bullets in the order it fired them.
    std::vector<std::vector<BulletRecord*>> FireFromThreads(int threadCount, int claims,
                                                            const std::function<Weapon*(int, int)>& pick,
                                                            bool withCases)
    {
        // The outer vector gets its full size before any thread starts. Each thread then appends
        // only to its own inner vector, so no lock is needed; growing the outer one while threads
        // run would move the elements under them.
        std::vector<std::vector<BulletRecord*>> claimed(static_cast<std::size_t>(threadCount));
        std::vector<std::thread> threads;
        for (int t = 0; t < threadCount; ++t)
        {
            // The thread number is captured by value because the loop changes t while earlier
            // threads are still running. The other captures are references, which stay valid
            // because the threads are joined before this method returns.
            threads.emplace_back(
                [&, t]
                {
                    // Lives for the whole thread, so the pointer passed as the case origin stays
                    // valid through every AddBullet call.
                    const Vector3 origin{static_cast<float>(t), 0, 0};
                    for (int i = 0; i < claims; ++i)
                        claimed[static_cast<std::size_t>(t)].push_back(shots->AddBullet(
                            pick(t, i), origin, Vector3{0, 0, 10}, 1.0f, withCases ? &origin : nullptr));
                });
        }
        // Joining makes each thread's writes visible here, so the lists can be returned and the
        // rings inspected without further synchronisation.
        for (std::thread& thread : threads)
            thread.join();
        return claimed;
    }
};

// One bullet of the first weapon plus 4095 of the other fill the ring of 4096. The next claim must
// come back to the first record, swap its weapon and release the reference it held.
TEST_F(ShootManagerTest, TheRingReusesItsOldestSlotAndLetsItsWeaponGo)
{
    Weapon* first = MakeWeapon("First");
    Weapon* other = MakeWeapon("Other");
    const int32_t refsBefore = RefsOf(first);
    BulletRecord* oldest = shots->AddBullet(first, Vector3{}, Vector3{0, 0, 1}, 1.0f, nullptr);
    ASSERT_NE(oldest, nullptr);
    EXPECT_EQ(shots->SlotOf(oldest), 1u); // counters start at 1
    EXPECT_EQ(RefsOf(first), refsBefore + 1);
    // Starts at 1 because the first weapon's bullet already takes one slot, which leaves
    // kBulletCount - 1 to fill.
    for (uint32_t i = 1; i < ShootManager::kBulletCount; ++i)
        shots->AddBullet(other, Vector3{}, Vector3{0, 0, 1}, 1.0f, nullptr);
    EXPECT_EQ(oldest->weapon, first); // 4096 bullets fit
    // This is the 4097th bullet, the first one that has to overwrite an older record.
    BulletRecord* reused = shots->AddBullet(other, Vector3{}, Vector3{0, 0, 1}, 1.0f, nullptr);
    EXPECT_EQ(reused, oldest);
    EXPECT_EQ(reused->weapon, other);
    EXPECT_EQ(RefsOf(first), refsBefore);
}

// With range 20 and speed 40 a bullet lives 20 / 40 = 0.5 seconds. A speed of 0 cannot be divided
// by, so the life falls back to one second. The last shot checks the record of the case it ejects.
TEST_F(ShootManagerTest, BulletLifeIsRangeOverSpeedOrOneSecond)
{
    Weapon* weapon = MakeWeapon("Slow");
    weapon->Set("Range", SValue::FromFloat(20.0f));
    weapon->Set("BulletSpeed", SValue::FromFloat(40.0f));
    EXPECT_FLOAT_EQ(shots->AddBullet(weapon, Vector3{}, Vector3{1, 0, 0}, 1.0f, nullptr)->lifeLeft, 0.5f);
    weapon->Set("BulletSpeed", SValue::FromFloat(0.0f));
    EXPECT_FLOAT_EQ(shots->AddBullet(weapon, Vector3{}, Vector3{1, 0, 0}, 1.0f, nullptr)->lifeLeft, 1.0f);
    // A shot along +z throws its case toward +x and upward.
    weapon->Set("Shell", SValue::FromInt(2));
    const Vector3 caseOrigin{1, 2, 3};
    shots->AddBullet(weapon, Vector3{}, Vector3{0, 0, 5}, 1.0f, &caseOrigin);
    // The two earlier shots passed no case origin and so took no case slot, which makes this the
    // first case, in slot 1.
    const BulletCaseRecord& shell = shots->GetCase(1);
    EXPECT_TRUE(shots->IsCaseLive(1));
    EXPECT_EQ(shell.lifeLeft, 5.0f);
    EXPECT_EQ(shell.shell, 2);
    EXPECT_GT(shell.velocity.x, 0.0f);
    EXPECT_GE(shell.velocity.y, 3.0f);
}

// An id is the slot times 2^27 plus a counter that grows by 64 for each id, so the low six bits
// stay zero. Each slot has its own counter, which is why slot 0 starts at 64 after slot 8 has
// given out two ids.
TEST_F(ShootManagerTest, NetworkObjectIdsCountPerSlotBy64)
{
    // Slots outside 0..7 are slot 8.
    EXPECT_EQ(NewNetworkObjectID(-1), 8 * (1 << 27) + 64);
    // Both -1 and 12 map to slot 8 and share its counter, so the second call gives 128 and not 64.
    EXPECT_EQ(NewNetworkObjectID(12), 8 * (1 << 27) + 128);
    EXPECT_EQ(NewNetworkObjectID(0), 64);
    EXPECT_EQ(NewNetworkObjectID(3) & 63, 0);
    // The counter wraps at 2^27.
    game->SlotIDCounter(1) = (1u << 27) - 64;
    EXPECT_EQ(NewNetworkObjectID(1), 1 * (1 << 27) + 0);
    EXPECT_EQ(NewNetworkObjectID(1), 1 * (1 << 27) + 64);
}

// FillDecalIB returns the index where the data was placed and moves the write position past it. A
// count larger than the buffer is refused with an error in the log and leaves the position alone.
TEST_F(ShootManagerTest, DecalIndicesRefuseOverflowAndWrap)
{
    std::vector<uint16_t> indices(0x4001, 7);
    LogCapture log;
    EXPECT_EQ(shots->FillDecalIB(0x4001, indices.data()), ShootManager::kDecalFailed);
    EXPECT_TRUE(log.Contains("ShootManager::FillDecalIB(110)->ERROR: count > Index buffer size"));
    EXPECT_EQ(shots->GetDecalWritePosition(), 0u);
    // A valid start of 0 is told apart from the failure.
    EXPECT_EQ(shots->FillDecalIB(0x10, indices.data()), 0);
    EXPECT_EQ(shots->FillDecalIB(0x10, indices.data()), 0x10);
    // 0x3F80 + 0x100 = 0x4080 would run past the end, so the block is not split: it goes to 0 as a
    // whole, and the next write position is 0x100.
    shots->SetDecalWritePosition(0x3F80);
    EXPECT_EQ(shots->FillDecalIB(0x100, indices.data()), 0); // wraps
    EXPECT_EQ(shots->GetDecalWritePosition(), 0x100u);
}

// ClearAll drops what is in the rings and releases their weapons, but a queued shot is kept and
// must still go off later, exactly once.
TEST_F(ShootManagerTest, ClearAllEmptiesTheRingsButKeepsDelayedShots)
{
    Weapon* weapon = MakeWeapon("Gun");
    Weapon* bomb = MakeWeapon("Bomb");
    bomb->Set("WeaponType", SValue::FromString("Explosion"));
    weapon->Set("SubWeapon", SValue::FromObject(bomb));
    shots->AddBullet(weapon, Vector3{}, Vector3{1, 0, 0}, 1.0f, nullptr);
    shots->AddBeam(Vector3{0, 0, 5}, Vector3{}, weapon, 1.0f);
    shots->AddSpray(weapon);
    // The queued weapon is the gun, and what goes off after the delay is its sub-weapon, the bomb.
    shots->QueueDelayedShot(Quaternion{}, Vector3{}, weapon, -1, 0.5f, 0);
    shots->QueueDelayedShot(Quaternion{}, Vector3{}, nullptr, -1, 0.5f, 0); // ignored
    shots->ClearAll();
    EXPECT_TRUE(LiveBullets().empty());
    EXPECT_FALSE(shots->IsBeamLive(1));
    EXPECT_FALSE(shots->IsSprayLive(1));
    EXPECT_EQ(shots->GetBullet(1).weapon, nullptr);
    ASSERT_EQ(shots->GetDelayedShots().size(), 1u);
    // The shot still fires: its explosion reaches an active actor.
    auto* target = AddGameActor<HitCounter>("HitCounter", "Target", 3);
    target->Set("Active", SValue::FromBool(true));
    // 40 frames of 1/60 second are about 0.67 seconds, enough to pass the 0.5 second delay. The
    // frames left over would show a shot that fired twice.
    for (int frame = 0; frame < 40; ++frame)
        shots->Update();
    EXPECT_EQ(target->kinds, (std::vector<int32_t>{HIT_EXPLOSION}));
    EXPECT_TRUE(shots->GetDelayedShots().empty());
}

// FireSubWeapon queues the shot when the weapon has a delay, and Update adds up frame time until
// the delay is reached. Four frames of 0.125 seconds make exactly 0.5, so the shot must go off in
// the fourth frame, neither earlier nor later.
TEST_F(ShootManagerTest, ADelayedShotFiresWhenTheScaledTimeReachesItsDelay)
{
    Weapon* weapon = MakeWeapon("Gun");
    Weapon* bomb = MakeWeapon("Bomb");
    bomb->Set("WeaponType", SValue::FromString("Explosion"));
    weapon->Set("SubWeapon", SValue::FromObject(bomb));
    weapon->Set("SubWeaponDelay", SValue::FromFloat(0.5f));
    auto* target = AddGameActor<HitCounter>("HitCounter", "Target", 3);
    target->Set("Active", SValue::FromBool(true));
    Game::SetFixedFrameSeconds(0.125f); // exact in binary: the fourth frame reaches 0.5
    Weapon::FireSubWeapon(weapon, Vector3{1, 0, 2}, Quaternion{}, -1, 0);
    ASSERT_EQ(shots->GetDelayedShots().size(), 1u);
    int frames = 0;
    // The limit of 20 frames turns a shot that never fires into a failed expectation instead of an
    // endless loop.
    while (target->kinds.empty() && frames < 20)
    {
        shots->Update();
        ++frames;
    }
    EXPECT_EQ(frames, 4);
    ASSERT_EQ(target->explosionPoints.size(), 1u);
    ExpectNear(target->explosionPoints[0], Vector3{1, 1, 2}); // sub-weapons fire one unit up
}

// Four threads claim 4 * 1000 = 4000 slots, fewer than the 4096 in the ring, so no slot may be
// reused. If two threads received the same record, the set of pointers would be smaller than 4000.
TEST_F(ShootManagerTest, FourThreadsClaimDistinctSlots)
{
    Weapon* weapon = MakeWeapon("Gun");
    constexpr int kThreads = 4;
    constexpr int kClaims = 1000;
    const auto claimed = FireFromThreads(kThreads, kClaims, [&](int, int) { return weapon; }, true);
    std::set<BulletRecord*> distinct;
    for (const auto& records : claimed)
        distinct.insert(records.begin(), records.end());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kClaims));
    EXPECT_EQ(LiveBullets().size(), static_cast<std::size_t>(kThreads * kClaims));
    EXPECT_EQ(LiveCases(), static_cast<std::size_t>(kThreads * kClaims));
}

// Threads t and t + 1 fire different weapons at the same step i, so a record written by two
// threads would show up as a wrong weapon or position. After ClearAll each weapon must be back at
// its starting count.
TEST_F(ShootManagerTest, ThreadsFiringSeveralWeaponsLoseNoBulletAndHandEveryReferenceBack)
{
    const Guns guns = MakeGuns();
    Weapon* const* weapons = guns.weapons;
    const int32_t* refsBefore = guns.refsBefore;
    constexpr int kThreads = 4;
    constexpr int kClaims = 1000; // 4,000 bullets: the ring holds them all
    const auto claimed =
        FireFromThreads(kThreads, kClaims, [&](int t, int i) { return weapons[(t + i) % kWeapons]; }, true);
    // Every bullet is in its own slot and still holds the weapon it was fired with.
    std::set<BulletRecord*> distinct;
    for (int t = 0; t < kThreads; ++t)
    {
        for (int i = 0; i < kClaims; ++i)
        {
            BulletRecord* bullet = claimed[t][static_cast<std::size_t>(i)];
            ASSERT_NE(bullet, nullptr);
            // The lists keep firing order, so repeating the formula used for firing gives the
            // expected weapon: thread 2's bullet 5 has index (2 + 5) % 3 = 1.
            EXPECT_EQ(bullet->weapon, weapons[(t + i) % kWeapons]);
            EXPECT_EQ(bullet->position.x, static_cast<float>(t));
            distinct.insert(bullet);
        }
    }
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kClaims));
    EXPECT_EQ(LiveBullets().size(), static_cast<std::size_t>(kThreads * kClaims));
    EXPECT_EQ(LiveCases(), static_cast<std::size_t>(kThreads * kClaims));
    // Only an increase is checked, not one reference per bullet, because bullets of the same
    // weapon in one run of slots can share a reference.
    for (int w = 0; w < kWeapons; ++w)
        EXPECT_GT(RefsOf(weapons[w]), refsBefore[w]);
    shots->ClearAll();
    for (int w = 0; w < kWeapons; ++w)
        EXPECT_EQ(RefsOf(weapons[w]), refsBefore[w]) << w;
}

// 4 * 5000 = 20,000 bullets go through 4096 slots, nearly five laps, so threads keep taking over
// runs that others filled. Weapons must stay referenced while a live bullet uses them and be
// released once the last one is gone.
TEST_F(ShootManagerTest, ThreadsLappingTheRingKeepEveryWeaponAliveAndHandItBack)
{
    const Guns guns = MakeGuns();
    Weapon* const* weapons = guns.weapons;
    const int32_t* refsBefore = guns.refsBefore;
    constexpr int kThreads = 4;
    constexpr int kClaims = 5000; // the ring comes round several times
    // Bullets alone: a run of bullet slots changes hands under its mark, so a thread that sleeps
    // through a lap never writes beside the one that took its run over.
    FireFromThreads(kThreads, kClaims, [&](int t, int i) { return weapons[(t + i) % kWeapons]; }, false);
    // Each live bullet holds one of the weapons, and each weapon one reference for at most
    // every run of slots.
    int held[kWeapons] = {};
    for (uint32_t slot : LiveBullets())
    {
        Weapon* weapon = shots->GetBullet(slot).weapon;
        // std::find returns the end of the array for an unknown weapon, which makes w equal to
        // kWeapons. The assertion below must come before the increment, or held would be written
        // out of bounds.
        const int w = static_cast<int>(std::find(weapons, weapons + kWeapons, weapon) - weapons);
        ASSERT_LT(w, kWeapons) << slot;
        ++held[w];
    }
    for (int w = 0; w < kWeapons; ++w)
    {
        EXPECT_GT(held[w], 0);
        EXPECT_GT(RefsOf(weapons[w]), refsBefore[w]);
        // A weapon has at most one reference per run and needs a live bullet for each, so the
        // smaller of its bullet count and the number of runs in the ring is the limit.
        EXPECT_LE(RefsOf(weapons[w]), refsBefore[w] + std::min(held[w], static_cast<int>(ShootManager::kBulletCount / ShootManager::kClaimRun)));
    }
    // Bullets dying in flight let their weapons go as well as a cleared ring does.
    for (int frame = 0; frame < 200 && !LiveBullets().empty(); ++frame)
        shots->Update();
    EXPECT_TRUE(LiveBullets().empty());
    for (int w = 0; w < kWeapons; ++w)
        EXPECT_EQ(RefsOf(weapons[w]), refsBefore[w]) << w;
}

// A thread claims a whole run of kClaimRun slots and uses it up one by one. The first thread gets
// 1 and 2, the other starts at 1 + kClaimRun, and the first then carries on at 3 from the run it
// still owns.
TEST_F(ShootManagerTest, OneThreadsBulletsStayConsecutiveWhileAnotherFires)
{
    Weapon* weapon = MakeWeapon("Gun");
    EXPECT_EQ(shots->SlotOf(shots->AddBullet(weapon, Vector3{}, Vector3{0, 0, 1}, 1.0f, nullptr)), 1u);
    EXPECT_EQ(shots->SlotOf(shots->AddBullet(weapon, Vector3{}, Vector3{0, 0, 1}, 1.0f, nullptr)), 2u);
    uint32_t otherSlot = 0;
    std::thread other([&] { otherSlot = shots->SlotOf(shots->AddBullet(weapon, Vector3{}, Vector3{0, 0, 1}, 1.0f, nullptr)); });
    // Joining before the next shot fixes the order of the claims, so the exact slot numbers can be
    // checked.
    other.join();
    // The other thread's bullet starts a run of its own beyond this thread's.
    EXPECT_EQ(otherSlot, 1u + ShootManager::kClaimRun);
    EXPECT_EQ(shots->SlotOf(shots->AddBullet(weapon, Vector3{}, Vector3{0, 0, 1}, 1.0f, nullptr)), 3u);
    EXPECT_EQ(LiveBullets().size(), 4u);
}

// Pause and the speed factor scale the time a bullet sees, not just its movement. At 60 units a
// second one frame covers 60 / 60 = 1 unit, 0 when paused and 0.5 at half speed, and the life of
// the bullet and its trail must shrink by the same scaled time.
TEST_F(ShootManagerTest, UpdateFollowsPauseAndTheBulletSpeedFactor)
{
    struct Case
    {
        bool paused;
        float bulletsSpeed;
        float expectedX; // after one 1/60 s frame at 60 units a second
    };
    const Case cases[] = {{false, 1.0f, 1.0f}, {true, 1.0f, 0.0f}, {false, 0.5f, 0.5f}};
    Weapon* weapon = MakeWeapon("Gun");
    weapon->Set("BulletSpeed", SValue::FromFloat(60.0f));
    // 600 / 60 gives ten seconds of life, so the bullet cannot expire during the single frame
    // measured.
    weapon->Set("Range", SValue::FromFloat(600.0f));
    weapon->Set("BulletTrailMaterial", SValue::FromObject(MakeMaterial("Trail")));
    weapon->Set("BulletTrailLifeTime", SValue::FromFloat(1.0f));
    for (const Case& c : cases)
    {
        // Removes the bullet of the previous case, which would otherwise still be flying.
        shots->ClearAll();
        game->Set("Paused", SValue::FromBool(c.paused));
        game->Set("BulletsSpeedFactor", SValue::FromFloat(c.bulletsSpeed));
        BulletRecord* bullet = shots->AddBullet(weapon, Vector3{0, 5, 0}, Vector3{1, 5, 0}, 1.0f, nullptr);
        const float life = bullet->lifeLeft;
        shots->Update();
        EXPECT_NEAR(bullet->position.x, c.expectedX, 1e-4f) << c.paused << " " << c.bulletsSpeed;
        // Dividing the expected distance by the speed of 60 gives the scaled time: 0.5 / 60
        // seconds at half speed.
        EXPECT_NEAR(life - bullet->lifeLeft, c.expectedX / 60.0f, 1e-5f);
        ASSERT_NE(bullet->trail, nullptr);
        EXPECT_NEAR(bullet->trail->lifeLeft, 1.0f - c.expectedX / 60.0f, 1e-5f);
    }
}

// A bullet that would end its frame below the ground sets off its sub-weapon from where it was
// before the move. It is marked as hit at once but stays live until the next Update, which frees
// the slot and lets the weapon go.
TEST_F(ShootManagerTest, AGroundHitFiresTheSubWeaponAtTheOldPosition)
{
    AddGameActor<Map>("Map", "Level", 0);
    auto* target = AddGameActor<HitCounter>("HitCounter", "Target", 3);
    target->Set("Active", SValue::FromBool(true));
    Weapon* weapon = MakeWeapon("Mortar");
    Weapon* bomb = MakeWeapon("Bomb");
    bomb->Set("WeaponType", SValue::FromString("Explosion"));
    weapon->Set("SubWeapon", SValue::FromObject(bomb));
    weapon->Set("BulletSpeed", SValue::FromFloat(60.0f));
    BulletRecord* bullet = shots->AddBullet(weapon, Vector3{0, 0.5f, 0}, Vector3{0, -1, 0}, 1.0f, nullptr);
    const uint32_t slot = shots->SlotOf(bullet);
    shots->Update(); // 0.5 -> -0.5: below the ground
    ASSERT_EQ(target->explosionPoints.size(), 1u);
    // The old height of 0.5 plus the one unit that sub-weapons are raised gives 1.5.
    ExpectNear(target->explosionPoints[0], Vector3{0, 1.5f, 0});
    EXPECT_EQ(bullet->hits, 1);
    EXPECT_TRUE(shots->IsBulletLive(slot));
    shots->Update(); // dies the frame after
    EXPECT_FALSE(shots->IsBulletLive(slot));
    EXPECT_EQ(bullet->weapon, nullptr);
}

// Follows one case from a height of 3 to its first contact with the ground, where it is put at
// 0.01, loses most of its speed and also loses a second of life.
TEST_F(ShootManagerTest, BulletCasesBounceOffTheGround)
{
    AddGameActor<Map>("Map", "Level", 0);
    Weapon* weapon = MakeWeapon("Gun");
    const Vector3 caseOrigin{0, 3, 0};
    shots->AddBullet(weapon, Vector3{}, Vector3{0, 0, 1}, 1.0f, &caseOrigin);
    BulletCaseRecord& shell = shots->GetCase(1);
    // Replaces the velocity given by the shot with a known one, so the speeds after the bounce can
    // be worked out.
    shell.velocity = Vector3{1, 0, 1};
    float lastVy = 0;
    int frames = 0;
    while (shell.position.y > 0.02f && frames < 200)
    {
        // Read before Update, so when the loop ends it holds the speed with which the case entered
        // the frame of the bounce.
        lastVy = shell.velocity.y;
        shots->Update();
        ++frames;
    }
    // Separates a case that reached the ground from a loop that merely ran into its frame limit.
    ASSERT_LT(frames, 200);
    EXPECT_FLOAT_EQ(shell.position.y, 0.01f);
    // One fifth of the downward speed (after this frame's fall) comes back up; sideways a fifth stays.
    EXPECT_NEAR(shell.velocity.y, -lastVy * 0.20000005f, 1e-4f);
    EXPECT_FLOAT_EQ(shell.velocity.x, 0.2f);
    // Of the initial 5 seconds, the elapsed frames and one extra second taken by the bounce are
    // gone.
    EXPECT_NEAR(shell.lifeLeft, 5.0f - static_cast<float>(frames) * kFrame - 1.0f, 1e-4f);
}

// Calls Explode by name, as a script would. Each active actor is hit once, the inactive one is
// left out, and a call with two arguments instead of three does nothing.
TEST_F(ShootManagerTest, ExplodeReachesEveryActiveActorOnce)
{
    auto* a = AddGameActor<HitCounter>("HitCounter", "A", 3);
    auto* b = AddGameActor<HitCounter>("HitCounter", "B", 4);
    auto* idle = AddGameActor<HitCounter>("HitCounter", "Idle", 5);
    a->Set("Active", SValue::FromBool(true));
    b->Set("Active", SValue::FromBool(true));
    idle->Set("Active", SValue::FromBool(false));
    Weapon* bomb = MakeWeapon("Bomb");
    const SValue args[3] = {SValue::FromVector3(Vector3{1, 2, 3}), SValue::FromObject(bomb),
                            SValue::FromInt(5)};
    Scriptable::CallFunction(shots, "Explode", 3, args);
    EXPECT_EQ(a->kinds.size(), 1u);
    EXPECT_EQ(b->kinds.size(), 1u);
    EXPECT_TRUE(idle->kinds.empty());
    // The count is passed apart from the array, so the same array serves for the short call.
    Scriptable::CallFunction(shots, "Explode", 2, args); // too few: nothing
    EXPECT_EQ(a->kinds.size(), 1u);
}

// Bullets are drawn in slot order and a new run begins whenever the material changes. Red, blue,
// red, blue therefore gives four runs of one triangle each; they are not gathered into two runs by
// material.
TEST_F(ShootManagerTest, BulletsOfAlternatingMaterialsDrawInFourRuns)
{
    RecordingSink sink;
    shots->SetGeometrySink(&sink);
    Weapon* red = MakeWeapon("Red");
    Weapon* blue = MakeWeapon("Blue");
    red->Set("BulletMaterial", SValue::FromObject(MakeMaterial("RedBullet")));
    blue->Set("BulletMaterial", SValue::FromObject(MakeMaterial("BlueBullet")));
    for (int i = 0; i < 4; ++i)
        shots->AddBullet(i % 2 == 0 ? red : blue, Vector3{static_cast<float>(i), 0, 0},
                         Vector3{static_cast<float>(i), 0, 1}, 1.0f, nullptr);
    shots->Render();
    ASSERT_EQ(sink.runs.size(), 4u);
    for (std::size_t run = 0; run < 4; ++run)
    {
        // Bullet i was fired from x = i, so the run number is also the x of the tip checked below.
        ASSERT_EQ(sink.runs[run].size(), 3u); // one triangle, each bullet once
        // Its tip at the bullet, its base ahead of it.
        ExpectNear(sink.runs[run][2].p, Vector3{static_cast<float>(run), 0, 0});
        EXPECT_NEAR(sink.runs[run][0].p.z, 0.04f, 1e-6f);
    }
    EXPECT_EQ(sink.primitives[0], 3); // triangle lists
    EXPECT_EQ(shots->GetPass(), ShootManager::PASS_LASERS);
}

// A bullet that has struck something is no longer drawn, while its trail goes on fading by its
// remaining life: 0.5 left of 1.0 gives alpha 0.5.
TEST_F(ShootManagerTest, AHitBulletIsHiddenAndItsTrailFades)
{
    RecordingSink sink;
    shots->SetGeometrySink(&sink);
    Weapon* weapon = MakeWeapon("Tracer");
    weapon->Set("BulletMaterial", SValue::FromObject(MakeMaterial("Bullet")));
    weapon->Set("BulletTrailMaterial", SValue::FromObject(MakeMaterial("Trail")));
    weapon->Set("BulletTrailLifeTime", SValue::FromFloat(1.0f));
    BulletRecord* bullet = shots->AddBullet(weapon, Vector3{}, Vector3{0, 0, 1}, 1.0f, nullptr);
    bullet->hits = 1; // the frame it struck something
    // Moves the head away from the start, giving the trail a length of two units to draw.
    bullet->trail->head = Vector3{0, 0, 2};
    bullet->trail->lifeLeft = 0.5f;
    shots->Render();
    // The bullet's run draws nothing; the trail's run draws two triangles at alpha 0.5.
    ASSERT_EQ(sink.runs.size(), 2u);
    // The run is still reported for the bullet's material, only without vertices, so the trail
    // comes second.
    EXPECT_TRUE(sink.runs[0].empty());
    ASSERT_EQ(sink.runs[1].size(), 6u);
    for (const RecordingSink::Point& vertex : sink.runs[1])
        EXPECT_FLOAT_EQ(vertex.alpha, 0.5f);
}

TEST_F(ShootManagerTest, ShotgunShellsUseTheirAtlasColumn)
{
    RecordingSink sink;
    shots->SetGeometrySink(&sink);
    shots->SetCaseMaterial(MakeMaterial("FX/Weapons/BulletCase"));
    Weapon* shotgun = MakeWeapon("Shotgun");
    shotgun->Set("Shell", SValue::FromString("Shotgun"));
    Weapon* caseless = MakeWeapon("Caseless");
    caseless->Set("Shell", SValue::FromString("None"));
    const Vector3 origin{0, 1, 0};
    shots->AddBullet(caseless, Vector3{}, Vector3{0, 0, 1}, 1.0f, &origin);
    shots->AddBullet(shotgun, Vector3{}, Vector3{0, 0, 1}, 1.0f, &origin);
    shots->Render();
    ASSERT_EQ(sink.runs.size(), 1u);
    ASSERT_EQ(sink.runs[0].size(), 3u); // the kind-0 case is not drawn
    EXPECT_FLOAT_EQ(sink.runs[0][0].u, 0.375f);
    EXPECT_FLOAT_EQ(sink.runs[0][1].u, 0.375f);
    EXPECT_FLOAT_EQ(sink.runs[0][2].u, 0.5f);
}

} // namespace Keystone::Test

namespace Keystone::Test
{

// Adds a running game and a camera to the weapon fixture, so characters get physics bodies that
// bullets can hit.
class BulletHitTest : public WeaponFixture
{
protected:
    void SetUp() override
    {
        WeaponFixture::SetUp();
        // A fatal assertion in the base SetUp only leaves that function. Without this check the
        // setup would go on with a fixture that is only partly built.
        if (::testing::Test::HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(StartPlay());
        AddCamera();
        Frame();
    }

    // Sets type, network id, team and position before the character joins the scene, then runs one
    // frame so the body exists when the caller uses it.
    Character* Body(const char* name, int32_t type, int32_t id, int32_t team, const Vector3& pos)
    {
        auto* character = Make<Character>("Character", name);
        character->Set("CreatureType", SValue::FromInt(type));
        character->Set("NetworkID", SValue::FromInt(id));
        character->Set("TeamID", SValue::FromInt(team));
        character->Set("Pos", SValue::FromVector3(pos));
        scene->AddObject(character);
        Frame();
        return character;
    }
};

// The bullet starts at z = 0 and moves 1 unit per frame. It must pass the friend at z = 3 and stop
// at the enemy at z = 8, which shows that a friendly body neither ends the bullet nor counts as a
// hit.
TEST_F(BulletHitTest, AFriendlyBulletFliesThroughToTheEnemyBehind)
{
    // A player fires along +z through a fellow player (no friendly fire) at an enemy behind.
    Weapon* rifle = MakeWeapon("Rifle");
    rifle->Set("BulletSpeed", SValue::FromFloat(60.0f));
    rifle->Set("Range", SValue::FromFloat(100.0f));
    rifle->Set("Damage", SValue::FromFloat(25.0f));
    Character* shooter = Body("Shooter", 96, 10, 0, Vector3{0, 0, -5});
    Character* friendBody = Body("Friend", 97, 11, 0, Vector3{0, 0, 3});
    Character* enemy = Body("Enemy", 5, 20, 1, Vector3{0, 0, 8});
    ASSERT_NE(friendBody->GetPhysicBody(), nullptr);
    ASSERT_NE(enemy->GetPhysicBody(), nullptr);
    game->GetPlayerSlot(0).character = shooter;
    game->GetPlayerSlot(1).character = friendBody;
    BulletRecord* bullet = shots->AddBullet(rifle, Vector3{0, 1, 0}, Vector3{0, 1, 1}, 1.0f, nullptr);
    // Matches the shooter's NetworkID and is set before the first Update, so the hit test knows
    // whose bullet this is.
    bullet->owner = 10;
    const uint32_t slot = shots->SlotOf(bullet);
    PhysicManager::RaycastResult probe;
    // The ray runs in the ground plane, with z as the second coordinate. Finding the friend first
    // proves that a body really blocks the path; otherwise the test could pass without the bullet
    // meeting a friend.
    Entity* first = physics->RaycastClosest2D(Vector2{0, 0}, Vector2{0, 20}, 32, 0xFFFF, &probe, nullptr);
    ASSERT_EQ(first, friendBody); // the friend stands in the way
    int frames = 0;
    // 30 frames allow 30 units of flight, well beyond the enemy, and are fewer than the 100 frames
    // the range of 100 permits, so the bullet cannot expire inside the loop.
    while (bullet->hits == 0 && frames < 30)
    {
        shots->Update();
        ++frames;
    }
    ASSERT_EQ(bullet->hits, 1);
    // It stopped at the enemy's circle, not the friend's.
    EXPECT_GT(bullet->position.z, 7.0f);
    EXPECT_LT(bullet->position.z, 8.0f);
    EXPECT_FLOAT_EQ(bullet->position.y, 1.0f);
    shots->Update();
    EXPECT_FALSE(shots->IsBulletLive(slot)); // gone the frame after
    game->GetPlayerSlot(0).character = nullptr;
    game->GetPlayerSlot(1).character = nullptr;
}

} // namespace Keystone::Test
