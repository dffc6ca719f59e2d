// embertide-lobbyd [--listen ADDR:PORT] [--idle-exit SECONDS] [--link-timeout MS]
// embertide-lobbyd --probe HOST:PORT
//
// Serves the lobby directory until stopped (Ctrl+C, SIGTERM, "quit") or until no client has been
// connected for the idle time (10 minutes; 0 never). --link-timeout is the most silence a client's
// link outlasts (15 s; at least 100 ms). Commands on the standard input:
//   list                         the lobbies, their members and data
//   invite LOBBY FROM TO         invites TO into LOBBY on member FROM's behalf (TO's friend list
//                                must hold FROM)
//   quit
// --probe answers, by the exit status, whether a directory answers at HOST:PORT within a second.
#include "platform/online/directory/DirectoryServer.h"
#include "platform/online/directory/DirectorySettings.h"
#include "platform/online/directory/DirectoryTransport.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include <poll.h>
#include <unistd.h>

using namespace Keystone::Online;
using namespace Keystone::Online::Directory;

namespace
{

// The type a signal handler may portably write; main's loop reads it once a pass.
volatile std::sig_atomic_t g_Stop = 0;

void OnSignal(int) { g_Stop = 1; }

// The steady clock does not jump when the system time is set, so the idle time and the probe's
// deadline hold.
uint64_t NowMs()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// Flushed line by line, so that a reader on a pipe sees a reply at once rather than when the
// buffer fills.
void Print(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Status 2 marks a bad command line, as it does for a bad address or link time-out; a failed start
// gives 1.
int Usage()
{
    std::fprintf(stderr, "usage: embertide-lobbyd [--listen ADDR:PORT] [--idle-exit SECONDS] [--link-timeout MS]\n"
                         "       embertide-lobbyd --probe HOST:PORT\n");
    return 2;
}

const char* TypeName(LobbyType type)
{
    switch (type)
    {
    case LobbyType::Private:
        return "private";
    case LobbyType::FriendsOnly:
        return "friends-only";
    case LobbyType::Public:
        return "public";
    }
    // Reached when the value is none of the named types, since the switch has no default.
    return "?";
}

void ListLobbies(const DirectoryService& service)
{
    const auto lobbies = service.Lobbies();
    Print(std::to_string(lobbies.size()) + " lobbies, " + std::to_string(service.SignedInCount()) + " users signed in");
    for (const LobbySummary& lobby : lobbies)
    {
        Print("lobby " + std::to_string(lobby.id) + " " + TypeName(lobby.type) + " owner " + std::to_string(lobby.owner) +
              " members " + std::to_string(lobby.members.size()) + "/" + std::to_string(lobby.maxMembers) +
              (lobby.joinable ? "" : " not joinable"));
        for (const MemberRecord& member : lobby.members)
            Print("  member " + std::to_string(member.user) + " \"" + member.name + "\" at " + AddressText(member.address) +
                  ":" + std::to_string(member.peerPort));
        for (const auto& [key, value] : lobby.data)
            Print("  " + key + " = \"" + value + "\"");
    }
}

// The texts are worded for the invite command, so OK reads as "invited" and the others name its
// FROM and TO.
const char* CodeText(RequestCode code)
{
    switch (code)
    {
    case RequestCode::OK:
        return "invited";
    case RequestCode::NoSuchLobby:
        return "no such lobby";
    case RequestCode::NotMember:
        return "FROM is not a member of the lobby";
    case RequestCode::NotOwner:
        return "not the owner";
    case RequestCode::NotFriend:
        return "TO's friend list does not hold FROM";
    case RequestCode::NoSuchUser:
        return "TO is not signed in";
    case RequestCode::LimitReached:
        return "limit reached";
    }
    return "?";
}

// One command line; false on "quit".
bool RunCommand(DirectoryService& service, const std::string& line)
{
    // Extraction skips white space, so indentation and a trailing carriage return do no harm, and
    // a blank line counts as no command.
    std::istringstream in(line);
    std::string command;
    if (!(in >> command))
        return true;
    if (command == "quit")
        return false;
    if (command == "list")
        ListLobbies(service);
    else if (command == "invite")
    {
        // The ids must all parse before Invite is called; "invite 5 7" lacks TO and prints the
        // usage instead.
        uint64_t lobby = 0, from = 0, to = 0;
        if (!(in >> lobby >> from >> to))
            Print("usage: invite LOBBY FROM TO (decimal ids)");
        else
            Print(CodeText(service.Invite(lobby, from, to)));
    }
    else
        Print("commands: list, invite LOBBY FROM TO, quit");
    return true;
}

// Connect's success is not yet an answer: the result comes as an event, so the transport is polled
// until Connected (0), Disconnected (1) or the deadline (1), with a 10 ms sleep between rounds.
int Probe(const DirectoryAddress& address)
{
    auto transport = MakeEnetTransport(address.host, address.port);
    if (!transport->Connect())
        return 1;
    const uint64_t deadline = NowMs() + 1000;
    TransportEvent event;
    while (NowMs() < deadline)
    {
        // Drains the waiting events before sleeping; events of other kinds are passed over.
        while (transport->Poll(event))
        {
            if (event.kind == TransportEvent::Kind::Connected)
                return 0;
            if (event.kind == TransportEvent::Kind::Disconnected)
                return 1;
        }
        ::poll(nullptr, 0, 10);
    }
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    DirectoryAddress listen{"0.0.0.0", kDefaultPort};
    // 600000 ms is the 10 minutes of the default; 0 turns the idle exit off.
    uint64_t idleExitMs = 600000;
    uint32_t linkTimeoutMs = kLinkTimeoutMaxMs;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // An option that comes last without its value fails this test and ends in Usage.
        if ((arg == "--listen" || arg == "--probe") && i + 1 < argc)
        {
            auto address = ParseDirectoryAddress(argv[++i], arg == "--listen");
            if (!address)
            {
                std::fprintf(stderr, "embertide-lobbyd: bad address \"%s\" (expected HOST:PORT)\n", argv[i]);
                return 2;
            }
            // Probing starts as soon as the option is met, so arguments after it are not read and
            // no server is started.
            if (arg == "--probe")
                return Probe(*address);
            listen = *address;
        }
        else if (arg == "--idle-exit" && i + 1 < argc)
            idleExitMs = std::strtoull(argv[++i], nullptr, 10) * 1000;
        else if (arg == "--link-timeout" && i + 1 < argc)
        {
            // Text that is not a number parses as 0, which the lower bound refuses; the upper
            // bound also makes the cast to 32 bits below lossless.
            const unsigned long long ms = std::strtoull(argv[++i], nullptr, 10);
            if (ms < 100 || ms > 600000)
            {
                std::fprintf(stderr, "embertide-lobbyd: --link-timeout takes 100 to 600000 ms\n");
                return 2;
            }
            linkTimeoutMs = uint32_t(ms);
        }
        else
            return Usage();
    }

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // Without this, printing to a pipe whose reader has gone would end the process; now the write
    // just fails.
    std::signal(SIGPIPE, SIG_IGN);

    // The server's messages go to standard error, which leaves standard output to the command
    // replies.
    DirectoryServer server([](const std::string& line) { std::fprintf(stderr, "embertide-lobbyd: %s\n", line.c_str()); });
    server.SetLinkTimeout(linkTimeoutMs);
    std::string error;
    if (!server.Start(listen.host, listen.port, &error))
    {
        std::fprintf(stderr, "embertide-lobbyd: %s\n", error.c_str());
        return 1;
    }
    // The port is asked of the server rather than copied from the option.
    Print("embertide-lobbyd: listening on " + listen.host + ":" + std::to_string(server.Port()));

    bool readStdin = true;
    std::string pending;
    // Starts at the present time, so a server that no client ever joins also stops after the idle
    // time.
    uint64_t lastClientMs = NowMs();
    while (!g_Stop)
    {
        server.Serve(50, NowMs());
        // Read again after Serve, so that the time spent in it counts towards the idle time.
        const uint64_t now = NowMs();
        // A connected client keeps moving the mark forward. With the default, a last mark at
        // 1000000 ms stops the server on the first pass at or after 1600000 ms.
        if (server.ClientCount() > 0)
            lastClientMs = now;
        else if (idleExitMs > 0 && now - lastClientMs >= idleExitMs)
        {
            Print("embertide-lobbyd: no clients for " + std::to_string(idleExitMs / 1000) + " s; stopping");
            break;
        }
        if (!readStdin)
            continue;
        // A zero time-out only asks whether input is waiting, so the read below does not hold up
        // the clients.
        pollfd input{STDIN_FILENO, POLLIN, 0};
        if (::poll(&input, 1, 0) <= 0)
            continue;
        char buffer[512];
        // One read may bring part of a line or several lines, hence the pending buffer.
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // End of input and a read error both end the reading for good; otherwise a closed input
        // would be reported ready on every pass.
        if (got <= 0)
        {
            readStdin = false; // no terminal (started in the background): serve on
            continue;
        }
        pending.append(buffer, std::size_t(got));
        // Between passes pending holds just an unfinished line, so this bounds what input without
        // a newline can pile up.
        if (pending.size() > 4096)
            pending.clear(); // no command is that long
        std::size_t end;
        bool quit = false;
        // Runs the complete lines in order and keeps the rest: from "list\nqu" it runs "list" and
        // leaves "qu" for the next read. After "quit" the lines behind it are not run.
        while (!quit && (end = pending.find('\n')) != std::string::npos)
        {
            quit = !RunCommand(server.Service(), pending.substr(0, end));
            pending.erase(0, end + 1);
        }
        // Leaves the loop instead of returning, so that quitting, like a signal or the idle exit,
        // still reaches the last Serve below.
        if (quit)
            break;
    }
    // Let the clients see the goodbye rather than a time-out.
    server.Serve(0, NowMs());
    return 0;
}
