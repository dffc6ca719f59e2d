// Waiting on online clients: their callbacks run until a condition holds or a deadline passes.
// No sleeping: each round serves ENet with a short wait for traffic.
#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>

#include "platform/online/Client.h"

namespace Keystone::Test
{

// Runs every client's callbacks until `done` answers true (true) or `limitMs` passes (false).
inline bool PumpUntil(std::initializer_list<Online::Client*> clients, const std::function<bool()>& done,
                      int limitMs = 5000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;)
    {
        for (Online::Client* client : clients)
            client->RunCallbacks();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // Waits for traffic up to a millisecond rather than spinning.
        for (Online::Client* client : clients)
        {
            if (Online::Networking* networking = client->GetNetworking())
                networking->Flush(1);
        }
    }
}

} // namespace Keystone::Test
