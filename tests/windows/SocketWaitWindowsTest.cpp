#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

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
    // either way the wait ends at once (a missed event would hold it for the whole bound).
    Socket client, server;
    connectPair(client, server);
    char buffer[64];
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
        const unsigned ready = waitForSocket(client.number(), kSocketRead, 5000);
        const long long waited = millisecondsSince(start);
        if (answer.joinable()) {
            answer.join();
        }
        ASSERT_EQ(ready, kSocketRead) << "row " << row;
        EXPECT_LT(waited, 2000) << "row " << row;
        ASSERT_EQ(receive(client, buffer, sizeof buffer), 6) << "row " << row;
    }
}

TEST_F(SocketWaitTest, DataLeftUnreadByOneReadIsThereForTheNext) {
    // A recv that leaves bytes behind records the read event again: a stale signal later
    // wakes a wait once, and the library's next recv finds nothing and waits anew.
    Socket client, server;
    connectPair(client, server);
    sendAll(server, "0123456789");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    char buffer[16];
    ASSERT_EQ(receive(client, buffer, 4), 4);
    ASSERT_EQ(receive(client, buffer, 16), 6);
    ASSERT_EQ(receive(client, buffer, 16), SOCKET_ERROR);
    const unsigned first = waitForSocket(client.number(), kSocketRead, 300);
    if (first == kSocketRead) {
        // The stale wake-up: nothing is there, and the next wait is a real one.
        ASSERT_EQ(receive(client, buffer, 16), SOCKET_ERROR);
        EXPECT_EQ(waitForSocket(client.number(), kSocketRead, 300), kSocketTimeout);
    } else {
        EXPECT_EQ(first, kSocketTimeout);
    }
}

TEST_F(SocketWaitTest, BoundsAndWakeUpsEndAWaitOnASilentSocket) {
    Socket client, server;
    connectPair(client, server);
    char buffer[16];
    ASSERT_EQ(receive(client, buffer, sizeof buffer), SOCKET_ERROR);

    struct Case {
        int timeoutMs;
        bool wakeUp;
        unsigned expected;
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
        const unsigned result =
            waitForSocket(client.number(), kSocketRead, c.timeoutMs,
                          c.wakeUp ? reinterpret_cast<WakeUp>(event) : kNoWakeUp);
        const long long waited = millisecondsSince(start);
        if (setter.joinable()) {
            setter.join();
        }
        EXPECT_EQ(result, c.expected) << "timeout " << c.timeoutMs;
        EXPECT_GE(waited, c.atLeastMs) << "timeout " << c.timeoutMs;
        EXPECT_LT(waited, c.atLeastMs + 2000) << "timeout " << c.timeoutMs;
    }
    ASSERT_TRUE(::CloseHandle(event));
}

TEST_F(SocketWaitTest, AWriteThatWouldBlockIsWokenWhenThePeerReads) {
    Socket client, server;
    connectPair(client, server);
    // A read wait first: the socket is tied before its send buffer fills.
    char buffer[16];
    ASSERT_EQ(receive(client, buffer, sizeof buffer), SOCKET_ERROR);
    EXPECT_EQ(waitForSocket(client.number(), kSocketRead, 0), kSocketTimeout);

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
    const auto start = Clock::now();
    const unsigned ready = waitForSocket(client.number(), kSocketWrite, 10000);
    const long long waited = millisecondsSince(start);
    reader.join();
    EXPECT_EQ(ready, kSocketWrite);
    EXPECT_LT(waited, 5000);
}

TEST_F(SocketWaitTest, TheEndOfTheSessionEndsEveryWaitAfterIt) {
    Socket client, server;
    connectPair(client, server);
    char buffer[16];
    ASSERT_EQ(receive(client, buffer, sizeof buffer), SOCKET_ERROR);
    EXPECT_EQ(waitForSocket(client.number(), kSocketRead, 0), kSocketTimeout);
    server.close();
    for (const unsigned events : {kSocketRead, kSocketWrite, kSocketRead}) {
        EXPECT_EQ(waitForSocket(client.number(), events, 5000), events);
    }
    EXPECT_EQ(::recv(client.get(), buffer, sizeof buffer, 0), 0);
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
    int firstNumber = -1;
    {
        Socket client, server;
        connectPair(client, server);
        firstNumber = client.number();
        ASSERT_EQ(receive(client, buffer, sizeof buffer), SOCKET_ERROR);
        EXPECT_EQ(waitForSocket(client.number(), kSocketRead, 0), kSocketTimeout);
        // Tied, the socket cannot be made blocking again; released, it can (the library does
        // so to close its session).
        u_long off = 0;
        EXPECT_EQ(::ioctlsocket(client.get(), FIONBIO, &off), SOCKET_ERROR);
        releaseSocket(client.number());
        EXPECT_EQ(::ioctlsocket(client.get(), FIONBIO, &off), 0) << ::WSAGetLastError();
    }
    // The library closes a failed session's socket on its own and then gives -1: the tie is
    // forgotten all the same, and the next socket, whatever its number, is tied at its first
    // wait.
    for (int round = 0; round < 2; ++round) {
        Socket client, server;
        connectPair(client, server);
        ASSERT_EQ(receive(client, buffer, sizeof buffer), SOCKET_ERROR);
        EXPECT_EQ(waitForSocket(client.number(), kSocketRead, 0), kSocketTimeout);
        const int number = client.number();
        client.closeUnreleased();
        releaseSocket(-1);

        Socket next, nextServer;
        connectPair(next, nextServer);
        ASSERT_EQ(receive(next, buffer, sizeof buffer), SOCKET_ERROR);
        sendAll(nextServer, "hello");
        EXPECT_EQ(waitForSocket(next.number(), kSocketRead, 5000), kSocketRead)
            << "old number " << number << ", new " << next.number() << ", first " << firstNumber;
        EXPECT_EQ(receive(next, buffer, sizeof buffer), 5);
    }
}

}  // namespace
}  // namespace codbarras
