#pragma once

#include <filesystem>
#include <string>

namespace codbarras::testing {

// The three-node Galera cluster that tools/test-cluster.sh started for the cluster tests.
// Nodes are numbered 1 to 3; node N listens on 127.0.0.5N:3306.
struct TestCluster {
    static constexpr int kNodes = 3;

    static std::filesystem::path directory();  // from CODBARRAS_TEST_CLUSTER_DIR
    static std::string address(int node);
    static std::string socket(int node);
    static std::filesystem::path generalLog(int node);

    // A status variable of the node (wsrep_cluster_status, ...), as root over its socket.
    static std::string status(int node, const std::string& variable);

    // Kills the node outright (SIGKILL), as a crash or a power cut would.
    static void kill(int node);
    // Starts a killed node again; returns once it has rejoined and is synced.
    static void resume(int node);
    // Cuts the node off from the others, as a broken network would, and returns once it has
    // left the primary component and the others carry on without it.
    static void isolate(int node);
    // Lets an isolated node talk to the others again; returns once it is synced with both.
    static void rejoin(int node);
    // Every node running, in one primary component of three, and synced: where every test
    // starts, whatever the one before it left behind.
    static void makeWhole();
};

}  // namespace codbarras::testing
