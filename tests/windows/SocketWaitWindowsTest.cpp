#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "osutils/SocketWait.h"

// The socket waits on Windows' own socket calls (under Wine in CI): the socket is tied to its
// event object once, so every wait must still see what a would-block call left to come.

namespace codbarras {
namespace {

using Clock = std::chrono::steady_clock;

long long millisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A loopback address of the tests' own (CODBARRAS_RELAY_ADDRESS), on a port the system picks.
std::string loopbackAddress() {
    const char* chosen = std::getenv("CODBARRAS_RELAY_ADDRESS");
    return chosen != nullptr && *chosen != '\0' ? chosen : "127.0.0.1";
}

class Socket {
public:
    Socket() : socket_(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {
        EXPECT_NE(socket_, INVALID_SOCKET) << ::WSAGetLastError();
    }
    explicit Socket(SOCKET socket) : socket_(socket) {}
    ~Socket() { close(); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    Socket& operator=(Socket&& other) noexcept {
        close();
        socket_ = other.socket_;
        other.socket_ = INVALID_SOCKET;
        return *this;
    }

    SOCKET get() const { return socket_; }
    int number() const { return static_cast<int>(socket_); }
    // As the program's session ends: the waits are released before the socket closes.
    void close() {
        if (socket_ != INVALID_SOCKET) {
            releaseSocket(number());
            EXPECT_EQ(::closesocket(socket_), 0) << ::WSAGetLastError();
            socket_ = INVALID_SOCKET;
        }
    }
    // As the client library ends a failed session on its own: closed without a word.
    void closeUnreleased() {
        EXPECT_EQ(::closesocket(socket_), 0) << ::WSAGetLastError();
        socket_ = INVALID_SOCKET;
    }

private:
    SOCKET socket_;
};

void makeNonBlocking(const Socket& socket) {
    u_long on = 1;
    ASSERT_EQ(::ioctlsocket(socket.get(), FIONBIO, &on), 0) << ::WSAGetLastError();
}

// The client library's read: what recv gives, or -1 when it would block.
int receive(const Socket& socket, char* buffer, int size) {
    const int got = ::recv(socket.get(), buffer, size, 0);
    if (got == SOCKET_ERROR) {
        EXPECT_EQ(::WSAGetLastError(), WSAEWOULDBLOCK);
    }
    return got;
}

// What the client library's read ends with: the bytes read (0 at the end of the session), or
// -1 with how the last wait ended (kSocketTimeout, or 0 for the wake-up); and the waits that
// ended for nothing (the next recv would still block).
struct Read {
    int got = -1;
    unsigned lastWait = 0;
    int idleWakes = 0;
};

// Reads as the client library does after a recv that would block: a wait for reading within
// what is left of `timeoutMs` (negative: no limit), then recv again, while it would block.
Read readAfterWouldBlock(const Socket& socket, char* buffer, int size, int timeoutMs,
                         WakeUp wakeUp = kNoWakeUp) {
    const auto start = Clock::now();
    Read read;
    for (;;) {
        const int left =
            timeoutMs < 0
                ? -1
                : static_cast<int>(std::max<long long>(0, timeoutMs - millisecondsSince(start)));
        read.lastWait = waitForSocket(socket.number(), kSocketRead, left, wakeUp);
        if (read.lastWait != kSocketRead) {
            read.got = SOCKET_ERROR;
            return read;
        }
        read.got = receive(socket, buffer, size);
        if (read.got != SOCKET_ERROR) {
            return read;
        }
        ++read.idleWakes;
    }
}

// The client library's read: recv, and when it would block, readAfterWouldBlock().
Read readAsTheLibrary(const Socket& socket, char* buffer, int size, int timeoutMs,
                      WakeUp wakeUp = kNoWakeUp) {
    Read read;
    read.got = receive(socket, buffer, size);
    if (read.got != SOCKET_ERROR) {
        return read;
    }
    return readAfterWouldBlock(socket, buffer, size, timeoutMs, wakeUp);
}

void sendAll(const Socket& socket, const std::string& bytes) {
    ASSERT_EQ(::send(socket.get(), bytes.data(), static_cast<int>(bytes.size()), 0),
              static_cast<int>(bytes.size()))
        << ::WSAGetLastError();
}

class SocketWaitTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        WSADATA data;
        ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
    }
    static void TearDownTestSuite() { ::WSACleanup(); }

    void SetUp() override {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        ASSERT_EQ(::inet_pton(AF_INET, loopbackAddress().c_str(), &address.sin_addr), 1);
        ASSERT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
            << ::WSAGetLastError();
        ASSERT_EQ(::listen(listener_.get(), 4), 0) << ::WSAGetLastError();
        int length = sizeof address_;
        ASSERT_EQ(::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address_), &length),
                  0);
    }

    // A connected pair: the client end non-blocking, as the client library keeps it, and
    // connected before any wait (the connect's own wait is a test of its own).
    void connectPair(Socket& client, Socket& server) {
        ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address_), sizeof address_),
                  0)
            << ::WSAGetLastError();
        server = Socket(::accept(listener_.get(), nullptr, nullptr));
        ASSERT_NE(server.get(), INVALID_SOCKET) << ::WSAGetLastError();
        makeNonBlocking(client);
    }

    Socket listener_;
    sockaddr_in address_{};
};

