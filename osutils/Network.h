#pragma once

#include <functional>
#include <string>
#include <vector>

namespace codbarras {

// Turns on TCP keepalive on a connected socket: the first probe after `idleSeconds` without
// traffic, then one every `intervalSeconds`, `probes` of them (Windows sends its own number,
// ten). A socket that is not TCP is left as it is. Returns an empty text, or what failed in
// the system's words.
std::string enableKeepAlive(int socket, int idleSeconds, int intervalSeconds, int probes);

// Whether `host` is a numeric IPv4 or IPv6 address, which needs no name service.
bool isNumericAddress(const std::string& host);

// The numeric addresses of `host` for a TCP connection to `service`, in the name service's
// order. Returns 0, or the name service's error code.
int lookUpAddresses(const std::string& host, const std::string& service,
                    std::vector<std::string>& addresses);

// The name service's words for an error code of lookUpAddresses().
std::string lookUpErrorText(int status);

// Runs `work` on a detached thread of its own that takes no termination signal, so SIGTERM
// and SIGINT reach a thread that acts on them. Throws std::system_error.
void startDetachedThread(std::function<void()> work);

}  // namespace codbarras
