#include <gtest/gtest.h>
#include <mysql.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/program/Process.h"
#include "tests/support/GreetingServer.h"
#include "tests/support/WorkingDirectory.h"

// A server whose greeting names a login plugin the client library lacks
// (auth_gssapi_client): the library looks for it in its own plugin folder, never in the
// current directory, where a library planted beside quintrel.txt would otherwise run.

namespace codbarras::testing {
namespace {

namespace fs = std::filesystem;

class PluginFolderTest : public ::testing::Test {
protected:
    PluginFolderTest() {
        directory.writeSettingsFor("loja", GreetingServer::address());
        fs::copy_file(CODBARRAS_PLUGIN_MARKER, directory.path() / "auth_gssapi_client.so");
    }

    bool markerLeft() const { return fs::exists(directory.path() / "plugin-loaded.txt"); }

    WorkingDirectory directory;
    GreetingServer server;
};

TEST_F(PluginFolderTest, APluginInTheCurrentDirectoryIsNeverLoaded) {
    for (const std::string option : {"--check", "--run"}) {
        SCOPED_TRACE(option);
        Process program({option}, directory.path());
        ASSERT_TRUE(program.waitForExit(60));
        EXPECT_EQ(program.exitCode(), 1);
        std::vector<std::string> lines = server.lines();
        // A library that verifies certificates (Connector/C 3.4) refuses the stand-in, which
        // offers no TLS, before it sends anything; the program then connects once more
        // without verification, as with any server without TLS.
        if (mysql_get_client_version() >= 30400 && !lines.empty() && lines[0] == "closed") {
            lines.erase(lines.begin());
        }
        ASSERT_EQ(lines.size(), 1u) << "one login at the stand-in server";
        EXPECT_EQ(lines[0].rfind("answered ", 0), 0u) << lines[0];
        const std::string said = program.standardOutput() + program.standardError();
        // The library's own message: "Plugin auth_gssapi_client could not be loaded: ..."
        // with the file it tried.
        const std::size_t at = said.find("auth_gssapi_client could not be loaded: ");
        ASSERT_NE(at, std::string::npos) << said;
        const std::string reason = said.substr(at, said.find('\n', at) - at);
        EXPECT_EQ(reason.find(directory.path().string()), std::string::npos)
            << "not looked for in the current directory: " << reason;
        EXPECT_NE(reason.find("/auth_gssapi_client.so"), std::string::npos) << reason;
        EXPECT_FALSE(markerLeft());
    }
}

// The test's own check: a plugin folder that holds the library is loaded from, so the marker
// shows a load.
TEST_F(PluginFolderTest, AFolderTheLibraryIsToldOfIsLoadedFrom) {
    Process program({"--run"}, directory.path(),
                    {{"MARIADB_PLUGIN_DIR", directory.path().string()}});
    ASSERT_TRUE(program.waitForExit(60));
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_TRUE(markerLeft()) << program.standardError();
}

}  // namespace
}  // namespace codbarras::testing
