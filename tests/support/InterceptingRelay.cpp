/*
 * Stands between a client and the test server and keeps a copy of what the client sends, even over
 * TLS. For each client, relay() passes the greeting and the client's first packet, and that
 * packet's size decides between passing raw bytes and running two TLS sessions, one with each end.
 * Either way pump() does the copying, through a read and a write function given to it, and appends
 * the client's bytes to read_ under mutex_. One thread serves the clients in turn, and the
 * destructor shuts the sockets down to free it.
 */
#include "tests/support/InterceptingRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

#include "tests/support/FaultProxy.h"
#include "tests/support/PacketSocket.h"
#include "tests/support/TestServer.h"

namespace codbarras::testing {

namespace {

// Reports the oldest entry in this thread's OpenSSL error queue. It never returns, so callers
// first free what no unique_ptr holds.
[[noreturn]] void fail(const std::string& what) {
    char reason[256] = "";
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    throw std::runtime_error("the intercepting relay: " + what + ": " + reason);
}

// These deleters let unique_ptr release OpenSSL objects on every way out, a throw from fail()
// included.
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using Ssl = std::unique_ptr<SSL, SslFree>;

// A context that answers TLS with a fresh self-signed certificate for the relay's address.
SSL_CTX* interceptingContext() {
    std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_EC_gen("P-256"));
    std::unique_ptr<X509, CertificateFree> certificate(X509_new());
    if (!key || !certificate) {
        fail("no key");
    }
    X509_NAME* name = X509_get_subject_name(certificate.get());
    const std::string commonName = FaultProxy::address();
    // Version 2 means X.509 v3, as the field counts from zero. The certificate is valid from an
    // hour ago (-3600 s) to a day ahead (86400 s). Its issuer is its own subject, and signing
    // comes last because the signature covers the fields set before it.
    if (X509_set_version(certificate.get(), 2) != 1 ||
        ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1) != 1 ||
        X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600) == nullptr ||
        X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 86400) == nullptr ||
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                                   -1, 0) != 1 ||
        X509_set_issuer_name(certificate.get(), name) != 1 ||
        X509_set_pubkey(certificate.get(), key.get()) != 1 ||
        X509_sign(certificate.get(), key.get(), EVP_sha256()) == 0) {
        fail("no certificate");
    }
    // The context takes its own references to the certificate and the key, so both unique_ptrs can
    // let go on return.
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr || SSL_CTX_use_certificate(context, certificate.get()) != 1 ||
        SSL_CTX_use_PrivateKey(context, key.get()) != 1) {
        SSL_CTX_free(context);
        fail("no server context");
    }
    return context;
}

// What a read gives for records that held no data (TLS 1.3's session tickets, say).
constexpr int kNothingYet = -2;

// Passes bytes both ways until one end closes; what the client sent is appended to `read`.
template <typename Read, typename Write>
void pump(int client, int server, Read readFrom, Write writeTo, std::string& read,
          std::mutex& mutex, const std::atomic<bool>& stopping) {
    char buffer[16384];
    // While both ends are idle, poll gives up after 200 ms, so that stopping is looked at again.
    while (!stopping) {
        // Bytes TLS has read already (with the handshake's last flight, say) are not on the
        // socket any more.
        bool clientReady = readFrom(true, nullptr, 0) > 0;
        // A null buffer only asks whether the reader already holds bytes; nothing is consumed.
        // When either end says yes, poll is skipped, as it could wait for bytes that have already
        // left the socket.
        bool serverReady = readFrom(false, nullptr, 0) > 0;
        if (!clientReady && !serverReady) {
            pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(ends, 2, 200) < 0) {
                return;
            }
            // Any event counts, a hang-up or an error too: the read below then meets the end of
            // the link.
            clientReady = ends[0].revents != 0;
            serverReady = ends[1].revents != 0;
        }
        for (const bool fromClient : {true, false}) {
            if (!(fromClient ? clientReady : serverReady)) {
                continue;
            }
            const int n = readFrom(fromClient, buffer, sizeof buffer);
            // Tested before n <= 0, because kNothingYet is negative as well and would end the
            // link.
            if (n == kNothingYet) {
                continue;
            }
            if (n <= 0 || !writeTo(!fromClient, buffer, n)) {
                return;
            }
            if (fromClient) {
                // Held only for the append; readFromClients() copies the text under the same mutex
                // from another thread.
                const std::lock_guard<std::mutex> lock(mutex);
                read.append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
}

}  // namespace

InterceptingRelay::InterceptingRelay() {
    serverContext_ = interceptingContext();
    SSL_CTX* toServer = SSL_CTX_new(TLS_client_method());
    if (toServer == nullptr) {
        // The destructor does not run for a constructor that throws, so each failure from here on
        // frees what was made before it.
        SSL_CTX_free(static_cast<SSL_CTX*>(serverContext_));
        fail("no client context");
    }
    // The relay trusts whatever the server shows: it only reads what passes.
    SSL_CTX_set_verify(toServer, SSL_VERIFY_NONE, nullptr);
    clientContext_ = toServer;
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    const sockaddr_in at = addressOf(FaultProxy::address());
    if (listener_ < 0 || setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        ::bind(listener_, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(listener_, 4) != 0) {
        if (listener_ >= 0) {
            ::close(listener_);
        }
        SSL_CTX_free(static_cast<SSL_CTX*>(serverContext_));
        SSL_CTX_free(toServer);
        throw std::runtime_error("the intercepting relay cannot listen on " +
                                 FaultProxy::address());
    }
    thread_ = std::thread([this] { run(); });
}

InterceptingRelay::~InterceptingRelay() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    // The thread may be blocked in a read or a handshake on the current link, and shutting both
    // ends makes that call return. An end of -1 means there is no link. The descriptors themselves
    // are closed by the relay's thread.
    for (const int end : {client_.load(), server_.load()}) {
        if (end >= 0) {
            ::shutdown(end, SHUT_RDWR);
        }
    }
    thread_.join();
    ::close(listener_);
    SSL_CTX_free(static_cast<SSL_CTX*>(serverContext_));
    SSL_CTX_free(static_cast<SSL_CTX*>(clientContext_));
}

std::string InterceptingRelay::readFromClients() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return read_;
}

