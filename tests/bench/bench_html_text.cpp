// What reading a page costs, for pages no browser would finish: nesting that never closes, tags and
// attributes cut off, and walls of character references, at 512 KiB, 1 MiB and the 2 MiB body cap.
// For each: the time and peak memory of reading the page's text and attribute values
// (page_text_resolved), and of the whole address search on it (find_page_email_addresses).
// Time is the thread's processor time, which a machine shared with other builds does not inflate
// as it does the wall clock (both are printed). Goal for 2 MiB: under 200 ms and 50 MB.
// Figures only; nothing here fails on a slow machine.
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <malloc.h>
#include <functional>
#include <string>
#include <vector>

#include "harvest/email_decoding.h"

namespace {

constexpr std::size_t KiB = 1024;

std::string repeated(const std::string& head, const std::string& unit, const std::string& tail, std::size_t size) {
    std::string page = head;
    page.reserve(size + unit.size() + tail.size());
    while (page.size() + tail.size() < size) page += unit;
    return page + tail;
}

struct PageKind {
    const char* name;
    std::function<std::string(std::size_t)> make;
};

const std::vector<PageKind>& page_kinds() {
    static const std::vector<PageKind> kinds{
        {"nested elements, never closed",
         [](std::size_t size) { return repeated("<html><body>", "<div class=\"c\"><span><p>", "", size); }},
        {"page builder cut off in its nesting",
         [](std::size_t size) {
             return repeated("<html><body>",
                             "<div class=\"elementor-widget-wrap\" data-id=\"3f2a\"><section><div>Metin &amp; yaz&#305; ",
                             "<div class=\"", size);
         }},
        {"one attribute value never closed",
         [](std::size_t size) {
             return repeated("<p>Bize yaz&#305;n</p><a title=\"", "info at firma dot com &amp; daha &#64; fazla ", "", size);
         }},
        {"tags never closed by >",
         [](std::size_t size) { return repeated("<p>x</p>", "<a b=c d='e&amp;' f=\"g\" h ", "", size); }},
        {"character references",
         [](std::size_t size) {
             return repeated("<p>", "&amp;&#64;&#x40;&notit;&CounterClockwiseContourIntegral;&nbsp&unknown;&#99999999; ",
                             "</p>", size);
         }},
        {"spelled-out near-misses",
         [](std::size_t size) {
             return repeated("<p>", "Fiyat @ 5 TL, takip edin @ instagram.com/firma (at) kapı [dot] ", "</p>", size);
         }},
    };
    return kinds;
}

long status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(line.find(':') + 1));
    }
    return -1;
}

// Hands freed memory back and resets the peak to what is resident now (Linux: clear_refs 5), so
// each run's peak is its own.
void reset_peak() {
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Measure {
    double ms = 0;       // processor time of this thread
    double wall_ms = 0;
    double peak_mb = 0;  // peak resident memory above what was resident before
};

double now_ms(clockid_t clock) {
    timespec t{};
    ::clock_gettime(clock, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

Measure measure(const std::function<void()>& work) {
    Measure best{1e300, 1e300, 0};
    for (int run = 0; run < 3; ++run) {
        reset_peak();
        const long before = status_kib("VmRSS:");
        const double cpu_start = now_ms(CLOCK_THREAD_CPUTIME_ID);
        const double wall_start = now_ms(CLOCK_MONOTONIC);
        work();
        const double ms = now_ms(CLOCK_THREAD_CPUTIME_ID) - cpu_start;
        const double wall_ms = now_ms(CLOCK_MONOTONIC) - wall_start;
        const long peak = status_kib("VmHWM:");
        best.ms = std::min(best.ms, ms);
        best.wall_ms = std::min(best.wall_ms, wall_ms);
        best.peak_mb = std::max(best.peak_mb, double(peak - before) / 1024.0);
    }
    return best;
}

}  // namespace

int main() {
    std::printf("reading hostile pages (best of 3 runs; ms: processor time [wall clock]; MB: peak resident above the page)\n");
    std::printf("  %-38s %8s | %18s %8s | %18s %9s\n", "page", "size", "text ms", "text MB", "search ms", "search MB");
    bool within = true;
    for (const PageKind& kind : page_kinds()) {
        for (const std::size_t size : {512 * KiB, 1024 * KiB, 2048 * KiB}) {
            const std::string page = kind.make(size);
            std::size_t text_size = 0, finds = 0;
            const Measure text = measure([&] { text_size = qx::page_text_resolved(page).size(); });
            const Measure search = measure([&] { finds = qx::find_page_email_addresses(page, "www.firma.com").size(); });
            std::printf("  %-38s %5zu KiB | %7.1f [%8.1f] %8.1f | %7.1f [%8.1f] %9.1f   (%zu bytes of text, %zu address(es))\n",
                        kind.name, page.size() / KiB, text.ms, text.wall_ms, text.peak_mb, search.ms, search.wall_ms,
                        search.peak_mb, text_size, finds);
            if (size == 2048 * KiB && (search.ms >= 200 || search.peak_mb >= 50)) within = false;
        }
    }
    std::printf("goal for 2 MiB (under 200 ms of processor time and 50 MB for the whole search): %s\n",
                within ? "met" : "NOT met");
    return 0;
}
