#include "engine/kernel/Log.h"
#include "game/net/NetworkManager.h"

void NetworkManager::StartClient(uint64_t lobbyId)
{
    KS_LOG(INFO, NetworkManager::StartClient, 1, "StartClient(%llu): no lobbies in this build",
           static_cast<unsigned long long>(lobbyId));
}

void NetworkManager::CheckCommandLineJoin()
{
    KS_LOG(DETAIL, NetworkManager::CheckCommandLineJoin, 1, "%s", "no lobby to join from the command line");
}

void NetworkManager::StartGame()
{
    KS_LOG(INFO, NetworkManager::StartGame, 1, "%s", "StartGame: no lobby to start the mission in");
}
