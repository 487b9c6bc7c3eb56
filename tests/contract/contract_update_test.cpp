// Signed page contract updates without a browser: signatures (ours and the openssl tool's), the
// choice of the contract in use, offers from a local update service (good, forged, truncated,
// older, oversized, slow, away), keeping and rolling back, and the console programs' hourly ask.
#include <sys/stat.h>

#include <QProcess>

#include <chrono>
#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/app_dir.h"
#include "contract/contract_files.h"
#include "contract/contract_signature.h"
#include "contract/contract_update.h"
#include "config/secure_config.h"
#include "fake_update_service.h"
#include "support/test_env.h"

namespace qx::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using json = nlohmann::ordered_json;

// The shipped contract with another version and, when `changed`, the changed layout's selectors.
std::string contract_text(std::int64_t version, bool changed = false) {
    // Re-parses the shipped file on every call and dumps it with two-space indentation.
    // ordered_json keeps the key order, so two calls with the same arguments give byte-identical
    // text. That lets a test sign one call's result and serve or compare another's.
    json data = json::parse(read_file(bin_dir() / "map_contract.json"));
    data["version"] = version;
    if (changed) {
        // These selectors differ from MapContract{}'s. Comparing map_contract().result_card with
        // the default therefore tells which contract is active.
        data["result_card"] = "a.Qx7card";
        data["listing_title"] = "h1.Qx7title";
    }
    return data.dump(2);
}

// A working folder, a beside-the-program folder holding the shipped contract (version 1), a key
// pair and a local update service.
class ContractUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        // The copy makes the beside-the-program folder hold version 1, the contract that every
        // refusal line below reports as staying in use.
        std::filesystem::copy_file(bin_dir() / "map_contract.json", beside / "map_contract.json");
        set_application_directory(beside.path());
        // Updates are kept under the per-test working folder, so each test starts with no kept
        // update and no state file.
        options.folder.dir = work / "page_contract";
        options.public_key = keys.public_pem;
        // The "silent" case expects this 2000 ms in its refusal line, and the hourly-ask test
        // bounds its wait by it.
        options.timeout = 2000ms;
        // The active selectors are the defaults, while the label says version 1 beside the
        // program. Offers are judged newer against this label's version.
        set_map_contract(MapContract{}, {1, ContractSource::BesideProgram});
    }
    // The in-use contract is process-wide, so it is reset here for the tests that follow.
    void TearDown() override { set_map_contract(MapContract{}); }

    ContractOffer offer(const std::string& name, const std::string& served, const std::string& signed_bytes,
                        std::chrono::milliseconds delay = {}) {
        // Serving one text and signing another lets a case offer bytes that differ from what the
        // key signed. `delay` holds back the served answer to exercise the fetch time-out.
        return {service.serve_file(name, served, delay), *sign_data(keys.private_pem, signed_bytes)};
    }
    // The usual offer, where the served bytes are exactly the signed ones.
    ContractOffer offer(const std::string& name, const std::string& bytes) { return offer(name, bytes, bytes); }

    TempDir beside;
    TempDir work;
    // A fresh pair per test, so no signature made in another test verifies here.
    KeyPair keys = make_key_pair();
    FakeUpdateService service;
    ContractUpdateOptions options;
};

TEST(ContractSignature, VerifiesOnlyTheSignedBytesUnderTheOneKey) {
    const KeyPair key = make_key_pair();
    const KeyPair other = make_key_pair();
    const std::string data = contract_text(2);
    // The good triple of key, data and signature that every case below departs from.
    const std::string signature = *sign_data(key.private_pem, data);
    const auto verified = verify_signature(key.public_pem, data, signature);
    EXPECT_TRUE(verified) << verified.error();
    // Each case keeps two of the good key, data and signature and alters the third, so the
    // expected reason names the check that refused it.
    struct Case {
        const char* what;
        std::string pem, data, signature, why;
    } cases[] = {
        {"another key", other.public_pem, data, signature, "does not match"},
        {"one byte changed", key.public_pem, data.substr(0, 10) + "X" + data.substr(11), signature, "does not match"},
        {"truncated", key.public_pem, data.substr(0, data.size() / 2), signature, "does not match"},
        {"not base64", key.public_pem, data, "%%%" + signature.substr(3), "not a base64"},
        {"short signature", key.public_pem, data, signature.substr(0, 40), "not a base64"},
        {"no signature", key.public_pem, data, "", "not a base64"},
        {"a private key as the public one", key.private_pem, data, signature, "not an Ed25519 public key"},
        {"no key", "", data, signature, "not an Ed25519 public key"},
    };
    // The reason text tells the refusals apart. A signature that cannot be decoded or is too short
    // reports "not a base64", and an empty or private PEM reports the key kind. Only a decodable
    // signature over other bytes, or under another key, reports "does not match".
    for (const auto& c : cases) {
        const auto refused = verify_signature(c.pem, c.data, c.signature);
        EXPECT_FALSE(refused) << c.what;
        // The error text is checked as well as the failure, since that text is what gets reported.
        EXPECT_THAT(refused.error(), HasSubstr(c.why)) << c.what;
    }
}

