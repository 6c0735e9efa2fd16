// A link of a set round trip between the clients and the server, for the distance benchmark:
// it listens on one address, opens a connection to the server for every client it accepts, and
// hands every chunk on, in the order it came, half the round trip after it arrived, in both
// directions. It reads as fast as each side sends, so it delays without narrowing the link.
//
//   bench_relay LISTEN_ADDRESS SERVER_ADDRESS ROUND_TRIP_MS [PORT]
//
// PORT (default 3306) is the same on both sides. "ready" on standard output says it listens;
// it runs until it is killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A socket that closes itself.
class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

sockaddr_in addressOf(const char* text, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, text, &address.sin_addr) != 1) {
        std::fprintf(stderr, "not an IPv4 address: %s\n", text);
        std::exit(2);
    }
    return address;
}

void noDelay(int fd) {
    // Every chunk goes as soon as its time comes: no coalescing on top of the set delay.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// One direction of one connection: a reader that stamps each chunk as it arrives, and a writer
// that hands it on once its time has come. An empty chunk stands for the end of the stream.
class Direction {
public:
    Direction(int from, int to, Clock::duration delay) : from_(from), to_(to), delay_(delay) {}

    void read() {
        std::vector<char> buffer(256 * 1024);
        for (;;) {
            const ssize_t got = recv(from_, buffer.data(), buffer.size(), 0);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            const std::size_t size = got > 0 ? static_cast<std::size_t>(got) : 0;
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                chunks_.push_back({Clock::now() + delay_, {buffer.data(), buffer.data() + size}});
            }
            ready_.notify_one();
            if (size == 0) {
                return;
            }
        }
    }

    void write() {
        for (;;) {
            Chunk chunk;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [this] { return !chunks_.empty(); });
                chunk = std::move(chunks_.front());
                chunks_.pop_front();
            }
            std::this_thread::sleep_until(chunk.due);
            if (chunk.bytes.empty()) {
                shutdown(to_, SHUT_WR);
                return;
            }
            std::size_t sent = 0;
            while (sent < chunk.bytes.size()) {
                const ssize_t put =
                    send(to_, chunk.bytes.data() + sent, chunk.bytes.size() - sent, MSG_NOSIGNAL);
                if (put < 0 && errno == EINTR) {
                    continue;
                }
                if (put <= 0) {
                    // The other side is gone: stop reading this side too.
                    shutdown(from_, SHUT_RD);
                    return;
                }
                sent += static_cast<std::size_t>(put);
            }
        }
    }

private:
    struct Chunk {
        Clock::time_point due;
        std::vector<char> bytes;
    };

    int from_;
    int to_;
    Clock::duration delay_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Chunk> chunks_;
};

void relay(int clientFd, sockaddr_in server, Clock::duration oneWay) {
    const Socket client(clientFd);
    const Socket upstream(socket(AF_INET, SOCK_STREAM, 0));
    if (upstream.fd() < 0 ||
        connect(upstream.fd(), reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
        std::perror("connect to the server");
        return;
    }
    noDelay(client.fd());
    noDelay(upstream.fd());
    Direction toServer(client.fd(), upstream.fd(), oneWay);
    Direction toClient(upstream.fd(), client.fd(), oneWay);
    std::thread threads[] = {
        std::thread([&] { toServer.read(); }), std::thread([&] { toServer.write(); }),
        std::thread([&] { toClient.read(); }), std::thread([&] { toClient.write(); })};
    for (std::thread& thread : threads) {
        thread.join();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s LISTEN_ADDRESS SERVER_ADDRESS ROUND_TRIP_MS [PORT]\n",
                     argv[0]);
        return 2;
    }
    const int port = argc == 5 ? std::atoi(argv[4]) : 3306;
    const sockaddr_in listenAddress = addressOf(argv[1], port);
    const sockaddr_in server = addressOf(argv[2], port);
    const auto oneWay = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::milli>(std::atof(argv[3]) / 2));

    const Socket listener(socket(AF_INET, SOCK_STREAM, 0));
    const int on = 1;
    setsockopt(listener.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(listener.fd(), reinterpret_cast<const sockaddr*>(&listenAddress),
             sizeof listenAddress) != 0 ||
        listen(listener.fd(), 64) != 0) {
        std::perror("listen");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        const int client = accept(listener.fd(), nullptr, nullptr);
        if (client < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::perror("accept");
            return 1;
        }
        std::thread(relay, client, server, oneWay).detach();
    }
}
