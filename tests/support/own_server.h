#pragma once
// A throwaway FerretDB of a test's own, for tests that stop and start the server.
#include <cstdlib>
#include <string>

#include "store/mongodb/mongodb_manager.h"
#include "support/test_env.h"

namespace qx::test {

// Stopped and started again on the same data folder and port, as a server that goes away and comes
// back; stopped for good when the object goes.
class OwnServer {
public:
    OwnServer() : port_(qx::test::free_port()) {}
    ~OwnServer() { stop(); }
    bool start() { return run("start " + quoted(dir_.path().string()) + " " + std::to_string(port_) + " outage"); }
    bool stop() { return run("stop " + quoted(dir_.path().string())); }
    int port() const { return port_; }
    static std::string password() { return "out:age/pw x1"; }
    // Its login, with the databases "ref" and "app".
    ConnectionSettings settings() const {
        ConnectionSettings s;
        s.port = std::to_string(port_);
        s.username = "outage";
        s.password = password();
        s.regiona_db = "ref";
        s.quarrix_db = "app";
        return s;
    }

private:
    static std::string quoted(const std::string& s) { return "'" + s + "'"; }
    bool run(const std::string& args) {
        const std::string script = (qx::test::source_dir() / "scripts" / "ferretdb.sh").string();
        const std::string command =
            "QX_DB_PASSWORD='" + password() + "' bash " + quoted(script) + " " + args + " >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }
    qx::test::TempDir dir_;
    int port_;
};

}  // namespace qx::test
