/*
 * Drives a three-node cluster from within a test: a shell script kills and starts nodes, while a
 * root session over a node's own socket cuts it off, lets it back in and reads its state. Apart
 * from kill(), the calls that change who is in the cluster then poll the wsrep status variables
 * until it has settled, and throw when the time limit passes first. Nothing is remembered between
 * calls: a node is found from the environment and its number alone.
 */
#include "tests/support/TestCluster.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <stdexcept>

#include "tests/support/TestServer.h"
#include "tests/support/WaitUntil.h"

namespace codbarras::testing {

namespace {

// Blocks until the script ends and takes any exit status but 0 as a failure. Only standard output
// is dropped, so the script's error messages still show among the test's own.
void script(const std::string& action, int node) {
    const std::string command = std::string(CODBARRAS_SOURCE_DIR) + "/tools/test-cluster.sh " +
                                action + " " + TestCluster::directory().string() + " " +
                                std::to_string(node) + " >/dev/null";
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("tools/test-cluster.sh " + action + " failed for node " +
                                 std::to_string(node));
    }
}

// Synced and in a primary component of all three nodes.
bool whole(int node) {
    try {
        return TestCluster::status(node, "wsrep_cluster_status") == "Primary" &&
               TestCluster::status(node, "wsrep_local_state_comment") == "Synced" &&
               TestCluster::status(node, "wsrep_cluster_size") == "3";
    } catch (const std::exception&) {
        return false;  // not running, or not answering yet
    }
}

void setIsolated(int node, bool isolated) {
    // The socket does not depend on the traffic between nodes, so this still reaches a node that
    // is cut off, as rejoin() needs.
    AdminSession root("", TestCluster::socket(node));
    root.execute(std::string("SET GLOBAL wsrep_provider_options = 'gmcast.isolate=") +
                 (isolated ? "1" : "0") + "'");
}

}  // namespace

std::filesystem::path TestCluster::directory() {
    const char* dir = std::getenv("CODBARRAS_TEST_CLUSTER_DIR");
    if (dir == nullptr || *dir == '\0') {
        throw std::runtime_error(
            "CODBARRAS_TEST_CLUSTER_DIR is not set: start tools/test-cluster.sh");
    }
    return dir;
}

std::string TestCluster::address(int node) {
    return "127.0.0.5" + std::to_string(node);
}

std::string TestCluster::socket(int node) {
    return (directory() / ("node" + std::to_string(node)) / "mysqld.sock").string();
}

std::filesystem::path TestCluster::generalLog(int node) {
    return directory() / ("node" + std::to_string(node)) / "general.log";
}

std::string TestCluster::status(int node, const std::string& variable) {
    AdminSession root("", socket(node));
    return root.scalar(
        "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = '" +
        variable + "'");
}

void TestCluster::kill(int node) {
    script("kill", node);
}

void TestCluster::resume(int node) {
    script("resume", node);
    waitUntil([node] { return whole(node); }, std::chrono::seconds(60),
              "node " + std::to_string(node) + " to be synced with the others");
}

void TestCluster::isolate(int node) {
    setIsolated(node, true);
    // The next node round the ring is the witness for the other side: 1 asks 2, 2 asks 3, and 3
    // asks 1 (3 % 3 + 1).
    const int other = node % kNodes + 1;
    waitUntil(
        [node, other] {
            return status(node, "wsrep_cluster_status") != "Primary" &&
                   status(other, "wsrep_cluster_size") == std::to_string(kNodes - 1);
        },
        std::chrono::seconds(30), "node " + std::to_string(node) + " to leave the cluster");
}

void TestCluster::rejoin(int node) {
    setIsolated(node, false);
    waitUntil([node] { return whole(node); }, std::chrono::seconds(60),
              "node " + std::to_string(node) + " to rejoin the cluster");
}

void TestCluster::makeWhole() {
    // Every node is started and let back in before any is waited for, because whole() asks for a
    // size of three: waiting on node 1 in this loop would time out while node 2 was still down.
    // For the same reason this runs the script itself and not resume(), which waits.
    for (int node = 1; node <= kNodes; ++node) {
        script("resume", node);  // does nothing to a running node
        setIsolated(node, false);
    }
    for (int node = 1; node <= kNodes; ++node) {
        waitUntil([node] { return whole(node); }, std::chrono::seconds(60),
                  "node " + std::to_string(node) + " to be synced in a cluster of three");
    }
}

}  // namespace codbarras::testing