TEST(ContractSignature, AcceptsWhatTheOpensslToolSigns) {
    // A deployment may sign with the standard tool instead of quarrix-admin.
    TempDir dir;
    const KeyPair key = make_key_pair();
    // openssl pkeyutl reads the key and the input from files, so both are written to the temporary
    // folder.
    write_file(dir / "key.pem", key.private_pem);
    write_file(dir / "contract.json", contract_text(5));
    QProcess openssl;
    // -rawin makes pkeyutl sign the whole input rather than a digest, which Ed25519 keys require.
    openssl.start("openssl", {"pkeyutl", "-sign", "-rawin", "-inkey", QString::fromStdString((dir / "key.pem").string()),
                              "-in", QString::fromStdString((dir / "contract.json").string())});
    // Ten seconds bound the child process, so a hung tool fails the test instead of stalling it.
    ASSERT_TRUE(openssl.waitForFinished(10000));
    ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
    // The tool writes raw signature bytes, while verify_signature takes Base64 text, so the bytes
    // are encoded here.
    std::string signature = openssl.readAllStandardOutput().toBase64().toStdString();
    // A second contract_text(5) call yields the same bytes as the file the tool signed.
    EXPECT_TRUE(verify_signature(key.public_pem, contract_text(5), signature));
    // Wrapped at 64 characters, as `openssl base64` writes it.
    signature.insert(64, "\n");
    // Verification must ignore line breaks inside and after the Base64 text.
    EXPECT_TRUE(verify_signature(key.public_pem, contract_text(5), signature + "\n"));
}

TEST_F(ContractUpdate, AGoodOfferIsKeptAndUsedFromTheNextSearch) {
    // One call fetches the file from the local service, checks it, keeps it and makes it active.
    const ContractOutcome outcome = apply_contract_offer(offer("v2.json", contract_text(2, true)), options);
    EXPECT_TRUE(outcome.applied) << outcome.line;
    EXPECT_EQ(outcome.line, "[CONTRACT] Page contract version 2 (update) is in use from the next search");
    // This thread holds no pin, so map_contract() already returns the new selectors.
    EXPECT_EQ(map_contract().result_card, "a.Qx7card");
    EXPECT_EQ(describe_contract(map_contract_in_use()), "version 2 (update)");
    // The kept file holds exactly the served bytes, which are what its kept signature covers.
    EXPECT_EQ(read_file(options.folder.current()), contract_text(2, true));
    // Only a replaced update is moved to previous(). Replacing the beside-the-program contract
    // leaves no previous file.
    EXPECT_FALSE(std::filesystem::exists(options.folder.previous())) << "it replaced no update";

    // Chosen again at the next start, verified anew.
    const ChosenContract chosen = choose_map_contract(options.folder, keys.public_pem);
    EXPECT_EQ(describe_contract(chosen.in_use), "version 2 (update)");
    EXPECT_EQ(chosen.contract.listing_title, "h1.Qx7title");
    EXPECT_TRUE(chosen.lines.empty());
}

