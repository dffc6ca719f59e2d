/*
 * Checks which resources precaching marks as kept loaded, working on real managers filled by the
 * tests. PrecacheManagerResources sets or clears the flag across one manager by name part and
 * optional filter, while PrecacheListedResources reads entries from precache.txt, in the format
 * ParsePrecacheList is tested on, and returns how many it kept.
 */
#include <gtest/gtest.h>

#include "engine/resources/Resource.h"
#include "game/flow/Precache.h"
#include "tests/game/GameTestSupport.h"
#include "tests/support/LogCapture.h"

namespace Keystone::Test
{

class PrecacheTest : public GameSceneFixture
{
protected:
    Resource* Add(ResourceManager* manager, const char* name)
    {
        Resource* resource = manager->CreateResource("", name);
        EXPECT_NE(resource, nullptr) << name;
        return resource;
    }
};

TEST_F(PrecacheTest, ANamePartKeepsItsMatchesWhateverTheCaseAndClearsTheRest)
{
    Resource* fx = Add(userData, "Explosion_FX_big");
    Resource* plain = Add(userData, "crate");
    // Set beforehand, so that the check below shows the flag being cleared and not merely left
    // unset.
    plain->SetKeepLoaded(true);
    PrecacheManagerResources(userData, "fx");
    EXPECT_TRUE(fx->IsKeptLoaded());
    EXPECT_EQ(fx->GetIdleTime(), 0.0f);
    EXPECT_FALSE(plain->IsKeptLoaded());
    // Without a part the whole family is kept.
    PrecacheManagerResources(userData);
    EXPECT_TRUE(plain->IsKeptLoaded());
}

TEST_F(PrecacheTest, MusicKeepsItsFlagsAndEveryOtherSoundIsKept)
{
    Resource* music = Add(userData, "audio/music/theme.ogg");
    Resource* shot = Add(userData, "audio/weapons/shot.ogg");
    PrecacheManagerResources(userData, nullptr, &IsNotMusicResource);
    EXPECT_FALSE(music->IsKeptLoaded());
    EXPECT_TRUE(shot->IsKeptLoaded());
    music->SetKeepLoaded(true);
    // No name matches, so each resource the filter lets through loses its flag; the music, held
    // back by the filter, shows the difference.
    PrecacheManagerResources(userData, "nothing-matches", &IsNotMusicResource);
    EXPECT_TRUE(music->IsKeptLoaded()); // skipped entirely, not cleared
    EXPECT_FALSE(shot->IsKeptLoaded());
}

TEST_F(PrecacheTest, TheListReadsKeysAndNamesWithinItsLimits)
{
    const std::string longName(300, 'n');
    // Three lines survive: the one without a colon, the 300-character name and the empty name are
    // dropped. A name also ends at white space, which removes the carriage return and "trailing".
    const std::vector<PrecacheEntry> entries =
        ParsePrecacheList("TEXT: textures/a.png\r\nWAVE: other\nno colon\nMESH:   *crate  trailing\n"
                          "MESH: " + longName + "\nSCRT:\n");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].key, "TEXT");
    EXPECT_EQ(entries[0].name, "textures/a.png");
    EXPECT_EQ(entries[1].key, "WAVE");
    EXPECT_EQ(entries[2].name, "*crate");
}

TEST_F(PrecacheTest, ListedEntriesAreKeptAndLoggedAndAMissingListIsSkipped)
{
    EXPECT_EQ(PrecacheListedResources(), 0u); // no file
    Resource* boot = Add(scripts, "scripts/boot_once");
    // Only the first line counts: the star lets "boot" match part of a script's name, the second
    // names a script under another key, and the third names no resource.
    WriteFile("precache.txt", "SCRT: *boot\nWAVE: scripts/boot_once\nSCRT: scripts/missing\n");
    LogCapture log;
    EXPECT_EQ(PrecacheListedResources(), 1u);
    EXPECT_TRUE(boot->IsKeptLoaded());
    EXPECT_TRUE(log.Contains("Precaching *boot"));
    EXPECT_FALSE(log.Contains("scripts/missing"));
}

} // namespace Keystone::Test
