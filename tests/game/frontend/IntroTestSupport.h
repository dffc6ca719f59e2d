// What the intro film's tests share: the game at its menu in the intro state on a fixed frame
// of 50 ms (half a frame of the 10-per-second demo film), and the shipped demo film copied into
// a test's base folder as the game would find it.
#pragma once

#include <filesystem>

#include "game/flow/Game.h"
#include "game/flow/VideoPlayer.h"
#include "game/frontend/GameGUI.h"

namespace Keystone::Test
{

inline void EnterIntroState()
{
    GameGUI::SetMenuState(GameGUI::MMS_INTRO);
    Game::SetFixedFrameSeconds(0.05f);
}

inline void LeaveIntroState()
{
    Game::SetFixedFrameSeconds(0.0f);
    GameGUI::SetMenuState(GameGUI::MMS_NONE);
}

// `folder` holds the "base" folder.
inline void InstallShippedFilm(const std::filesystem::path& folder)
{
    const std::filesystem::path shipped =
        std::filesystem::path(KS_TEST_DATA_DIR) / ".." / ".." / "data" / "base" / VideoPlayer::kFilmName;
    std::filesystem::create_directories(folder / "base" / "gui" / "Videos");
    std::filesystem::copy_file(shipped, folder / "base" / VideoPlayer::kFilmName);
}

} // namespace Keystone::Test
