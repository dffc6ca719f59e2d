// DirectoryServer: a `DirectoryService` served over ENet (one channel, reliable messages), as the
// program embertide-lobbyd and the tests run it.
#pragma once

#include "platform/online/directory/DirectoryService.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Keystone::Online::Directory
{

class DirectoryServer
{
public:
    explicit DirectoryServer(DirectoryService::LogFunction log = {});
    ~DirectoryServer();
    DirectoryServer(const DirectoryServer&) = delete;
    DirectoryServer& operator=(const DirectoryServer&) = delete;

    // Listens at "host:port" (a dotted IPv4 address or a name; "0.0.0.0" all interfaces; port 0
    // the system's choice). False with the reason in `error`.
    bool Start(const std::string& host, uint16_t port, std::string* error = nullptr);
    uint16_t Port() const;
    // The most silence a client's link outlasts before the directory counts it lost (and the
    // member's places with it), for the connections made from now on; kLinkTimeoutMaxMs unless
    // set.
    void SetLinkTimeout(uint32_t maxMs);

    // Serves ENet for up to `timeoutMs` (0: only what waits), handing every event to the
    // service; `nowMs` is the time given to the service.
    void Serve(uint32_t timeoutMs, uint64_t nowMs);

    DirectoryService& Service();
    std::size_t ClientCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_Impl;
};

} // namespace Keystone::Online::Directory
