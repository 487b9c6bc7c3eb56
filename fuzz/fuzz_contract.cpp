// The page contract as an update or the file beside the program brings it, and the signature
// check over such a file. Input: the contract text; after a line "--sig--", a signature for it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "contract/contract_signature.h"
#include "contract/map_contract.h"
#include "fuzz_support.h"

namespace {

const qx::KeyPair& key_pair() {
    static const qx::KeyPair pair = qx::make_key_pair();
    return pair;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qx::fuzz::quiet_console();
    key_pair();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input = qx::fuzz::text_of(data, size);
    const auto cut = input.find("\n--sig--\n");
    const std::string contract_text = input.substr(0, cut);
    const std::string signature = cut == std::string::npos ? std::string() : input.substr(cut + 9);

    const qx::ParsedContract parsed = qx::parse_map_contract(contract_text);
    if (parsed.fault == qx::ParsedContract::Fault::None && !parsed.problem.empty()) qx::fuzz::fail("a sound contract with a problem");
    // The page scripts and XPath queries made from whatever the contract holds.
    (void)qx::contract_script("return [$FEED$, $CARD$, $TITLE$, $PHONE$, $INFO_ROW$, $WEBSITE_LINK$, $ADDRESS$, $CATEGORY$];",
                              parsed.contract);
    (void)parsed.contract.end_of_list_xpath();
    (void)parsed.contract.console_end_of_list_xpath();

    // Whatever the signature text is, the check answers; our own signature always verifies.
    (void)qx::verify_signature(key_pair().public_pem, contract_text, signature);
    const auto signed_text = qx::sign_data(key_pair().private_pem, contract_text);
    if (!signed_text || !qx::verify_signature(key_pair().public_pem, contract_text, *signed_text)) {
        qx::fuzz::fail("our own signature does not verify");
    }
    // The key text itself may be anything the configuration holds.
    (void)qx::verify_signature(signature, contract_text, *signed_text);
    return 0;
}
