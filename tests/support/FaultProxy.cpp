/*
 * Runs a relay between the program and the test server that passes their traffic on and breaks it
 * where rules or a call to silence() ask. One thread in run() owns the links and waits in poll;
 * the other methods leave it rules, under mutex_, or flags, followed by a byte in the wake-up
 * pipe. Client bytes are gathered into whole packets, matched against the rules, and then
 * forwarded, answered here or cut off; server bytes pass through passToClient, which applies a cut
 * or silence that a rule left on the link. A batch of UPDATEs is sent to the server one statement
 * at a time, so that a rule can strike inside it, and its answers are renumbered into one sequence
 * for the client.
 */
#include "tests/support/FaultProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "tests/support/TestServer.h"

namespace codbarras::testing {

namespace {

// The first payload byte of a text query; it follows the packet's four-byte header.
constexpr unsigned char kQueryCommand = 0x03;

// The relay's own end and the server's both use this port, so the two must have different
// addresses. Only a numeric IPv4 address is taken: a host name throws.
sockaddr_in addressOf(const std::string& host) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(3306);
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) {
        throw std::runtime_error("not an IPv4 address: " + host);
    }
    return address;
}

// One send may take only part of the data, so the loop goes on from where it stopped. Size 0
// succeeds without sending.
bool writeAll(int socket, const char* data, std::size_t size) {
    while (size > 0) {
        // Without MSG_NOSIGNAL, writing to an end that has closed would raise SIGPIPE and could
        // end the whole test process; this way it is an ordinary false.
        const ssize_t written = ::send(socket, data, size, MSG_NOSIGNAL);
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// A packet of the protocol: its length, its sequence number, its payload.
std::string packetOf(unsigned char sequence, const std::string& payload) {
    // The length goes in three bytes, lowest first: a payload of 300 bytes starts 0x2c 0x01 0x00.
    // A payload must therefore stay below 16 MiB.
    std::string packet;
    packet += static_cast<char>(payload.size() & 0xff);
    packet += static_cast<char>((payload.size() >> 8) & 0xff);
    packet += static_cast<char>((payload.size() >> 16) & 0xff);
    packet += static_cast<char>(sequence);
    return packet + payload;
}

// The status flag of an OK packet that says another statement's answer follows.
constexpr unsigned int kMoreResultsExist = 0x0008;

// Sets the flag that more answers follow in an OK packet's payload (0x00, the affected rows
// and the last insert id as length-encoded integers, then the status flags).
void markMoreResults(std::string& payload) {
    // For the payload 00 01 00 02 00, the two integers take one byte each, so the flags start at
    // index 3 and 0x02 becomes 0x0a.
    std::size_t at = 1;
    for (int integer = 0; integer < 2 && at < payload.size(); ++integer) {
        const auto first = static_cast<unsigned char>(payload[at]);
        // A first byte below 0xfb is the integer itself; 0xfc, 0xfd and 0xfe announce two, three
        // and eight bytes after it.
        at += first < 0xfb ? 1 : first == 0xfc ? 3 : first == 0xfd ? 4 : 9;
    }
    if (at + 2 <= payload.size()) {
        // The flags are stored lowest byte first and this flag lies in the low byte, so the other
        // byte stays as it is.
        payload[at] = static_cast<char>(payload[at] | kMoreResultsExist);
    }
}

// An error packet as the server sends it, answering the command of sequence 0.
std::string errorPacket(unsigned int code, const std::string& message) {
    // 0xff marks an error; then come the code, lowest byte first (1205 gives 0xb5 0x04), a '#'
    // with the five-character SQL state, and the text.
    std::string payload;
    payload += static_cast<char>(0xff);
    payload += static_cast<char>(code & 0xff);
    payload += static_cast<char>((code >> 8) & 0xff);
    payload += "#HY000";
    payload += message;
    std::string packet;
    packet += static_cast<char>(payload.size() & 0xff);
    packet += static_cast<char>((payload.size() >> 8) & 0xff);
    packet += static_cast<char>((payload.size() >> 16) & 0xff);
    // Right for the answer to a lone command; sendStatement overwrites it inside a split batch.
    packet += static_cast<char>(1);
    return packet + payload;
}

}  // namespace

// An empty variable counts as unset.
std::string FaultProxy::address() {
    const char* address = std::getenv("CODBARRAS_RELAY_ADDRESS");
    return address != nullptr && *address != '\0' ? address : "127.0.0.43";
}

// Socket and pipe are ready before the thread starts, since run() polls both. A client that
// connects right after construction waits in the listen queue and is not refused.
FaultProxy::FaultProxy() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    // Lets a new relay bind while connections of an earlier one on this address still linger in
    // TIME_WAIT.
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    const sockaddr_in listenAt = addressOf(address());
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&listenAt), sizeof listenAt) != 0 ||
        ::listen(listener_, 16) != 0 || ::pipe(wakeUp_) != 0) {
        ::close(listener_);
        throw std::runtime_error("the test relay cannot listen on " + address() +
                                 ":3306 (CODBARRAS_RELAY_ADDRESS chooses another address)");
    }
    thread_ = std::thread([this] { run(); });
}

