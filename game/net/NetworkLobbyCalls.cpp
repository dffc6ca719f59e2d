/*
 * Gives the mission-start call a body that only logs a line.
 */
#include "engine/kernel/Log.h"
#include "game/net/NetworkManager.h"

void NetworkManager::StartGame()
{
    KS_LOG(INFO, NetworkManager::StartGame, 1, "%s", "StartGame: no lobby to start the mission in");
}