TEST_F(SocketWaitTest, EveryAnswerEndsItsWaitAsRowsGoBackAndForth) {
    // The client library's pattern per row: a request, a recv that would block, a wait, the
    // answer read. The answer comes before the wait in even rows, during it in odd ones;
    // either way the wait ends at once (a missed event would hold it for the whole bound),
    // and no row's wait ends for nothing (the tie's own first signal may, once).
    Socket client, server;
    connectPair(client, server);
    char buffer[64];
    int idleWakes = 0;
    for (int row = 0; row < 40; ++row) {
        ASSERT_EQ(receive(client, buffer, sizeof buffer), SOCKET_ERROR) << "row " << row;
        std::thread answer;
        if (row % 2 == 0) {
            sendAll(server, "answer");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } else {
            answer = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                sendAll(server, "answer");
            });
        }
        const auto start = Clock::now();
        const Read read = readAfterWouldBlock(client, buffer, sizeof buffer, 5000);
        const long long waited = millisecondsSince(start);
        if (answer.joinable()) {
            answer.join();
        }
        ASSERT_EQ(read.got, 6) << "row " << row << ", last wait " << read.lastWait;
        EXPECT_LT(waited, 2000) << "row " << row;
        idleWakes += read.idleWakes;
    }
    EXPECT_LE(idleWakes, 1);
}

TEST_F(SocketWaitTest, DataLeftUnreadByOneReadIsThereForTheNext) {
    // A recv that leaves bytes behind records the read event again; the next read takes the
    // rest without waiting, and a read after it waits its whole bound (a stale signal may end
    // one wait for nothing, never more).
    Socket client, server;
    connectPair(client, server);
    sendAll(server, "0123456789");
    char buffer[16];
    const Read first = readAsTheLibrary(client, buffer, 4, 5000);
    ASSERT_EQ(first.got, 4);
    const Read second = readAsTheLibrary(client, buffer, 16, 5000);
    ASSERT_EQ(second.got, 6);
    const auto start = Clock::now();
    const Read third = readAsTheLibrary(client, buffer, 16, 300);
    EXPECT_EQ(third.got, SOCKET_ERROR);
    EXPECT_EQ(third.lastWait, kSocketTimeout);
    EXPECT_GE(millisecondsSince(start), 300);
    EXPECT_LE(first.idleWakes + second.idleWakes + third.idleWakes, 1);
}

TEST_F(SocketWaitTest, BoundsAndWakeUpsEndAWaitOnASilentSocket) {
    Socket client, server;
    connectPair(client, server);
    char buffer[16];

    struct Case {
        int timeoutMs;
        bool wakeUp;
        unsigned lastWait;
        long long atLeastMs;
    };
    const Case cases[] = {
        {0, false, kSocketTimeout, 0},
        {150, false, kSocketTimeout, 150},
        {-1, true, 0u, 100},
        {5000, true, 0u, 100},
    };
    const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    for (const Case& c : cases) {
        ASSERT_TRUE(::ResetEvent(event));
        std::thread setter;
        if (c.wakeUp) {
            setter = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.atLeastMs + 20));
                ::SetEvent(event);
            });
        }
        const auto start = Clock::now();
        const Read read = readAsTheLibrary(client, buffer, sizeof buffer, c.timeoutMs,
                                           c.wakeUp ? reinterpret_cast<WakeUp>(event) : kNoWakeUp);
        const long long waited = millisecondsSince(start);
        if (setter.joinable()) {
            setter.join();
        }
        EXPECT_EQ(read.got, SOCKET_ERROR) << "timeout " << c.timeoutMs;
        EXPECT_EQ(read.lastWait, c.lastWait) << "timeout " << c.timeoutMs;
        EXPECT_GE(waited, c.atLeastMs) << "timeout " << c.timeoutMs;
        EXPECT_LT(waited, c.atLeastMs + 2000) << "timeout " << c.timeoutMs;
    }
    ASSERT_TRUE(::CloseHandle(event));
}