FaultProxy::~FaultProxy() {
    // Set before the wake-up: run() waits in poll without a timeout and looks at this flag only at
    // the start of a round.
    stopping_ = true;
    // A destructor cannot throw: should the wake-up fail, the thread is left to the process.
    if (::write(wakeUp_[1], "x", 1) == 1) {
        thread_.join();
    } else {
        thread_.detach();
    }
    ::close(listener_);
    ::close(wakeUp_[0]);
    ::close(wakeUp_[1]);
}

// A rule is not used up by a match: it applies to each later match too, until clearRules.
void FaultProxy::addRule(Rule rule) {
    std::lock_guard lock(mutex_);
    rules_.push_back(std::move(rule));
}

// The client gets the error and its session stays open. A statement refused on its own or in a
// batch of UPDATEs does not reach the server.
void FaultProxy::refuse(const std::string& prefix, unsigned int code, const std::string& message) {
    addRule({prefix, Rule::Refuse, code, message});
}

// The link closes before the statement is forwarded, so the server does not run it.
void FaultProxy::cutAt(const std::string& prefix) {
    addRule({prefix, Rule::Cut, 0, "", 0, Then::Nothing});
}

// The server gets the statement, but the link closes at the first bytes of its answer, with none
// passed on: the client cannot tell whether the statement ran.
void FaultProxy::cutAfter(const std::string& prefix) {
    cutAfterBytes(prefix, 0);
}

// With 3 and an answer of 11 bytes, the client gets 3 bytes and then the end of the connection. An
// answer shorter than the count leaves the remainder to be used up by the bytes that follow.
void FaultProxy::cutAfterBytes(const std::string& prefix, std::size_t answerBytes) {
    addRule({prefix, Rule::PartOfAnswer, 0, "", answerBytes, Then::Cut});
}

// Unlike a cut, the connection stays open and the rest of the answer is held until resume().
void FaultProxy::silenceAfter(const std::string& prefix, std::size_t answerBytes) {
    addRule({prefix, Rule::PartOfAnswer, 0, "", answerBytes, Then::Silence});
}

// A link that has already met a cut or silence rule keeps its byte allowance; only later
// statements are spared.
void FaultProxy::clearRules() {
    std::lock_guard lock(mutex_);
    rules_.clear();
}

// A copy made under the lock, as the relay's thread may append meanwhile.
std::vector<std::string> FaultProxy::intercepted() const {
    std::lock_guard lock(mutex_);
    return intercepted_;
}

// The requests as the client sent them, before any splitting or rewriting: a batch is one entry.
std::vector<std::string> FaultProxy::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void FaultProxy::wake() {
    if (::write(wakeUp_[1], "x", 1) != 1) {
        throw std::runtime_error("cannot wake the fault proxy");
    }
}

// Covers the present links and those accepted until resume(). It takes effect once the thread
// starts its next round, which silentLinks() shows.
void FaultProxy::silence() {
    silent_ = true;
    wake();
}

// The second flag is needed because links silenced by a rule must be released too, and for them
// silent_ was not set.
void FaultProxy::resume() {
    silent_ = false;
    resumed_ = true;
    wake();
}

// Stored just before poll, once the silent links have been left out of the watch: a link counted
// here is no longer read.
int FaultProxy::silentLinks() const {
    return silentLinks_;
}

// The first matching rule, in the order they were added, decides. Single packets and the
// statements of a split batch both come through here.
FaultProxy::Action FaultProxy::actionFor(const std::string& packet) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(packet[i]); };
    // Commands start a new sequence; only a statement (COM_QUERY) is looked at.
    if (packet.size() < 5 || byte(3) != 0 || byte(4) != kQueryCommand) {
        return {};
    }
    const std::string statement = packet.substr(5);
    std::lock_guard lock(mutex_);
    for (const Rule& rule : rules_) {
        if (statement.rfind(rule.prefix, 0) == 0) {
            intercepted_.push_back(statement);
            switch (rule.kind) {
                case Rule::Refuse:
                    return {Action::Answer, errorPacket(rule.code, rule.message)};
                case Rule::Cut:
                    return {Action::Cut, "", 0, Then::Nothing};
                case Rule::PartOfAnswer:
                    return {Action::ForwardThenPartOfAnswer, "", rule.answerBytes, rule.then};
            }
        }
    }
    return {};
}