TEST_F(ContractUpdate, ASearchKeepsTheContractItStartedWith) {
    // Pinning fixes this thread's contract, so the update applied next does not reach
    // map_contract() here.
    pin_map_contract();
    ASSERT_EQ(map_contract().result_card, MapContract{}.result_card);
    ASSERT_TRUE(apply_contract_offer(offer("v2.json", contract_text(2, true)), options).applied);
    std::string seen_by_other_search;
    // A new thread has no pin and sees the update. join() completes before the string is read.
    std::thread([&] { seen_by_other_search = map_contract().result_card; }).join();
    EXPECT_EQ(seen_by_other_search, "a.Qx7card");
    // A search in progress on another thread keeps its contract until its next search.
    std::string pinned_before, pinned_after;
    // Back to the defaults, labelled version 2 from an update, so the version 3 offer below counts
    // as newer.
    set_map_contract(MapContract{}, {2, ContractSource::Update});
    // The search pins and reads, then waits 200 ms while the main thread applies version 3 at
    // about 50 ms. It reads again, then pins anew. Both reads before the new pin must show the
    // defaults, and the read after it must show the update.
    std::thread search([&] {
        pin_map_contract();
        pinned_before = map_contract().result_card;
        std::this_thread::sleep_for(200ms);
        pinned_after = map_contract().result_card;
        pin_map_contract();  // the next search
        seen_by_other_search = map_contract().result_card;
    });
    // The 50 ms head start lets the thread take its pin before the update arrives.
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(apply_contract_offer(offer("v3.json", contract_text(3, true)), options).applied);
    // Joining first makes the thread's strings complete before they are checked.
    search.join();
    EXPECT_EQ(pinned_before, MapContract{}.result_card);
    EXPECT_EQ(pinned_after, MapContract{}.result_card) << "changed under a running search";
    EXPECT_EQ(seen_by_other_search, "a.Qx7card");
}

TEST_F(ContractUpdate, AnOfferThatFailsACheckLeavesTheContractInUse) {
    const KeyPair other = make_key_pair();
    const std::string good = contract_text(2, true);
    std::string broken = contract_text(2);
    // Cutting five characters leaves text that is signed but no longer valid JSON, so only the
    // parse check can refuse it.
    broken.resize(broken.size() - 5);
    json missing = json::parse(contract_text(2));
    // A signed contract that lacks one entry, which the refusal line must name.
    missing.erase("listing_title");
    // Inserting at index 1 puts a 300 KiB string member right after the opening brace. The JSON
    // stays valid and signed, yet exceeds the 256 KiB limit the refusal names.
    const std::string oversized = contract_text(2).insert(1, "\"padding\": \"" + std::string(300 * 1024, 'x') + "\",");
    // Each case pairs an offer with the text its refusal line must contain.
    struct Case {
        const char* what;
        ContractOffer offer;
        std::string why;
    } cases[] = {
        {"bad signature", {service.serve_file("bad.json", good), *sign_data(keys.private_pem, contract_text(7))},
         "the signature does not match the contract key"},
        {"another key", {service.serve_file("other.json", good), *sign_data(other.private_pem, good)},
         "the signature does not match the contract key"},
        {"truncated", offer("cut.json", good.substr(0, good.size() / 2), good), "the signature does not match"},
        {"signature not base64", {service.serve_file("b64.json", good), "not a signature"}, "not a base64"},
        {"older, genuinely signed", offer("v1.json", contract_text(1, true)), "its version 1 is not newer than the one in use"},
        {"same version", offer("same.json", contract_text(1, true)), "its version 1 is not newer"},
        {"without version", offer("nover.json", [] {
             // The versionless text is signed as served, and its version counts as 0.
             json d = json::parse(contract_text(1));
             d.erase("version");
             return d.dump();
         }()), "its version 0 is not newer"},
        {"unparsable, signed", offer("broken.json", broken), "the file is not readable"},
        {"missing entries, signed", offer("missing.json", missing.dump()), "missing or unusable entries (listing_title)"},
        {"oversized, signed", offer("big.json", oversized), "larger than 256 KiB"},
        {"not found", {service.url() + "/../files/none.json", *sign_data(keys.private_pem, good)}, "HTTP status 404"},
        {"plain http to another machine", {"http://192.0.2.7/c.json", *sign_data(keys.private_pem, good)},
         "plain http:// to another machine"},
        {"redirected to plain http elsewhere",
         {service.serve_redirect("away.json", "http://192.0.2.7/c.json"), *sign_data(keys.private_pem, good)},
         "plain http to http://192.0.2.7/c.json (redirected from "},
        {"no address", {"", *sign_data(keys.private_pem, good)}, "is not a web address"},
        {"unreachable", {"http://127.0.0.1:" + std::to_string(free_port()) + "/c.json", *sign_data(keys.private_pem, good)},
         "could not be fetched"},
        {"silent", offer("slow.json", good, good, 30s), "did not arrive within 2000 ms"},
    };
    // Every case must be refused the same way. The result is a one-line warning naming the reason
    // and the contract that stays, with no file kept and the selectors untouched.
    for (const auto& c : cases) {
        // Timed to show that no case, not even the 30 s silent one, waits beyond the fetch
        // time-out.
        const auto started = std::chrono::steady_clock::now();
        const ContractOutcome outcome = apply_contract_offer(c.offer, options);
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_FALSE(outcome.applied) << c.what;
        EXPECT_EQ(outcome.level, LogLevel::Warning) << c.what;
        EXPECT_THAT(outcome.line, HasSubstr("[CONTRACT] The offered page contract is not used: ")) << c.what;
        EXPECT_THAT(outcome.line, HasSubstr(c.why)) << c.what;
        // The contract that stays in use is named from SetUp's label, version 1 beside the
        // program.
        EXPECT_THAT(outcome.line, HasSubstr("; version 1 (file beside the program) stays in use")) << c.what;
        // A single line, so each refusal fits one log entry.
        EXPECT_EQ(outcome.line.find('\n'), std::string::npos) << c.what;
        // Ten seconds lies well above the 2000 ms time-out and well below the silent case's 30 s
        // delay, so it tells which of the two ended the fetch.
        EXPECT_LT(took, 10s) << c.what << ": the fetch outlasted its time-out";
        EXPECT_EQ(map_contract().result_card, MapContract{}.result_card) << c.what;
        // No case passed every check, so nothing may have been written to the update folder.
        EXPECT_FALSE(std::filesystem::exists(options.folder.current())) << c.what;
    }
    // Without a key nothing is fetched at all.
    options.public_key.clear();
    // Counting file requests before and after shows whether the offer was fetched at all.
    const int fetched = service.file_request_count();
    // With an empty key, the refusal comes before any fetch.
    EXPECT_THAT(apply_contract_offer(offer("nokey.json", good), options).line, HasSubstr("there is no contract key"));
    EXPECT_EQ(service.file_request_count(), fetched);
}

