#include "tests/support/FaultProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "tests/support/TestServer.h"

namespace codbarras::testing {

namespace {

constexpr unsigned char kQueryCommand = 0x03;

sockaddr_in addressOf(const char* host) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(3306);
    inet_pton(AF_INET, host, &address.sin_addr);
    return address;
}

bool writeAll(int socket, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::send(socket, data, size, MSG_NOSIGNAL);
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// An error packet as the server sends it, answering the command of sequence 0.
std::string errorPacket(unsigned int code, const std::string& message) {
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
    packet += static_cast<char>(1);
    return packet + payload;
}

}  // namespace

FaultProxy::FaultProxy() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    const sockaddr_in address = addressOf(kAddress);
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 || ::pipe(wakeUp_) != 0) {
        ::close(listener_);
        throw std::runtime_error("the fault proxy cannot listen on 127.0.0.43:3306");
    }
    thread_ = std::thread([this] { run(); });
}

FaultProxy::~FaultProxy() {
    stopping_ = true;
    [[maybe_unused]] const auto written = ::write(wakeUp_[1], "x", 1);
    thread_.join();
    ::close(listener_);
    ::close(wakeUp_[0]);
    ::close(wakeUp_[1]);
}

void FaultProxy::refuse(const std::string& prefix, unsigned int code, const std::string& message) {
    std::lock_guard lock(mutex_);
    rules_.push_back({prefix, Rule::Refuse, code, message});
}

void FaultProxy::cutAt(const std::string& prefix) {
    std::lock_guard lock(mutex_);
    rules_.push_back({prefix, Rule::Cut, 0, ""});
}

void FaultProxy::cutAfter(const std::string& prefix) {
    std::lock_guard lock(mutex_);
    rules_.push_back({prefix, Rule::CutAfterAnswer, 0, ""});
}

void FaultProxy::clearRules() {
    std::lock_guard lock(mutex_);
    rules_.clear();
}

std::vector<std::string> FaultProxy::intercepted() const {
    std::lock_guard lock(mutex_);
    return intercepted_;
}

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
                    return {Action::Cut, ""};
                case Rule::CutAfterAnswer:
                    return {Action::ForwardThenCut, ""};
            }
        }
    }
    return {};
}

bool FaultProxy::relayClientPackets(Link& link) {
    while (link.pending.size() >= 4) {
        const auto byte = [&](std::size_t i) {
            return static_cast<unsigned char>(link.pending[i]);
        };
        const std::size_t length = byte(0) | (byte(1) << 8) | (byte(2) << 16);
        if (link.pending.size() < 4 + length) {
            return true;
        }
        const std::string packet = link.pending.substr(0, 4 + length);
        link.pending.erase(0, 4 + length);
        const Action action = actionFor(packet);
        if (action.kind == Action::Cut) {
            return false;
        }
        link.cutOnAnswer = link.cutOnAnswer || action.kind == Action::ForwardThenCut;
        const std::string& out = action.kind == Action::Answer ? action.answer : packet;
        const int to = action.kind == Action::Answer ? link.client : link.server;
        if (!writeAll(to, out.data(), out.size())) {
            return false;
        }
    }
    return true;
}

void FaultProxy::run() {
    std::vector<Link> links;
    while (!stopping_) {
        std::vector<pollfd> watched{{listener_, POLLIN, 0}, {wakeUp_[0], POLLIN, 0}};
        for (const Link& link : links) {
            watched.push_back({link.client, POLLIN, 0});
            watched.push_back({link.server, POLLIN, 0});
        }
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            continue;
        }
        if (watched[0].revents & POLLIN) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_in address = addressOf(TestServer::kAddress);
            if (client >= 0 && ::connect(server, reinterpret_cast<const sockaddr*>(&address),
                                         sizeof address) == 0) {
                links.push_back({client, server, ""});
            } else {
                ::close(client);
                ::close(server);
            }
            continue;  // the list of links changed
        }
        std::vector<Link> kept;
        for (std::size_t i = 0; i < links.size(); ++i) {
            Link& link = links[i];
            const short fromClient = watched[2 + 2 * i].revents;
            const short fromServer = watched[3 + 2 * i].revents;
            bool open = true;
            char buffer[65536];
            if (fromServer & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::recv(link.server, buffer, sizeof buffer, 0);
                open = n > 0 && !link.cutOnAnswer &&
                       writeAll(link.client, buffer, static_cast<std::size_t>(n));
            }
            if (open && (fromClient & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t n = ::recv(link.client, buffer, sizeof buffer, 0);
                if (n > 0) {
                    link.pending.append(buffer, static_cast<std::size_t>(n));
                    open = relayClientPackets(link);
                } else {
                    open = false;
                }
            }
            if (open) {
                kept.push_back(std::move(link));
            } else {
                ::close(link.client);
                ::close(link.server);
            }
        }
        links = std::move(kept);
    }
    for (const Link& link : links) {
        ::close(link.client);
        ::close(link.server);
    }
}

}  // namespace codbarras::testing
