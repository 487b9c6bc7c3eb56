// The listing readers' text rules on whatever a map page shows: phone labels, info rows, website
// links, address labels, categories (the panel readers) and the console reader's ratings, review
// counts, buttons and links. Input: a JSON snapshot as the page script returns it, or, for any
// other bytes, snapshot fields cut out of them.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "harvest/host_lists.h"
#include "harvest/listing_readers.h"

namespace {

// A true flag leaves the field absent. Once the bytes run out the flag reads false, so a short
// input ends in empty strings, not absent fields.
std::optional<std::string> maybe_text(FuzzedDataProvider& in) {
    if (in.ConsumeBool()) return std::nullopt;
    return in.ConsumeRandomLengthString(256);
}

// Each item adds one entry to all five lists, so they stay the same length, zero to four. Fields
// are drawn in a fixed order, so the same bytes always build the same panel.
qx::PanelSnapshot panel_from(FuzzedDataProvider& in) {
    qx::PanelSnapshot panel;
    panel.heading = maybe_text(in);
    panel.url = in.ConsumeRandomLengthString(128);
    const int items = in.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < items; ++i) {
        panel.phone_labels.push_back(maybe_text(in));
        panel.info_rows.push_back(in.ConsumeRandomLengthString(128));
        panel.website_links.push_back({maybe_text(in), maybe_text(in)});
        panel.address_labels.push_back(maybe_text(in));
        panel.category_texts.push_back(in.ConsumeRandomLengthString(64));
    }
    return panel;
}

// The body text takes every byte left, so it has to be drawn last.
qx::ListingSnapshot listing_from(FuzzedDataProvider& in) {
    qx::ListingSnapshot page;
    page.title = maybe_text(in);
    page.category = maybe_text(in);
    page.rating_label = maybe_text(in);
    page.reviews_label = maybe_text(in);
    page.authority_href = maybe_text(in);
    const int items = in.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < items; ++i) {
        page.info_button_labels.push_back(in.ConsumeRandomLengthString(128));
        page.anchors.push_back({in.ConsumeRandomLengthString(64), maybe_text(in), in.ConsumeRandomLengthString(64)});
        page.website_xpath_hrefs.push_back(in.ConsumeRandomLengthString(128));
        page.info_section_hrefs.push_back(in.ConsumeRandomLengthString(128));
    }
    page.url = in.ConsumeRandomLengthString(128);
    page.body_text = in.ConsumeRemainingBytesAsString();
    return page;
}

// Runs the four panel readers on one record. PanelRead points at the panel, which must outlive it.
// The logger drops every line, and the last sector starts with a set value for read_category.
void read_panel_snapshot(const qx::PanelSnapshot& panel) {
    const qx::LogCallback log = [](const std::string&, qx::LogLevel) {};
    qx::BusinessRecord record;
    const qx::PanelRead read{&panel, {}};
    std::string last_sector = "Kasap";
    qx::read_phone(read, record, log);
    qx::read_website(read, record, log);
    qx::read_address(read, record, log);
    qx::read_category(read, record, log, last_sector);
}

// Uses the default host and website lists. The console e-mail is an info@ address on the website's
// host, or empty when no website was read.
void read_listing_snapshot(const qx::ListingSnapshot& page) {
    qx::BusinessRecord record;
    qx::apply_listing_snapshot(page, record, qx::default_map_host_fragments(), qx::default_info_link_excluded_hosts(),
                               qx::default_blocked_websites());
    qx::set_console_email(record, record.web_sitesi.empty() ? std::string() : "info@" + qx::url_host(record.web_sitesi));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qx::fuzz::quiet_console();
    return 0;
}

// Invalid JSON is discarded without an exception. Any JSON value, not only an object, feeds both
// readers.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0 && data[0] == '{') {
        const auto value = nlohmann::json::parse(data, data + size, nullptr, false);
        if (value.is_discarded()) return 0;
        read_panel_snapshot(qx::PanelSnapshot::from_json(value));
        read_listing_snapshot(qx::ListingSnapshot::from_json(value));
        return 0;
    }
    // The panel draws its fields first, and the listing gets the remaining bytes.
    FuzzedDataProvider in(data, size);
    read_panel_snapshot(panel_from(in));
    read_listing_snapshot(listing_from(in));
    return 0;
}
