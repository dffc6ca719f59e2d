// A service link that keeps what the service sends, decoded, per connection: the in-process
// transport of the service tests.
#pragma once

#include "platform/online/directory/DirectoryService.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

namespace Keystone::Test
{

struct ServiceWire : Online::Directory::ServiceLink
{
    void Send(Online::Directory::ConnectionId connection, std::span<const uint8_t> bytes) override
    {
        std::string error;
        auto message = Online::Directory::DecodeServiceMessage(bytes, &error);
        // What the service sends keeps the protocol the client checks.
        EXPECT_TRUE(message) << error;
        if (message)
            inbox[connection].push_back(std::move(*message));
    }
    void Close(Online::Directory::ConnectionId connection) override { closed.insert(connection); }

    // Every message sent to `connection` since the last call.
    std::vector<Online::Directory::ServiceMessage> Take(Online::Directory::ConnectionId connection)
    {
        return std::exchange(inbox[connection], {});
    }
    // The messages of one kind sent to `connection` since the last `Take` (kept).
    template <typename T> std::vector<T> All(Online::Directory::ConnectionId connection)
    {
        std::vector<T> out;
        for (const auto& message : inbox[connection])
            if (auto* m = std::get_if<T>(&message))
                out.push_back(*m);
        return out;
    }

    std::map<Online::Directory::ConnectionId, std::vector<Online::Directory::ServiceMessage>> inbox;
    std::set<Online::Directory::ConnectionId> closed;
};

} // namespace Keystone::Test