void InterceptingRelay::run() {
    while (!stopping_) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            return;
        }
        ++connections_;
        relay(client);
        ::close(client);
    }
}

void InterceptingRelay::relay(int client) {
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (server < 0) {
        return;
    }
    // Made known to the destructor before the first call that can block on them.
    client_ = client;
    server_ = server;
    const sockaddr_in at = addressOf(TestServer::address());
    std::string packet;
    // These two packets travel in the clear in both cases and are not added to read_, which gets
    // only what pump() passes.
    if (::connect(server, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0 &&
        readPacket(server, packet) && writeAll(client, packet) && readPacket(client, packet) &&
        writeAll(server, packet)) {
        // The 4-byte header is not part of the payload: a 36-byte packet gives 32 and takes the
        // TLS branch.
        if (packet.size() - 4 != 32) {
            // A login in the clear: passed on as it is.
            pump(
                client, server,
                [&](bool fromClient, char* into, int size) {
                    // Plain sockets keep no bytes outside poll's sight, so the question is
                    // answered with 0.
                    return into == nullptr
                               ? 0
                               : static_cast<int>(::read(fromClient ? client : server, into,
                                                         static_cast<std::size_t>(size)));
                },
                [&](bool toClient, const char* bytes, int size) {
                    return writeAll(toClient ? client : server,
                                    std::string(bytes, static_cast<std::size_t>(size)));
                },
                read_, mutex_, stopping_);
        } else {
            // The request for TLS: TLS to the server, and the client's TLS ended here.
            Ssl toServer(SSL_new(static_cast<SSL_CTX*>(clientContext_)));
            Ssl toClient(SSL_new(static_cast<SSL_CTX*>(serverContext_)));
            // The server's handshake is completed first; if it fails, the client's is not begun
            // and the link ends.
            if (toServer && toClient && SSL_set_fd(toServer.get(), server) == 1 &&
                SSL_set_fd(toClient.get(), client) == 1 && SSL_connect(toServer.get()) == 1 &&
                SSL_accept(toClient.get()) == 1) {
                // Counts only links on which both handshakes succeeded.
                ++intercepted_;
                // Index 0 is the server's session and 1 the client's; the read and write functions
                // below pick by the same numbers.
                SSL* ends[2] = {toServer.get(), toClient.get()};
                // A read that finds only a record without data (the server's session
                // tickets after the handshake) comes back instead of waiting for data, which
                // the server will not send before the client's login has passed.
                for (SSL* end : ends) {
                    SSL_clear_mode(end, SSL_MODE_AUTO_RETRY);
                }
                pump(
                    client, server,
                    [&](bool fromClient, char* into, int size) {
                        SSL* from = ends[fromClient ? 1 : 0];
                        if (into == nullptr) {
                            // True also for bytes taken off the socket but not yet decrypted,
                            // which poll cannot see.
                            return SSL_has_pending(from);
                        }
                        const int n = SSL_read(from, into, size);
                        // Only SSL_ERROR_WANT_READ becomes kNothingYet; any other failure keeps
                        // its n <= 0, which ends the pump.
                        return n <= 0 && SSL_get_error(from, n) == SSL_ERROR_WANT_READ ? kNothingYet
                                                                                       : n;
                    },
                    [&](bool toClientEnd, const char* bytes, int size) {
                        return SSL_write(ends[toClientEnd ? 1 : 0], bytes, size) == size;
                    },
                    read_, mutex_, stopping_);
            }
        }
    }
    // Cleared before the descriptors are closed, so that the destructor does not shut down a
    // number since given to another socket.
    client_ = -1;
    server_ = -1;
    ::close(server);
}

}  // namespace codbarras::testing
