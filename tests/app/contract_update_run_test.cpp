// A deployment publishes a page contract of its own, end to end: quarrix-admin makes the key pair and
// signs the file, the local update service offers it, and the next quarrix-run takes it before its
// first search and harvests the map's changed layout; quarrix-admin names it and rolls it back.
// Offers that fail a check leave the shipped contract in use and the run harvests as before.
#include <sys/stat.h>

#include <QProcess>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/text.h"
#include "contract/contract_signature.h"
#include "fake_update_service.h"
#include "run_program.h"

namespace qx::test {
namespace {

using ::testing::HasSubstr;
const std::string kProvince = "Testili";

struct Admin {
    int status = -1;
    std::string out;
};
Admin admin(const std::filesystem::path& work, const QStringList& args) {
    QProcess process;
    process.setWorkingDirectory(QString::fromStdString(work.string()));
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QString::fromStdString((bin_dir() / "quarrix-admin").string()), args);
    process.waitForFinished(30000);
    return {process.exitCode(), process.readAll().toStdString()};
}

QString path_arg(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// The shipped contract as version 2, naming the changed layout's cards and titles.
std::string changed_layout_contract() {
    json data = json::parse(read_file(bin_dir() / "map_contract.json"));
    data["version"] = 2;
    data["result_card"] = "a.Qx7card";
    data["console_result_element"] = "div[role=\"feed\"] > div > div > a.Qx7card";
    data["listing_title"] = "h1.Qx7title";
    return data.dump(2);
}

// The deployment's side: a key pair and a signed contract, made with quarrix-admin.
struct Deployment {
    TempDir dir;
    std::string contract = changed_layout_contract();
    std::string signature;

    Deployment() {
        const Admin keygen = admin(dir.path(), {"contract-keygen", path_arg(dir / "deploy")});
        EXPECT_EQ(keygen.status, 0) << keygen.out;
        struct stat info {};
        EXPECT_EQ(::stat((dir / "deploy.key").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << "the private key is the deployment's alone";
        write_file(dir / "contract.json", contract);
        const Admin sign = admin(dir.path(), {"sign-contract", "--key", path_arg(dir / "deploy.key"), path_arg(dir / "contract.json")});
        EXPECT_EQ(sign.status, 0) << sign.out;
        EXPECT_THAT(sign.out, HasSubstr("Signed version 2 of "));
        signature = read_file(dir / "contract.json.sig");
        ::setenv("CONTRACT_PUBLIC_KEY", (dir / "deploy.pem").c_str(), 1);
    }
    ~Deployment() {
        ::unsetenv("CONTRACT_PUBLIC_KEY");
        ::unsetenv("UPDATE_API_URL");
    }
    // The service's answer: the running version, with the contract on offer.
    void offer(FakeUpdateService& service, const std::string& served, const std::string& signed_as) {
        json answer = FakeUpdateService::release("2.43");
        answer["page_contract"] = {{"url", service.serve_file("map_contract.json", served)}, {"signature", signed_as}};
        service.answer_json(answer);
        ::setenv("UPDATE_API_URL", service.url().c_str(), 1);
    }
};

QStringList run_args(const std::string& sectors) {
    return {"--province", QString::fromStdString(kProvince), "--districts", "Alpha", "--sectors", QString::fromStdString(sectors)};
}

TEST(ContractUpdateRun, AnOfferedContractIsTakenBeforeTheFirstSearchAndHarvestsTheChangedLayout) {
    Deployment deployment;
    FakeUpdateService service;
    deployment.offer(service, deployment.contract, deployment.signature);
    AppDirs holder;
    RunProgram p(holder.work() / "store.db");
    const std::string sector = "Kafe qxcount5 qxnewlayout";
    p.start(run_args(sector));
    EXPECT_EQ(p.finish(), 0) << p.log();
    EXPECT_EQ(p.count("[CONTRACT] Page contract version 2 (update) is in use from the next search"), 1) << p.log();
    EXPECT_EQ(p.count("[CONTRACT] Page contract version 2 (update), map language hl=tr"), 1) << p.log();
    EXPECT_EQ(service.request_count(), 1);
    EXPECT_EQ(stored_phones_once(p.profile.id), expected_phones(p.site, kProvince, {"Alpha"}, {sector}));

    // Kept in the working folder; the admin tool names it and goes back to the shipped file.
    const Admin shown = admin(p.dirs.work(), {"contract"});
    EXPECT_THAT(shown.out, HasSubstr("[CONTRACT] Page contract version 2 (update)"));
    const Admin rolled = admin(p.dirs.work(), {"contract", "--rollback"});
    EXPECT_EQ(rolled.status, 0) << rolled.out;
    EXPECT_THAT(rolled.out, HasSubstr("Left page contract version 2; it is not taken again."));
    EXPECT_THAT(rolled.out, HasSubstr("[CONTRACT] Page contract version 1 (file beside the program)"));
    EXPECT_EQ(admin(p.dirs.work(), {"contract", "--rollback"}).status, 1) << "nothing left to go back from";
}

TEST(ContractUpdateRun, AnOfferThatFailsItsChecksLeavesTheShippedContractAndTheRunHarvests) {
    Deployment deployment;
    const KeyPair other = make_key_pair();
    const std::string cut = deployment.contract.substr(0, deployment.contract.size() / 2);
    const struct {
        const char* what;
        std::string served, signature, line;
    } cases[] = {
        {"another key", deployment.contract, *sign_data(other.private_pem, deployment.contract),
         "the signature does not match the contract key"},
        {"truncated", cut, deployment.signature, "the signature does not match the contract key"},
    };
    for (const auto& c : cases) {
        FakeUpdateService service;
        deployment.offer(service, c.served, c.signature);
        AppDirs holder;
        RunProgram p(holder.work() / "store.db");
        const std::string sector = "Kafe qxcount3";
        p.start(run_args(sector));
        EXPECT_EQ(p.finish(), 0) << c.what << "\n" << p.log();
        EXPECT_EQ(p.count("[CONTRACT] The offered page contract is not used: " + QString::fromStdString(c.line) +
                          "; version 1 (file beside the program) stays in use"),
                  1)
            << c.what << "\n" << p.log();
        EXPECT_EQ(p.count("[CONTRACT] Page contract version 1 (file beside the program), map language hl=tr"), 1) << c.what;
        EXPECT_FALSE(std::filesystem::exists(p.dirs.work() / "page_contract" / "map_contract.json")) << c.what;
        EXPECT_EQ(stored_phones_once(p.profile.id), expected_phones(p.site, kProvince, {"Alpha"}, {sector})) << c.what;
    }
}

}  // namespace
}  // namespace qx::test