// Looks past the first statement only and takes the earliest one refused. If B of "A;B;C" is
// refused, the request becomes "A;" and the SIGNAL, and C is dropped. Gives nothing when no rule
// refuses one.
std::optional<std::string> FaultProxy::withRefusalInside(
    const std::vector<std::string>& statements) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 1; i < statements.size(); ++i) {
        for (const Rule& rule : rules_) {
            if (rule.kind != Rule::Refuse || statements[i].rfind(rule.prefix, 0) != 0) {
                continue;
            }
            intercepted_.push_back(statements[i]);
            std::string request;
            for (std::size_t before = 0; before < i; ++before) {
                request.append(statements[before]).append(";");
            }
            // The text goes inside a quoted SQL literal, so each quote is doubled: can't becomes
            // can''t.
            std::string message;
            for (const char c : rule.message) {
                message.append(c == '\'' ? "''" : std::string(1, c));
            }
            return request + std::string(kRefusalSignal) +
                   " SET MYSQL_ERRNO=" + std::to_string(rule.code) + ", MESSAGE_TEXT='" + message +
                   "'";
        }
    }
    return std::nullopt;
}

// Handles every whole packet in link.pending, since one read may bring several packets or part of
// one. False tells run() to close the link.
bool FaultProxy::relayClientPackets(Link& link) {
    while (link.pending.size() >= 4) {
        const auto byte = [&](std::size_t i) {
            return static_cast<unsigned char>(link.pending[i]);
        };
        const std::size_t length = byte(0) | (byte(1) << 8) | (byte(2) << 16);
        // An incomplete packet stays in pending until a later read brings the rest.
        if (link.pending.size() < 4 + length) {
            return true;
        }
        const std::string packet = link.pending.substr(0, 4 + length);
        link.pending.erase(0, 4 + length);
        if (length > 1 && byte(3) == 0 && static_cast<unsigned char>(packet[4]) == kQueryCommand) {
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(packet.substr(5));
            }
            std::vector<std::string> statements = splitStatements(packet.substr(5));
            // A batch of UPDATEs with its transaction's statements (START TRANSACTION, the
            // COMMIT or ROLLBACK of the batch before).
            const bool updates =
                std::all_of(statements.begin(), statements.end(), [](const std::string& s) {
                    return s.rfind("UPDATE ", 0) == 0 || s == "START TRANSACTION" ||
                           s == "COMMIT" || s == "ROLLBACK";
                });
            if (statements.size() > 1 && updates) {
                // Only the first statement goes now; relayStatementAnswers sends each next one
                // when the answer before it has come. The client sent one request, so its answers
                // are numbered on from 1 through the whole batch.
                link.queued.assign(statements.begin() + 1, statements.end());
                link.splitting = true;
                link.nextSequence = 1;
                if (!sendStatement(link, statements.front())) {
                    return false;
                }
                continue;
            }
            // Other questions sent together (an open's): a refused one past the first becomes
            // a SIGNAL that the server answers with the rule's error, after running those
            // before it and none after, as it would run a statement it refused there.
            if (const std::optional<std::string> rewritten = withRefusalInside(statements)) {
                const std::string out =
                    packetOf(0, std::string(1, static_cast<char>(kQueryCommand)) + *rewritten);
                if (!writeAll(link.server, out.data(), out.size())) {
                    return false;
                }
                continue;
            }
        }
        const Action action = actionFor(packet);
        if (action.kind == Action::Cut) {
            return false;
        }
        if (action.kind == Action::ForwardThenPartOfAnswer) {
            // The allowance stays on the link, and passToClient counts it down as the answer
            // arrives.
            link.answerAllowance = action.answerBytes;
            link.then = action.then;
        }
        const std::string& out = action.kind == Action::Answer ? action.answer : packet;
        const int to = action.kind == Action::Answer ? link.client : link.server;
        if (!writeAll(to, out.data(), out.size())) {
            return false;
        }
    }
    return true;
}

