#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace codbarras::testing {

// A relay on the test relay's address (FaultProxy::address()) in front of the test server that
// reads the sessions passing through it: it ends the client's TLS with a certificate of its
// own, made when it starts, and opens TLS of its own to the server, as anyone on the path can
// who answers for the server's address. It passes the greeting and the client's request for
// TLS as they are, then every byte between the two ends, and keeps what the clients sent
// inside TLS as it read it. A client that asks for no TLS gets a plain relay. One connection
// at a time.
class InterceptingRelay {
public:
    InterceptingRelay();
    ~InterceptingRelay();
    InterceptingRelay(const InterceptingRelay&) = delete;
    InterceptingRelay& operator=(const InterceptingRelay&) = delete;

    // The connections it took, and of those the ones whose TLS it ended.
    int connections() const { return connections_; }
    int intercepted() const { return intercepted_; }
    // What the clients sent after the TLS handshake, decrypted, all connections in a row.
    std::string readFromClients() const;

private:
    void run();
    void relay(int client);

    int listener_ = -1;
    void* serverContext_ = nullptr;  // SSL_CTX*: the client's TLS, ended here
    void* clientContext_ = nullptr;  // SSL_CTX*: TLS to the server
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> intercepted_{0};
    std::atomic<int> client_{-1};
    std::atomic<int> server_{-1};
    mutable std::mutex mutex_;
    std::string read_;
    std::thread thread_;
};

}  // namespace codbarras::testing