TEST_F(ContractUpdate, TheContractInUseIsTheVerifiedUpdateElseTheFileBesideElseBuiltIn) {
    // Each call reads the folders anew, so the lambda sees every file change below.
    const auto choose = [&] { return choose_map_contract(options.folder, keys.public_pem); };
    // No update is kept yet, so the beside-the-program file at version 1 is chosen.
    EXPECT_EQ(describe_contract(choose().in_use), "version 1 (file beside the program)");

    // A hand-edited file without a version counts as version 0.
    json edited = json::parse(contract_text(1));
    edited.erase("version");
    edited["result_card"] = "a.handmade";
    // Written without the version member, the beside file counts as version 0, and its selectors
    // are still used.
    write_file(beside / "map_contract.json", edited.dump());
    EXPECT_EQ(describe_contract(choose().in_use), "version 0 (file beside the program)");
    EXPECT_EQ(choose().contract.result_card, "a.handmade");

    // keep_contract writes a text and its signature into the folder directly, without a fetch.
    // Version 4 then outranks the beside file's 0.
    const auto kept = keep_contract(options.folder, contract_text(4, true), *sign_data(keys.private_pem, contract_text(4, true)));
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(describe_contract(choose().in_use), "version 4 (update)");

    // A kept file changed on disk, or verified under another key, is not used, with one line.
    write_file(options.folder.current(), contract_text(9, true));
    ChosenContract chosen = choose();
    EXPECT_EQ(describe_contract(chosen.in_use), "version 0 (file beside the program)");
    ASSERT_EQ(chosen.lines.size(), 1u);
    EXPECT_THAT(chosen.lines[0], HasSubstr("map_contract.json: not used, the signature does not match the contract key"));

    // A newer program's file beside it wins over an older update.
    ASSERT_TRUE(keep_contract(options.folder, contract_text(4, true), *sign_data(keys.private_pem, contract_text(4, true))));
    // Version 6 beside the program outranks the update's version 4.
    write_file(beside / "map_contract.json", contract_text(6));
    EXPECT_EQ(describe_contract(choose().in_use), "version 6 (file beside the program)");

    // With neither an update nor a beside file, the built-in contract is used, counted as version
    // 0.
    std::filesystem::remove(beside / "map_contract.json");
    std::filesystem::remove_all(options.folder.dir);
    EXPECT_EQ(describe_contract(choose().in_use), "version 0 (built in)");
}

