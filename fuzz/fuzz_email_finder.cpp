// The page e-mail finder on any page: raw addresses, the hosting service's protected forms,
// character references, percent-encoded mailto targets and spelled-out forms.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "harvest/email_decoding.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qx::fuzz::quiet_console();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string page = qx::fuzz::text_of(data, size);
    for (const auto& address : qx::find_page_email_addresses(page)) {
        if (address.find('@') == std::string::npos) qx::fuzz::fail("an address without an at-sign");
    }
    for (const auto& address : qx::find_spelled_out_emails(page)) {
        if (address.find('@') == std::string::npos) qx::fuzz::fail("a spelled-out address without an at-sign");
    }
    return 0;
}
