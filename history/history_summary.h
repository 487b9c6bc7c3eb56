#pragma once
// What the history's summary view shows, computed from the rows the filters keep: listings per
// province (or per district within its province), per sector, and how many have an e-mail.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "history/history_model.h"

namespace qx {

enum class SummaryPlace { Province, District };

struct SummaryBar {
    std::string label;  // UTF-8; empty for listings without the value
    std::size_t count = 0;
    bool other = false;  // the bar that gathers what did not fit

    bool operator==(const SummaryBar&) const = default;
};

struct HistorySummary {
    std::size_t total = 0;
    std::size_t with_email = 0;  // every address, whatever its origin
    std::size_t found_email = 0;    // found on the business's website
    std::size_t made_up_email = 0;  // made up from the website's host
    // Addresses whose document does not say where they came from (stored before that was kept).
    std::size_t unrecorded_email() const { return with_email - found_email - made_up_email; }
    std::vector<SummaryBar> places;
    std::vector<SummaryBar> sectors;

    // Percentage of listings with an e-mail, 0 when there are none.
    double email_percent() const { return total ? 100.0 * double(with_email) / double(total) : 0.0; }
    // Percentage of listings with an address found on their website, 0 when there are none.
    double found_email_percent() const { return total ? 100.0 * double(found_email) / double(total) : 0.0; }
};

// Counts `rows` (positions into `keys`). Bars come largest first, equal counts by label in
// code-point order; past `max_bars` the rest are summed into one last bar marked `other`.
// A district is counted with its province ("Merkez" exists in 51 provinces) and labelled
// "district (province)"; an empty value or "N/A" counts under the empty label.
HistorySummary summarize_history(const std::vector<HistoryRowKeys>& keys, const std::vector<std::uint32_t>& rows,
                                 SummaryPlace place, std::size_t max_bars = 15);

}  // namespace qx
