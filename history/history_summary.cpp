#include "history/history_summary.h"

#include <algorithm>
#include <unordered_map>

namespace qx {

namespace {

std::string known(const std::string& value) { return value == "N/A" ? std::string() : value; }

std::vector<SummaryBar> bars_of(const std::unordered_map<std::string, std::size_t>& counts, std::size_t max_bars) {
    std::vector<SummaryBar> bars;
    bars.reserve(counts.size());
    for (const auto& [label, count] : counts) bars.push_back({label, count, false});
    // std::string compares bytewise, which for UTF-8 is code-point order.
    std::sort(bars.begin(), bars.end(), [](const SummaryBar& a, const SummaryBar& b) {
        return a.count != b.count ? a.count > b.count : a.label < b.label;
    });
    if (max_bars > 0 && bars.size() > max_bars) {
        SummaryBar rest{std::string(), 0, true};
        for (auto it = bars.begin() + std::ptrdiff_t(max_bars - 1); it != bars.end(); ++it) rest.count += it->count;
        bars.resize(max_bars - 1);
        bars.push_back(rest);
    }
    return bars;
}

}  // namespace

HistorySummary summarize_history(const std::vector<HistoryRowKeys>& keys, const std::vector<std::uint32_t>& rows,
                                 SummaryPlace place, std::size_t max_bars) {
    HistorySummary summary;
    std::unordered_map<std::string, std::size_t> places, sectors;
    for (std::uint32_t row : rows) {
        if (row >= keys.size()) continue;
        const HistoryRowKeys& k = keys[row];
        ++summary.total;
        if (k.has_email) {
            ++summary.with_email;
            summary.found_email += k.email_origin == EmailOrigin::found_on_site;
            summary.made_up_email += k.email_origin == EmailOrigin::made_up;
        }
        std::string where = known(k.province);
        if (place == SummaryPlace::District) {
            const std::string district = known(k.district);
            where = district.empty() ? std::string() : where.empty() ? district : district + " (" + where + ")";
        }
        ++places[where];
        ++sectors[known(k.sector)];
    }
    summary.places = bars_of(places, max_bars);
    summary.sectors = bars_of(sectors, max_bars);
    return summary;
}

}  // namespace qx