TEST_F(ContractUpdate, RollingBackReturnsToThePreviousAndNeverTakesTheLeftVersionAgain) {
    // Two updates in a row, so keeping version 3 moves version 2 to previous().
    ASSERT_TRUE(apply_contract_offer(offer("v2.json", contract_text(2, true)), options).applied);
    ASSERT_TRUE(apply_contract_offer(offer("v3.json", contract_text(3, true)), options).applied);
    EXPECT_EQ(read_file(options.folder.previous()), contract_text(2, true));

    // roll_back_contract returns the version it left, 3 here, and the previous file becomes
    // current.
    const auto rolled = roll_back_contract(options.folder, keys.public_pem);
    EXPECT_EQ(rolled.value_or(-1), 3) << rolled.error();
    EXPECT_EQ(describe_contract(choose_map_contract(options.folder, keys.public_pem).in_use), "version 2 (update)");
    // The in-use label is set to version 2, so the next offers are judged against the rolled-back
    // state.
    set_map_contract(MapContract{}, {2, ContractSource::Update});
    // The version left by the roll-back is refused by name, even though 3 is newer than 2.
    EXPECT_THAT(apply_contract_offer(offer("v3.json", contract_text(3, true)), options).line,
                HasSubstr("its version 3 was rolled back on this installation"));
    // Only the withdrawn version is barred, so version 4, being newer, is taken.
    EXPECT_TRUE(apply_contract_offer(offer("v4.json", contract_text(4, true)), options).applied) << "a newer one is taken";

    // Back past the first update: the file beside the program.
    EXPECT_EQ(roll_back_contract(options.folder, keys.public_pem).value_or(-1), 4);
    EXPECT_EQ(roll_back_contract(options.folder, keys.public_pem).value_or(-1), 2);
    EXPECT_EQ(describe_contract(choose_map_contract(options.folder, keys.public_pem).in_use),
              "version 1 (file beside the program)");
    // With no kept update left, there is nothing to roll back from, so no version is returned.
    EXPECT_EQ(roll_back_contract(options.folder, keys.public_pem).value_or(-1), std::nullopt)
        << "nothing left to go back from";
}

// Nothing is read from a kept file before its signature holds: a forged "version 999999" left in
// the folder bars no genuine update when it is rolled back.
TEST_F(ContractUpdate, RollingBackAForgedFileBarsNoVersion) {
    ASSERT_TRUE(apply_contract_offer(offer("v2.json", contract_text(2, true)), options).applied);
    // The version 2 signature stays beside new text, so the kept file no longer verifies.
    write_file(options.folder.current(), contract_text(999999, true));  // its signature no longer holds
    // The version of a file whose signature fails is not read. The roll-back therefore reports 0
    // and records 0 as withdrawn.
    const auto rolled = roll_back_contract(options.folder, keys.public_pem);
    EXPECT_EQ(rolled.value_or(-1), 0) << rolled.error();
    EXPECT_EQ(read_contract_state(options.folder).withdrawn_version, 0);
    // Restores the beside file's label, so the version 3 offer is judged against version 1.
    set_map_contract(MapContract{}, {1, ContractSource::BesideProgram});
    EXPECT_TRUE(apply_contract_offer(offer("v3.json", contract_text(3, true)), options).applied)
        << "a genuine newer update is still taken";
}

// A roll-back whose version cannot be remembered says so: that version would be taken again at the
// next check, so "it is not taken again" would be untrue.
TEST_F(ContractUpdate, RollingBackSaysSoWhenTheVersionLeftCannotBeRemembered) {
    ASSERT_TRUE(apply_contract_offer(offer("v2.json", contract_text(2, true)), options).applied);
    ASSERT_TRUE(apply_contract_offer(offer("v3.json", contract_text(3, true)), options).applied);
    // A folder placed where the state file goes makes writing the state fail, while the contract
    // files can still be swapped.
    std::filesystem::remove(options.folder.state());
    std::filesystem::create_directory(options.folder.state());  // a folder where the state file goes
    const auto rolled = roll_back_contract(options.folder, keys.public_pem);
    // The roll-back reports an error although it moved the files. The left version 3 could not be
    // recorded, so it may be offered and taken again.
    ASSERT_FALSE(rolled);
    EXPECT_THAT(rolled.error(), HasSubstr("left version 3 but cannot write"));
    EXPECT_THAT(rolled.error(), HasSubstr("it may be taken again"));
    // The current file already holds version 2, so the swap happened before the state write
    // failed.
    EXPECT_EQ(read_file(options.folder.current()), contract_text(2, true)) << "the roll-back itself is done";
}

