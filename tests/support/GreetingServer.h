#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace codbarras::testing {

// The stand-in server of tests/support/plugin_greeting_server.py on port 3306 of a loopback
// address of its own: its greeting names the login plugin auth_gssapi_client, and it refuses
// every login. For the tests of where the client library looks for a plugin.
class GreetingServer {
public:
    // Its loopback address: CODBARRAS_STANDIN_ADDRESS, else 127.0.0.46 (the TLS test server has
    // 127.0.0.45).
    static std::string address();

    GreetingServer();  // returns once it listens
    ~GreetingServer();
    GreetingServer(const GreetingServer&) = delete;
    GreetingServer& operator=(const GreetingServer&) = delete;

    // What it reported since it started, one line per client: "answered PLUGIN".
    std::vector<std::string> lines();

private:
    std::string readLine(double seconds);

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string held_;
};

}  // namespace codbarras::testing
