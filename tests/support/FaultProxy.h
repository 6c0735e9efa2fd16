#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace codbarras::testing {

// A relay on port 3306 of another loopback address, between the program and the test server.
// It passes the protocol through untouched, except for the statements a test names: those it
// answers with an error of its own, cuts the connection at, or lets through and then cuts or
// falls silent part-way into their answer. It can also fall silent as a whole, as a cut
// network or a vanished host does: nothing passes, no reset arrives, the sockets stay open.
// The server behind it stays the real one.
class FaultProxy {
public:
    // What a refused statement within a request of questions becomes (see refuse()); the
    // general log's readers leave it out, as a refusal that never reached the server.
    static constexpr const char* kRefusalSignal = "SIGNAL SQLSTATE 'HY000'";

    // The relay's loopback address: CODBARRAS_RELAY_ADDRESS, else 127.0.0.43.
    static std::string address();

    FaultProxy();
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    // A rule acts on a statement that arrives alone or within a batch of UPDATEs (with the
    // START TRANSACTION, COMMIT and ROLLBACK that frame it), which the relay hands to the
    // server one statement at a time: the server runs those before it, as it would run the
    // batch, and the client gets one answer for the batch.
    //
    // Statements that begin with `prefix` get this error instead of reaching the server; one
    // past the first of a request of other questions reaches it as kRefusalSignal, so the
    // server runs those before it and answers it with this error.
    void refuse(const std::string& prefix, unsigned int code, const std::string& message);
    // The connection is cut when a statement that begins with `prefix` arrives.
    void cutAt(const std::string& prefix);
    // The statement reaches the server, and the connection is cut when its answer comes: the
    // server has done the work, the client never learns it.
    void cutAfter(const std::string& prefix);
    // The statement reaches the server, the first `answerBytes` bytes of its answer reach the
    // client, and then the connection is cut.
    void cutAfterBytes(const std::string& prefix, std::size_t answerBytes);
    // The statement reaches the server, the first `answerBytes` bytes of its answer reach the
    // client, and then that link falls silent (as silence() does for it) until resume(). The
    // rest of its batch reaches the server too, as a batch does, and its answers are held;
    // such a link ends at resume().
    void silenceAfter(const std::string& prefix, std::size_t answerBytes);
    void clearRules();

    // From the relay's next turn on, nothing passes in either direction on any link, new
    // links included (their client connects, but the server's greeting is held); the
    // sockets stay open. resume() passes on what was held and goes on relaying.
    void silence();
    void resume();
    // Links that went silent, by silence() or by a silenceAfter rule, and are still open.
    int silentLinks() const;
    // The statements the proxy answered or cut, in order.
    std::vector<std::string> intercepted() const;
    // Every request the clients sent, in order: a batch of statements is one.
    std::vector<std::string> requests() const;

private:
    // What happens to a link once the answer's allowance of bytes has passed.
    enum class Then { Nothing, Cut, Silence };

    struct Rule {
        std::string prefix;
        enum Kind { Refuse, Cut, PartOfAnswer } kind;
        unsigned int code = 0;
        std::string message;
        std::size_t answerBytes = 0;  // for PartOfAnswer
        Then then = Then::Nothing;    // for PartOfAnswer
    };
    struct Link {
        int client = -1;
        int server = -1;
        std::string pending;  // bytes from the client not yet a whole packet
        // Bytes of the server's answer still to pass before `then` strikes.
        std::size_t answerAllowance = 0;
        Then then = Then::Nothing;
        bool silent = false;
        std::string heldForClient;  // answer bytes read past the allowance of a silenced link
        // A batch of UPDATEs goes to the server one statement at a time, so the rules strike
        // at a statement of a batch as at a statement of its own: the statements not yet
        // sent, the server's bytes not yet a whole packet, and the sequence number the next
        // packet to the client gets in the batch's one answer.
        std::deque<std::string> queued;
        bool splitting = false;
        // The rest of a batch went to the server when its link fell silent.
        bool answersUnread = false;
        std::string fromServer;
        unsigned char nextSequence = 1;
    };

    struct Action {
        enum Kind { Forward, Answer, Cut, ForwardThenPartOfAnswer } kind = Forward;
        std::string answer;  // the error packet, for Answer
        std::size_t answerBytes = 0;
        Then then = Then::Nothing;
    };

    void run();
    Action actionFor(const std::string& packet);
    // Passes the client's whole packets on, acting on the ones the rules name. False when the
    // link was cut.
    bool relayClientPackets(Link& link);
    // The request with a refused statement past the first in place of the rest, or nothing
    // when no statement past the first is refused.
    std::optional<std::string> withRefusalInside(const std::vector<std::string>& statements);
    // Passes what the server sent on, up to the link's allowance. False when the link was cut.
    bool relayServerBytes(Link& link, const char* data, std::size_t size);
    bool passToClient(Link& link, const char* data, std::size_t size);
    // Sends one statement of a split batch to the server, or acts as a rule says. False when
    // the link was cut.
    bool sendStatement(Link& link, const std::string& statement);
    bool sendNextStatement(Link& link);
    // The server answered the statement of a split batch: the answer goes into the batch's
    // one answer, and the next statement goes. False when the link was cut.
    bool relayStatementAnswers(Link& link);
    void addRule(Rule rule);
    void wake();

    int listener_ = -1;
    int wakeUp_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> silent_{false};
    std::atomic<bool> resumed_{false};
    std::atomic<int> silentLinks_{0};
    mutable std::mutex mutex_;
    std::vector<Rule> rules_;
    std::vector<std::string> intercepted_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace codbarras::testing