TEST_F(SocketWaitTest, AWriteThatWouldBlockIsWokenWhenThePeerReads) {
    Socket client, server;
    connectPair(client, server);
    // A read first: the socket is tied before its send buffer fills, so the write's wait
    // stands on the event that the send that would block enabled again.
    char buffer[16];
    ASSERT_EQ(readAsTheLibrary(client, buffer, sizeof buffer, 0).lastWait, kSocketTimeout);

    const std::vector<char> block(64 * 1024, 'x');
    long long sent = 0;
    for (int attempts = 0; attempts < 100000; ++attempts) {
        const int put = ::send(client.get(), block.data(), static_cast<int>(block.size()), 0);
        if (put == SOCKET_ERROR) {
            ASSERT_EQ(::WSAGetLastError(), WSAEWOULDBLOCK);
            break;
        }
        sent += put;
    }
    ASSERT_GT(sent, 0);
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::vector<char> sink(256 * 1024);
        long long drained = 0;
        while (drained < sent) {
            const int got = ::recv(server.get(), sink.data(), static_cast<int>(sink.size()), 0);
            if (got <= 0) {
                break;
            }
            drained += got;
        }
    });
    // As the library writes: send again after each wait, while it would block.
    const auto start = Clock::now();
    int put = SOCKET_ERROR;
    unsigned ready = 0;
    while (millisecondsSince(start) < 10000) {
        ready = waitForSocket(client.number(), kSocketWrite, 10000);
        if (ready != kSocketWrite) {
            break;
        }
        put = ::send(client.get(), block.data(), 1, 0);
        if (put != SOCKET_ERROR || ::WSAGetLastError() != WSAEWOULDBLOCK) {
            break;
        }
    }
    const long long waited = millisecondsSince(start);
    reader.join();
    EXPECT_EQ(ready, kSocketWrite);
    EXPECT_EQ(put, 1) << ::WSAGetLastError();
    EXPECT_LT(waited, 5000);
}

TEST_F(SocketWaitTest, TheServerEndingTheSessionEndsTheWait) {
    Socket client, server;
    connectPair(client, server);
    char buffer[16];
    ASSERT_EQ(readAsTheLibrary(client, buffer, sizeof buffer, 0).lastWait, kSocketTimeout);
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        server.close();
    });
    const Read read = readAsTheLibrary(client, buffer, sizeof buffer, 5000);
    closer.join();
    EXPECT_EQ(read.got, 0) << "last wait " << read.lastWait;
}

TEST_F(SocketWaitTest, AConnectEndsItsWaitWhetherItSucceedsOrFails) {
    // The connect's own wait is the socket's first: the tie is made while it is under way.
    sockaddr_in refused = address_;
    {
        // A port that was just free: nothing listens there.
        Socket probe;
        sockaddr_in any = address_;
        any.sin_port = 0;
        ASSERT_EQ(::bind(probe.get(), reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
        int length = sizeof refused;
        ASSERT_EQ(::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&refused), &length), 0);
    }
    struct Case {
        const char* name;
        sockaddr_in to;
        bool succeeds;
    };
    const Case cases[] = {{"listening", address_, true}, {"refused", refused, false}};
    for (const Case& c : cases) {
        Socket client;
        makeNonBlocking(client);
        bool failedAtOnce = false;
        if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&c.to), sizeof c.to) ==
            SOCKET_ERROR) {
            const int error = ::WSAGetLastError();
            failedAtOnce = error != WSAEWOULDBLOCK;
            if (!failedAtOnce) {
                const unsigned ready =
                    waitForSocket(client.number(), kSocketWrite | kSocketExcept, 10000);
                EXPECT_NE(ready & (kSocketWrite | kSocketExcept), 0u) << c.name;
            }
        }
        if (failedAtOnce) {
            EXPECT_FALSE(c.succeeds) << c.name;
        } else {
            int error = -1;
            int length = sizeof error;
            ASSERT_EQ(::getsockopt(client.get(), SOL_SOCKET, SO_ERROR,
                                   reinterpret_cast<char*>(&error), &length),
                      0);
            EXPECT_EQ(error == 0, c.succeeds) << c.name << ": " << error;
        }
        if (c.succeeds) {
            Socket accepted(::accept(listener_.get(), nullptr, nullptr));
            EXPECT_NE(accepted.get(), INVALID_SOCKET);
        }
    }
}

TEST_F(SocketWaitTest, ReleasingUntiesTheSocketAndANewOneWithItsNumberIsTiedAnew) {
    char buffer[16];
    {
        Socket client, server;
        connectPair(client, server);
        ASSERT_EQ(readAsTheLibrary(client, buffer, sizeof buffer, 0).lastWait, kSocketTimeout);
        // Tied, the socket cannot be made blocking again; released, it can (the library does
        // so to close its session).
        u_long off = 0;
        EXPECT_EQ(::ioctlsocket(client.get(), FIONBIO, &off), SOCKET_ERROR);
        releaseSocket(client.number());
        EXPECT_EQ(::ioctlsocket(client.get(), FIONBIO, &off), 0) << ::WSAGetLastError();
    }
    // The library closes a failed session's socket on its own and then gives -1: the tie is
    // forgotten all the same, and the next socket, whatever its number (the system gives the
    // freed one again), is tied at its first wait.
    for (int round = 0; round < 2; ++round) {
        Socket client, server;
        connectPair(client, server);
        ASSERT_EQ(readAsTheLibrary(client, buffer, sizeof buffer, 0).lastWait, kSocketTimeout);
        const int number = client.number();
        client.closeUnreleased();
        releaseSocket(-1);

        Socket next, nextServer;
        connectPair(next, nextServer);
        std::thread answer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            sendAll(nextServer, "hello");
        });
        const Read read = readAsTheLibrary(next, buffer, sizeof buffer, 5000);
        answer.join();
        EXPECT_EQ(read.got, 5) << "old number " << number << ", new " << next.number()
                               << ", last wait " << read.lastWait;
    }
}

}  // namespace
}  // namespace codbarras
