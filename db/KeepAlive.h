#pragma once

namespace codbarras {

// How a TCP session notices a server that vanished without a word (a cut network, a host
// switched off): after this long without traffic the system probes the peer, and after this
// many unanswered probes the session fails.
struct KeepAliveTimes {
    static constexpr int kIdleSeconds = 60;
    static constexpr int kIntervalSeconds = 10;
    static constexpr int kProbes = 5;
};

// Turns on TCP keepalive on the session's socket with KeepAliveTimes; a local socket is left
// as it is. Throws DatabaseError when the system refuses.
void keepAlive(int socket);

}  // namespace codbarras