// Sends one statement of a split batch as a command of its own, so the rules see it alone. False
// asks for the link to be closed.
bool FaultProxy::sendStatement(Link& link, const std::string& statement) {
    const std::string packet =
        packetOf(0, std::string(1, static_cast<char>(kQueryCommand)) + statement);
    const Action action = actionFor(packet);
    switch (action.kind) {
        case Action::Cut:
            return false;
        case Action::Answer: {
            // Refused: the server runs nothing more of the batch.
            link.queued.clear();
            link.splitting = false;
            std::string answer = action.answer;
            // If the third statement is refused, the client has had answers 1 and 2 and expects 3.
            answer[3] = static_cast<char>(link.nextSequence);
            return passToClient(link, answer.data(), answer.size());
        }
        case Action::ForwardThenPartOfAnswer:
            // The earlier answers of the batch have already been passed on, so the count starts
            // with this statement's own answer.
            link.answerAllowance = action.answerBytes;
            link.then = action.then;
            break;
        case Action::Forward:
            break;
    }
    return writeAll(link.server, packet.data(), packet.size());
}

bool FaultProxy::sendNextStatement(Link& link) {
    // Taken out of the queue first, because sendStatement clears the queue on a refusal. The queue
    // must not be empty.
    const std::string next = std::move(link.queued.front());
    link.queued.pop_front();
    return sendStatement(link, next);
}

// Takes one packet as one statement's whole answer. That holds because a split batch has only
// UPDATEs and transaction statements, each answered by a single OK or error packet.
bool FaultProxy::relayStatementAnswers(Link& link) {
    while (link.splitting && link.fromServer.size() >= 4) {
        const auto byte = [&](std::size_t i) {
            return static_cast<unsigned char>(link.fromServer[i]);
        };
        const std::size_t length = byte(0) | (byte(1) << 8) | (byte(2) << 16);
        if (link.fromServer.size() < 4 + length) {
            return true;
        }
        std::string payload = link.fromServer.substr(4, length);
        link.fromServer.erase(0, 4 + length);
        // A payload starting with 0 is an OK. An error ends the batch, as the server would run
        // nothing after it, and the queue is dropped.
        const bool ok = !payload.empty() && payload[0] == 0;
        const bool more = ok && !link.queued.empty();
        if (more) {
            // The server answered a lone statement and did not set the flag; without it the client
            // would stop reading before the next answer.
            markMoreResults(payload);
        }
        // The server numbers each of these answers 1, since each was a separate command.
        const std::string answer = packetOf(link.nextSequence++, payload);
        if (!more) {
            link.queued.clear();
            link.splitting = false;
        }
        if (!passToClient(link, answer.data(), answer.size())) {
            return false;
        }
        // If this answer used up the allowance and silenced the link, passToClient has already
        // sent the rest and emptied the queue, so there is no next statement to take.
        if (more && !link.silent && !sendNextStatement(link)) {
            return false;
        }
    }
    if (!link.splitting && !link.fromServer.empty()) {
        // Whatever follows the batch's last answer goes on as it came.
        const std::string rest = std::move(link.fromServer);
        link.fromServer.clear();
        return passToClient(link, rest.data(), rest.size());
    }
    return true;
}

// Bytes are gathered into packets only while a batch is split; otherwise they pass through as they
// come, whatever the packet borders.
bool FaultProxy::relayServerBytes(Link& link, const char* data, std::size_t size) {
    if (link.splitting) {
        link.fromServer.append(data, size);
        return relayStatementAnswers(link);
    }
    return passToClient(link, data, size);
}

// With an allowance of 5 and an answer arriving as 3 and then 8 bytes, the first 3 pass, then 2
// more; after that a cut returns false, and a silence holds the remaining 6.
bool FaultProxy::passToClient(Link& link, const char* data, std::size_t size) {
    if (link.silent) {
        link.heldForClient.append(data, size);
        return true;
    }
    if (link.then == Then::Nothing) {
        return writeAll(link.client, data, size);
    }
    const std::size_t passing = std::min(size, link.answerAllowance);
    if (!writeAll(link.client, data, passing)) {
        return false;
    }
    link.answerAllowance -= passing;
    if (link.answerAllowance > 0) {
        return true;
    }
    if (link.then == Then::Cut) {
        return false;
    }
    // The rule is spent: after resume() the rest passes without a limit.
    link.then = Then::Nothing;
    link.silent = true;
    link.heldForClient.append(data + passing, size - passing);
    if (link.splitting && !link.queued.empty()) {
        // The server got the whole batch in one request and runs the rest of it whatever the
        // network does after: it gets the rest now, and its answers stay unread.
        for (const std::string& statement : link.queued) {
            const std::string packet =
                packetOf(0, std::string(1, static_cast<char>(kQueryCommand)) + statement);
            // Sent without a look at the rules, so these statements are neither intercepted nor
            // recorded as such.
            if (!writeAll(link.server, packet.data(), packet.size())) {
                return false;
            }
        }
        link.queued.clear();
        link.splitting = false;
        // Makes run() close this link on resume instead of releasing it.
        link.answersUnread = true;
    }
    return true;
}