// The key comes from where only the installation's owner writes: the process's own environment,
// the system's folder, the program's folder; never from a working folder's .env.
TEST(ContractKey, FromTheEnvironmentTheSystemFolderOrTheProgram) {
    TempDir system;
    TempDir program;
    // Four distinct keys, so the returned PEM shows which source answered.
    const KeyPair env_key = make_key_pair(), system_key = make_key_pair(), pem_key = make_key_pair(),
                  program_key = make_key_pair();
    // With only the program folder holding a key file, that key is used.
    write_file(program / "contract_key.pem", program_key.public_pem);
    EXPECT_EQ(contract_public_key_from(std::nullopt, system.path(), program.path()), program_key.public_pem);
    // A key file in the system folder takes precedence over the program folder's.
    write_file(system / "contract_key.pem", pem_key.public_pem);
    EXPECT_EQ(contract_public_key_from(std::nullopt, system.path(), program.path()), pem_key.public_pem);
    std::string one_line = system_key.public_pem;
    // Each newline becomes the two characters backslash and n, so the PEM fits on one .env line.
    // The search starts over each time and ends once no newline is left.
    for (auto at = one_line.find('\n'); at != std::string::npos; at = one_line.find('\n')) one_line.replace(at, 1, "\\n");
    // A comment line and a quoted value exercise the system folder's .env parsing. Its key takes
    // precedence over contract_key.pem in the same folder.
    write_file(system / ".env", "# comment\nCONTRACT_PUBLIC_KEY=\"" + one_line + "\"\n");
    EXPECT_EQ(contract_public_key_from(std::nullopt, system.path(), program.path()), system_key.public_pem);
    // A key given to the process directly takes precedence over both folders.
    EXPECT_EQ(contract_public_key_from(env_key.public_pem, system.path(), program.path()), env_key.public_pem);
    // The environment value may also be a path to a PEM file, which is then read.
    write_file(program / "env.pem", env_key.public_pem);
    EXPECT_EQ(contract_public_key_from((program / "env.pem").string(), system.path(), program.path()), env_key.public_pem);

    // A working folder's .env that names a key of its own is not heard.
    TempDir work;
    const KeyPair planted = make_key_pair();
    std::string planted_line = planted.public_pem;
    // The same newline folding as above, applied to the planted key.
    for (auto at = planted_line.find('\n'); at != std::string::npos; at = planted_line.find('\n')) {
        planted_line.replace(at, 1, "\\n");
    }
    write_file(work / ".env", "CONTRACT_PUBLIC_KEY=" + planted_line + "\n");
    ::chmod((work / ".env").c_str(), 0600);
    // The process's own CONTRACT_PUBLIC_KEY is saved so it can be restored after the check.
    const char* before = std::getenv("CONTRACT_PUBLIC_KEY");
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    ::unsetenv("CONTRACT_PUBLIC_KEY");
    // Loading the working folder's .env, as the program does at start, must not make its key the
    // contract key.
    SecureConfig::load_env_file(work / ".env");
    // The program folder holds program_key, so a key other than the planted one is available to be
    // chosen.
    set_application_directory(program.path());
    EXPECT_NE(contract_public_key(), planted.public_pem);
    ::unsetenv("CONTRACT_PUBLIC_KEY");
    // Restores the variable as it was before the test.
    if (saved) ::setenv("CONTRACT_PUBLIC_KEY", saved->c_str(), 1);
}

