// `quarrix-admin set-gateway` as a deployment runs it: the key comes through standard input, the
// document lands in the configured database, and the key shows in no output.
#include <cstdio>
#include <string>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "notify_test_support.h"
#include "support/test_env.h"

namespace qx {
namespace {

// A distinctive key string, so that a plain substring search of the captured output shows whether
// any part of the run printed it.
const std::string KEY = "C0FFEE11D00D22BEEF33CAFE44FACE55";

// Result of one command run: the exit code is -1 when popen fails or the child did not exit
// normally, and output holds stdout and stderr together.
struct Run {
    int exit_code;
    std::string output;
};

// Runs the admin binary through the shell with both streams redirected into a temp file, writes
// stdin_text to its standard input, then reads the file only after pclose has waited for the
// process to end. Arguments are pasted into the command line as they are, so the callers pass only
// shell-safe words.
Run run_admin(const std::string& arguments, const std::string& stdin_text) {
    test::TempDir dir;
    const auto output_file = dir / "output.txt";
    const std::string command = std::string(QX_ADMIN_PATH) + " " + arguments + " > '" + output_file.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "w");
    if (!pipe) return {-1, "popen failed"};
    // Nothing is appended here; callers supply the trailing newline themselves, as the key line in
    // the first test does.
    std::fwrite(stdin_text.data(), 1, stdin_text.size(), pipe);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, test::read_file(output_file)};
}

class SetGatewayCommand : public ::testing::Test {
protected:
    void SetUp() override { test::prepare_notify_environment(true); }
    // Dropping the notify database after each test means the next test starts with no gateway
    // documents, which the count and empty checks depend on.
    void TearDown() override { test::drop_notify_database(); }
};

TEST_F(SetGatewayCommand, WritesTheDocumentWithoutPrintingTheKey) {
    const auto saved = run_admin("set-gateway --server http://127.0.0.1:8080/ --instance cli --api-key-stdin", KEY + "\n");
    EXPECT_EQ(saved.exit_code, 0) << saved.output;
    EXPECT_NE(saved.output.find("[OK] Gateway configuration saved: cli at http://127.0.0.1:8080 (active)"),
              std::string::npos)
        << saved.output;
    EXPECT_EQ(saved.output.find(KEY), std::string::npos) << saved.output;

    const auto documents = test::gateway_documents();
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(documents[0]["instance_name"], "cli");
    // The server was given with a trailing slash and is stored without it, matching the address
    // printed in the success line above.
    EXPECT_EQ(documents[0]["evo_server"], "http://127.0.0.1:8080");
    EXPECT_EQ(documents[0]["apicode"], KEY);
    EXPECT_EQ(documents[0]["is_active"], true);
}

TEST_F(SetGatewayCommand, RefusesAKeyOnTheCommandLine) {
    // A key given as an argument is rejected with exit code 2, the error text does not echo it,
    // and no document is written.
    const auto refused = run_admin("set-gateway --server https://wa.example.com --instance cli --api-key " + KEY, "");
    EXPECT_EQ(refused.exit_code, 2) << refused.output;
    EXPECT_EQ(refused.output.find(KEY), std::string::npos) << refused.output;
    EXPECT_TRUE(test::gateway_documents().empty());
}

}  // namespace
}  // namespace qx
