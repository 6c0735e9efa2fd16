/*
 * Makes name lookups hang by laying two files over the system's resolver settings and holding a
 * UDP socket that is never read. isolate() does the mounting, in a mount namespace of the
 * process's own, and keeps the reason for a failure in a variable that unavailable() reads. The
 * object itself only owns the socket, so the mounts outlast it. lookupHangs() tries the
 * arrangement with a real lookup.
 */
#include "tests/support/HungResolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>

#include "tests/support/FaultProxy.h"
#include "tests/support/TestServer.h"

namespace codbarras::testing {

namespace {

// Empty after a successful isolate(), and also before isolate() has run.
std::string failure;

std::string withErrno(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// A fresh file under /tmp, named codbarras-resolver-*, whose name goes with this object.
class ScratchFile {
public:
    // mkstemp writes the name it chose into path_, which is initialised first because it is
    // declared before descriptor_.
    ScratchFile() : descriptor_(::mkstemp(path_)) {}
    ~ScratchFile() {
        if (descriptor_ < 0) {
            return;
        }
        ::close(descriptor_);
        if (::unlink(path_) != 0) {
            std::fprintf(stderr, "cannot remove %s: %s\n", path_, std::strerror(errno));
        }
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    // -1 when it could not be made (errno says why).
    int descriptor() const { return descriptor_; }
    const char* path() const { return path_; }

private:
    char path_[sizeof "/tmp/codbarras-resolver-XXXXXX"] = "/tmp/codbarras-resolver-XXXXXX";
    int descriptor_;
};

// Writes `text` to a fresh file under /tmp and lays it over `target`. The file's name is
// removed on return: the mount holds the file itself for as long as the namespace lasts.
std::string bindFile(const std::string& text, const char* target) {
    const ScratchFile file;
    if (file.descriptor() < 0) {
        return withErrno("mkstemp");
    }
    // Readable by everyone, as the file it stands for.
    if (::write(file.descriptor(), text.data(), text.size()) != ssize_t(text.size()) ||
        ::fchmod(file.descriptor(), 0644) != 0) {
        return withErrno(std::string("writing ") + file.path());
    }
    // A bind mount covers the target without changing it, so processes outside the namespace go on
    // seeing the real file.
    if (::mount(file.path(), target, nullptr, MS_BIND, nullptr) != 0) {
        return withErrno(std::string("bind-mounting over ") + target);
    }
    return "";
}

}  // namespace

std::string HungResolver::address() {
    const char* address = std::getenv("CODBARRAS_RESOLVER_ADDRESS");
    return address != nullptr && *address != '\0' ? address : "127.0.0.44";
}

std::string HungResolver::isolate() {
    // This has to come before the mounts, which would otherwise cover the files for the whole
    // system.
    if (::unshare(CLONE_NEWNS) != 0) {
        failure = withErrno("no private mount namespace (unshare)");
        return failure;
    }
    // What is mounted here stays here.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        failure = withErrno("mount --make-rprivate /");
        return failure;
    }
    failure = bindFile("nameserver " + address() + "\noptions timeout:30 attempts:5\n",
                       "/etc/resolv.conf");
    // Skipped when resolv.conf could not be laid, so that the first reason is the one kept.
    if (failure.empty()) {
        failure =
            bindFile("127.0.0.1 localhost\n" + TestServer::address() + " " + kServerName + "\n" +
                         FaultProxy::address() + " " + kRelayName + "\n" + FaultProxy::address() +
                         " " + kBothName + "\n" + TestServer::address() + " " + kBothName + "\n",
                     "/etc/hosts");
    }
    return failure;
}

const std::string& HungResolver::unavailable() {
    return failure;
}

HungResolver::HungResolver() {
    sockaddr_in where = {};
    where.sin_family = AF_INET;
    where.sin_port = htons(53);
    if (::inet_pton(AF_INET, address().c_str(), &where.sin_addr) != 1) {
        throw std::runtime_error("the resolver address " + address() + " is not an IPv4 address");
    }
    // Bound but never read: questions get no reply. With no socket on the port, the kernel would
    // report it unreachable and a lookup could fail at once instead of hanging.
    socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
        // Put together before close(), which may change errno.
        const std::string reason = withErrno("the silent name service cannot have " + address() +
                                             ":53 (set CODBARRAS_RESOLVER_ADDRESS)");
        if (socket_ >= 0) {
            ::close(socket_);
        }
        throw std::runtime_error(reason);
    }
}

HungResolver::~HungResolver() {
    ::close(socket_);
}

bool HungResolver::lookupHangs(const std::string& name, std::chrono::milliseconds wait) {
    struct Lookup {
        std::string name;
        std::atomic<bool> done{false};
    };
    // Shared with the detached thread, which may outlive this call by minutes; whichever lets go
    // last frees it.
    auto lookup = std::make_shared<Lookup>();
    lookup->name = name;
    std::thread([lookup] {
        addrinfo* found = nullptr;
        // The result does not matter: a lookup that fails has ended too, and counts as not
        // hanging.
        if (::getaddrinfo(lookup->name.c_str(), "3306", nullptr, &found) == 0) {
            ::freeaddrinfo(found);
        }
        lookup->done = true;
    }).detach();
    // The whole wait is spent even when the lookup ends early.
    std::this_thread::sleep_for(wait);
    return !lookup->done;
}

}  // namespace codbarras::testing
