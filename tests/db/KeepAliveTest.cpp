/*
 * Reads the keepalive settings of the program's database session back from the kernel: the
 * process's own descriptors are searched for TCP peers matching the test server, and the options
 * of the one found are compared with the configured times. The search runs before and after the
 * press, so the socket that appears is the session's.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <filesystem>
#include <string>
#include <vector>

#include "db/KeepAlive.h"
#include "tests/support/ServerTest.h"

namespace codbarras::testing {
namespace {

// The process's TCP sockets connected to the test server's port.
std::vector<int> socketsToTheServer() {
    std::vector<int> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int descriptor = std::stoi(entry.path().filename().string());
        sockaddr_in peer = {};
        socklen_t length = sizeof peer;
        // Files, pipes and unconnected sockets fail getpeername and are skipped; a longer IPv6
        // address is truncated to fit, but its family still rules it out.
        if (getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
            peer.sin_family != AF_INET) {
            continue;
        }
        char address[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
        if (address == TestServer::address() && ntohs(peer.sin_port) == 3306) {
            found.push_back(descriptor);
        }
    }
    return found;
}

int option(int socket, int level, int name) {
    // A failed read leaves -1, which cannot pass for the enabled flag 1.
    int value = -1;
    socklen_t length = sizeof value;
    EXPECT_EQ(getsockopt(socket, level, name, &value, &length), 0);
    return value;
}

class KeepAliveTest : public ServerTest {};

// The session's socket probes a peer that went quiet, so a vanished server is noticed.
TEST_F(KeepAliveTest, TheSessionsSocketHasKeepalive) {
    admin().execute(
        "CREATE TABLE produto (Codigo INT PRIMARY KEY, Filial INT, CodigoBarra CHAR(13))");
    // The admin session has already run a statement; if it matched here, the later count of one
    // would not single out the program's socket.
    ASSERT_TRUE(socketsToTheServer().empty());
    EXPECT_EQ(press(), "Acabou");
    ASSERT_TRUE(program().connection.connected());
    const std::vector<int> sockets = socketsToTheServer();
    ASSERT_EQ(sockets.size(), 1u);
    EXPECT_EQ(option(sockets[0], SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(option(sockets[0], IPPROTO_TCP, TCP_KEEPIDLE), KeepAliveTimes::kIdleSeconds);
    EXPECT_EQ(option(sockets[0], IPPROTO_TCP, TCP_KEEPINTVL), KeepAliveTimes::kIntervalSeconds);
    EXPECT_EQ(option(sockets[0], IPPROTO_TCP, TCP_KEEPCNT), KeepAliveTimes::kProbes);
}

}  // namespace
}  // namespace codbarras::testing
