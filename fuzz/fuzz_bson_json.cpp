// The store's bridge between BSON documents and JSON: stored bytes (a damaged SQLite row, a
// document another program wrote) read as JSON, and any JSON object written as BSON and read back.
// Input: first byte even: BSON bytes; odd: JSON text.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "fuzz_support.h"
#include "store/bson/bson_json.h"

namespace {

using qx::bson_json::ordered_json;

void from_bson(const std::uint8_t* data, std::size_t size) {
    bson_t doc;
    if (!bson_init_static(&doc, data, size)) return;
    const ordered_json json = qx::bson_json::to_json(doc);
    // What was read writes back, unless it holds a value only libbson's extended JSON can show.
    try {
        const auto again = qx::bson_json::to_bson(json);
        (void)qx::bson_json::to_json(*again.get());
    } catch (const std::invalid_argument&) {
    }
}

void from_json(const std::uint8_t* data, std::size_t size) {
    const ordered_json value = ordered_json::parse(data, data + size, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return;
    const auto doc = qx::bson_json::to_bson(value);
    const ordered_json back = qx::bson_json::to_json(*doc.get());
    if (back.size() > value.size()) qx::fuzz::fail("a document read back with more members than written");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qx::fuzz::quiet_console();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    if (data[0] % 2 == 0) {
        from_bson(data + 1, size - 1);
    } else {
        from_json(data + 1, size - 1);
    }
    return 0;
}
