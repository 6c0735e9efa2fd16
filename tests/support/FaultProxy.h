#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace codbarras::testing {

// A relay on port 3306 of another loopback address, between the program and the test server.
// It passes the protocol through untouched, except for the statements a test names: those it
// answers with an error of its own, or it cuts the connection when they arrive. The server
// behind it stays the real one.
class FaultProxy {
public:
    static constexpr const char* kAddress = "127.0.0.43";

    FaultProxy();
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    // Statements that begin with `prefix` get this error instead of reaching the server.
    void refuse(const std::string& prefix, unsigned int code, const std::string& message);
    // The connection is cut when a statement that begins with `prefix` arrives.
    void cutAt(const std::string& prefix);
    // The statement reaches the server, and the connection is cut when its answer comes: the
    // server has done the work, the client never learns it.
    void cutAfter(const std::string& prefix);
    void clearRules();
    // The statements the proxy answered or cut, in order.
    std::vector<std::string> intercepted() const;

private:
    struct Rule {
        std::string prefix;
        enum Kind { Refuse, Cut, CutAfterAnswer } kind;
        unsigned int code;
        std::string message;
    };
    struct Link {
        int client;
        int server;
        std::string pending;  // bytes from the client not yet a whole packet
        bool cutOnAnswer = false;
    };

    struct Action {
        enum Kind { Forward, Answer, Cut, ForwardThenCut } kind = Forward;
        std::string answer;  // the error packet, for Answer
    };

    void run();
    Action actionFor(const std::string& packet);
    // Passes the client's whole packets on, acting on the ones the rules name. False when the
    // link was cut.
    bool relayClientPackets(Link& link);

    int listener_ = -1;
    int wakeUp_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<Rule> rules_;
    std::vector<std::string> intercepted_;
    std::thread thread_;
};

}  // namespace codbarras::testing