// Each round applies silence or resume, waits in poll, then handles one kind of event: a wake-up,
// a new client, or traffic on the links. The links belong to this thread alone and need no lock.
void FaultProxy::run() {
    std::vector<Link> links;
    const auto closeLink = [](const Link& link) {
        ::close(link.client);
        ::close(link.server);
    };
    while (!stopping_) {
        if (silent_) {
            for (Link& link : links) {
                link.silent = true;
            }
        }
        // The exchange takes the request exactly once, so a later round does not release links
        // silenced since.
        if (resumed_.exchange(false)) {
            std::vector<Link> kept;
            for (Link& link : links) {
                link.silent = false;
                // A link whose server answers were left unread cannot pass them on whole.
                const bool open =
                    !link.answersUnread &&
                    writeAll(link.client, link.heldForClient.data(), link.heldForClient.size());
                link.heldForClient.clear();
                if (open) {
                    kept.push_back(std::move(link));
                } else {
                    closeLink(link);
                }
            }
            links = std::move(kept);
        }
        int silentCount = 0;
        // A silent link is not watched at all: what its ends send waits in their sockets.
        std::vector<pollfd> watched{{listener_, POLLIN, 0}, {wakeUp_[0], POLLIN, 0}};
        // Silent links are skipped, so places in the watch list differ from those in links. With
        // link 1 of 0, 1 and 2 silent, this holds 0 and 2, and link 2's sockets stand at
        // watched[4] and watched[5].
        std::vector<std::size_t> watchedLinks;
        for (std::size_t i = 0; i < links.size(); ++i) {
            if (links[i].silent) {
                ++silentCount;
                continue;
            }
            watched.push_back({links[i].client, POLLIN, 0});
            watched.push_back({links[i].server, POLLIN, 0});
            watchedLinks.push_back(i);
        }
        silentLinks_ = silentCount;
        // A failed poll, such as one interrupted by a signal, leaves nothing to read from revents,
        // so the round starts again.
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            continue;
        }
        if (watched[1].revents & POLLIN) {
            char drained[64];
            // One read may swallow several wake-ups; nothing is lost, as the flags carry what was
            // asked.
            if (::read(wakeUp_[0], drained, sizeof drained) <= 0) {
                throw std::runtime_error("the fault proxy lost its wake-up pipe");
            }
            continue;  // silence, resume or stop
        }
        if (watched[0].revents & POLLIN) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_in address = addressOf(TestServer::address());
            if (client >= 0 && ::connect(server, reinterpret_cast<const sockaddr*>(&address),
                                         sizeof address) == 0) {
                Link link;
                link.client = client;
                link.server = server;
                // A client accepted during silence is connected but hears nothing, as the server's
                // greeting is not passed on.
                link.silent = silent_;
                links.push_back(std::move(link));
            } else {
                ::close(client);
                ::close(server);
            }
            continue;  // the list of links changed
        }
        // Closed links are only marked here: removing one inside the loop would shift the indices
        // in watchedLinks.
        std::vector<bool> cut(links.size(), false);
        for (std::size_t w = 0; w < watchedLinks.size(); ++w) {
            Link& link = links[watchedLinks[w]];
            const short fromClient = watched[2 + 2 * w].revents;
            const short fromServer = watched[3 + 2 * w].revents;
            bool open = true;
            char buffer[65536];
            // A hang-up or error is found through recv as well: bytes still waiting are relayed
            // first, and a result of 0 or less closes the link.
            if (fromServer & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::recv(link.server, buffer, sizeof buffer, 0);
                open = n > 0 && relayServerBytes(link, buffer, static_cast<std::size_t>(n));
            }
            // The server's bytes just relayed may have silenced this link; what the client sent
            // then waits in its socket.
            if (open && !link.silent && (fromClient & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t n = ::recv(link.client, buffer, sizeof buffer, 0);
                if (n > 0) {
                    link.pending.append(buffer, static_cast<std::size_t>(n));
                    open = relayClientPackets(link);
                } else {
                    open = false;
                }
            }
            cut[watchedLinks[w]] = !open;
        }
        std::vector<Link> kept;
        for (std::size_t i = 0; i < links.size(); ++i) {
            if (cut[i]) {
                closeLink(links[i]);
            } else {
                kept.push_back(std::move(links[i]));
            }
        }
        links = std::move(kept);
    }
    // Stopping closes both ends of each remaining link, silent ones included.
    for (const Link& link : links) {
        closeLink(link);
    }
}

}  // namespace codbarras::testing
