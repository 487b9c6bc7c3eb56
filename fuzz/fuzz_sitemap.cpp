// Sitemap reading: the contact pages a sitemap names, from any text a website answers with.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "harvest/advanced_email_extractor.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qx::fuzz::quiet_console();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto pages = qx::AdvancedEmailExtractor::sitemap_contact_pages(qx::fuzz::text_of(data, size));
    if (pages.size() > size) qx::fuzz::fail("more pages than the sitemap has bytes");
    return 0;
}