// An offer of the update already kept is neither fetched nor logged, by the console programs and
// the window alike; any other is fetched at most once an hour.
TEST_F(ContractUpdate, TheKeptOfferIsNotFetchedAgainAndTheWindowAsksHourly) {
    // Version 2 is kept first, so the offer below repeats the kept update.
    const ContractOffer kept = offer("v2.json", contract_text(2, true));
    ASSERT_TRUE(apply_contract_offer(kept, options).applied);
    const int fetched = service.file_request_count();
    // A version answer from the local service, with a page_contract entry added below.
    json answer = FakeUpdateService::release("2.43");
    std::string wrapped = kept.signature;
    // A newline at position 20 changes the text but not the decoded signature, so the offer must
    // still be recognised as the kept one.
    wrapped.insert(20, "\n");  // the same signature, wrapped as a tool may write it
    answer["page_contract"] = {{"url", "/files/v2.json"}, {"signature", wrapped}};
    service.answer_json(answer);
    // The console programs print to standard output, and capturing keeps that output out of the
    // test log.
    testing::internal::CaptureStdout();
    // An offer matching the kept update yields no outcome to report.
    EXPECT_FALSE(refresh_page_contract(options, service.url()));
    testing::internal::GetCapturedStdout();
    // No file request was made, so the match was found without fetching.
    EXPECT_EQ(service.file_request_count(), fetched);

    // The window: its answer handler logs nothing for the kept one.
    std::filesystem::remove(options.folder.state());  // the console programs' ask above counts for the hour
    // Scoped to the test's working folder, where the window's handler finds the update folder kept
    // above.
    const InFolder in_work(work.path());  // the window's folder is the working folder
    std::vector<std::string> logged;
    // contract_offer_taker turns an update check's answer into an apply, sending its log lines to
    // the callback given here.
    const auto taker = contract_offer_taker([&](const std::string& line, LogLevel) { logged.push_back(line); });
    UpdateCheckResult result;
    // The "/../../" path resolves to the same v2 file, and the wrapped signature still matches the
    // kept one, so nothing is fetched or logged.
    result.page_contract = ContractOffer{service.url() + "/../../files/v2.json", wrapped};
    taker(result);
    EXPECT_TRUE(logged.empty());
    EXPECT_EQ(service.file_request_count(), fetched);

    // Another offer: once, then not again within the hour. The window reads the installation's key.
    write_file(beside / "contract_key.pem", keys.public_pem);
    result.page_contract = offer("v3.json", contract_text(3, true));
    // Called twice within the hour, only the first call fetches and logs.
    taker(result);
    taker(result);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_THAT(logged[0], HasSubstr("version 3 (update) is in use"));
    // Exactly one file request more than before, made by the first call.
    EXPECT_EQ(service.file_request_count(), fetched + 1);
}

TEST_F(ContractUpdate, TheConsoleProgramsAskAtMostOnceAnHourAndWithinOneTimeOut) {
    json answer = FakeUpdateService::release("2.43");
    const ContractOffer good = offer("v2.json", contract_text(2, true));
    // The relative URL is resolved against the service address.
    answer["page_contract"] = {{"url", "/files/v2.json"}, {"signature", good.signature}};  // relative to the service
    service.answer_json(answer);
    testing::internal::CaptureStdout();
    // The first call asks and applies version 2. The second, within the hour, asks nothing and
    // returns no outcome.
    const auto first = refresh_page_contract(options, service.url());
    const auto second = refresh_page_contract(options, service.url());
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->applied) << first->line;
    EXPECT_FALSE(second) << "asked again within the hour";
    // Only one request in all reaches the version service.
    EXPECT_EQ(service.request_count(), 1);

    // A silent service: no more than the one time-out, once.
    std::filesystem::remove(options.folder.state());
    // The service now holds its answer for 30 s, longer than the 2000 ms time-out.
    service.answer(200, answer.dump(), 30s);
    const auto started = std::chrono::steady_clock::now();
    testing::internal::CaptureStdout();
    // Neither call yields an outcome. The first times out, and the second falls within the hour of
    // that ask.
    EXPECT_FALSE(refresh_page_contract(options, service.url()));
    EXPECT_FALSE(refresh_page_contract(options, service.url()));
    const std::string console = testing::internal::GetCapturedStdout();
    // Six seconds leave room for one 2000 ms time-out, but not for two, nor for the 30 s delay.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 6s) << console;
    // One request more than before, so the second call did not ask.
    EXPECT_EQ(service.request_count(), 2);

    // Nothing configured: nothing asked, nothing said; a refused address says why.
    EXPECT_FALSE(refresh_page_contract(options, ""));
    // Plain http to another machine is refused with a line naming the address.
    const auto refused = refresh_page_contract(options, "http://192.0.2.7/admin/version_api.php");
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->applied);
    EXPECT_THAT(refused->line, HasSubstr("UPDATE_API_URL http://192.0.2.7/admin/version_api.php is refused"));
    // The count is unchanged, so the refused address was never contacted.
    EXPECT_EQ(service.request_count(), 2);
}

}  // namespace
}  // namespace qx::test
