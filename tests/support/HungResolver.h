#pragma once

#include <chrono>
#include <string>

namespace codbarras::testing {

// A name service that takes questions and never answers, for this process and the programs
// it starts: a private mount namespace in which /etc/resolv.conf names a loopback address
// where a UDP socket of the test's reads nothing, and /etc/hosts knows three names of its own.
// Any other name is asked of the silent service, and its lookup hangs (for minutes: the
// resolver waits 30 s per try, five times).
class HungResolver {
public:
    // A name the name service is asked for, and never answers.
    static constexpr const char* kUnansweredName = "caixa.loja.example";
    // A name /etc/hosts gives the test server's address.
    static constexpr const char* kServerName = "servidor.loja.example";
    // A name /etc/hosts gives the relay's address, where nothing listens unless a relay runs.
    static constexpr const char* kRelayName = "relay.loja.example";
    // A name /etc/hosts gives both: the relay's address first, then the test server's.
    static constexpr const char* kBothName = "ambos.loja.example";

    // The silent service's address: CODBARRAS_RESOLVER_ADDRESS, else 127.0.0.44.
    static std::string address();

    // Moves the process into its private mount namespace with both files in place. Call first
    // thing in main(), while the process has a single thread. Returns an empty text, or why
    // it could not (a test then skips, saying so).
    static std::string isolate();
    // Why isolate() failed, or empty.
    static const std::string& unavailable();

    // Opens the silent service's socket. Throws std::runtime_error, in one line, when its
    // address cannot be had.
    HungResolver();
    ~HungResolver();
    HungResolver(const HungResolver&) = delete;
    HungResolver& operator=(const HungResolver&) = delete;

    // True when a lookup of `name` has not ended after `wait`: the stand-in holds.
    static bool lookupHangs(const std::string& name, std::chrono::milliseconds wait);

private:
    int socket_ = -1;
};

}  // namespace codbarras::testing
