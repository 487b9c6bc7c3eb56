// quarrix-harvest: the harvesting engine on its own, from a terminal. Asks for a province, the
// districts and a sector, harvests the map and writes an Excel or CSV file in the folder it was
// started in. Needs no database, settings window or notifier.
#include <QCoreApplication>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "common/platform/files.h"
#include "common/program_start.h"
#include "contract/contract_update.h"
#include "harvest/console_harvest.h"
#include "harvest/speed_mode.h"
#include "proxy/proxy_rotation.h"
#include "settings/settings_manager.h"

namespace {

const char* const USAGE =
    "usage: quarrix-harvest [--headless] [--format xlsx|csv] [--speed MODE] [--proxies FILE] [--check [\"SECTOR, DISTRICT, PROVINCE\"]]\n"
    "  --headless  run the browser without a window (for machines without a display)\n"
    "  --format    the file's format, so that it is not asked at the end\n"
    "  --speed     rapid, fast, slow or turtle: the pauses after a scroll, a click and a search\n"
    "              (default: the fixed waits)\n"
    "  --proxies FILE  proxies the browser takes turns on, one a line: http://host:port,\n"
    "              https://host:port, socks4://host:port or socks5://host:port (blank lines and\n"
    "              lines that begin with # are passed over); default: the settings' network.proxies,\n"
    "              else none. A proxy that cannot be reached is set aside; one that needs a user\n"
    "              name and password is refused. Website e-mail lookups go direct.\n"
    "  --check     one search, then whether the map's pages still keep what the program reads\n"
    "              (exit 0: they do; 3: they do not; default search: \"restoran, Kadıköy, İstanbul\")\n"
    "Asks for province, districts and sector, then writes google_maps_veriler_<date>_<time>.xlsx\n"
    "or .csv in the folder it was started in and prints the file's whole path (with --workdir DIR:\n"
    "in DIR; installed, when the folder it was started in cannot be written: in the working folder,\n"
    "with a line saying so). When the run cannot go on (Ctrl+C, the map's pages changed, a failure),\n"
    "the rows gathered so far are written to google_maps_veriler_<date>_<time>_partial (.xlsx, or\n"
    ".csv with --format csv). Exit status: 0 done, 1 failure (also when a district could not be\n"
    "read), 2 bad arguments, 3 the map's pages changed, 130 Ctrl+C.\n";

namespace fs = std::filesystem;

// The folder the file goes to: the one the user started the program in, as the help says; the
// working folder when --workdir chose one, or when the started-in folder cannot be written.
fs::path output_folder(const qx::ProgramStart& start) {
    // With an error_code, no failure here throws: if current_path fails, `working` is an empty
    // path.
    std::error_code ec;
    const fs::path working = fs::current_path(ec);
    // When start_program did not report the data folder, the working folder is returned without
    // any write check.
    if (!start.in_data_folder) return working;
    // The started-in folder wins only when it is known and writable; otherwise control falls
    // through to the warning and the working folder.
    if (!start.started_in.empty() && qx::platform::can_write_in(start.started_in, ec)) return start.started_in;
    // "?" keeps the warning readable when start_program recorded no started-in folder.
    const std::string started_in = start.started_in.empty() ? "?" : start.started_in;
    std::cout << "[UYARI] Başlatılan klasöre yazılamıyor (" << started_in << "); dosya veri klasörüne yazılacak: "
              << working.string() << std::endl;
    return working;
}

}  // namespace

int main(int argc, char** argv) {
    // start_program may already have settled the run. When its exit_status is set, main returns it
    // before looking at any argument.
    const qx::ProgramStart start = qx::start_program(argc, argv, "quarrix-harvest", USAGE);
    if (start.exit_status) return *start.exit_status;
    bool headless = false;
    bool check = false;
    std::optional<qx::OutputFormat> format;
    std::string check_query = "restoran, Kadıköy, İstanbul";
    std::optional<qx::SpeedMode> speed;
    std::string proxy_file;
    // Options that take a value consume argv[i + 1] through ++i. Any argument not matched below
    // ends the program with status 2, as USAGE states.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--headless") {
            headless = true;
        } else if (arg == "--format") {
            // A missing value and an unrecognised one both leave `format` empty, so "--format" as
            // the last argument and "--format pdf" give the same error.
            format = i + 1 < argc ? qx::output_format_option(argv[++i]) : std::nullopt;
            if (!format) {
                std::cerr << "quarrix-harvest: --format takes xlsx or csv\n" << USAGE;
                return 2;
            }
        } else if (arg == "--speed") {
            // As with --format: a missing or unknown mode name leaves `speed` empty and exits with
            // 2.
            speed = i + 1 < argc ? qx::default_speed_mode(argv[++i]) : std::nullopt;
            if (!speed) {
                std::cerr << "quarrix-harvest: --speed takes rapid, fast, slow or turtle\n" << USAGE;
                return 2;
            }
        } else if (arg == "--proxies") {
            // An empty string counts as no file. The file is not opened here; proxies_to_use reads
            // it below.
            if (i + 1 >= argc || std::string(argv[i + 1]).empty()) {
                std::cerr << "quarrix-harvest: --proxies takes a file\n" << USAGE;
                return 2;
            }
            proxy_file = argv[++i];
        } else if (arg == "--check") {
            check = true;
            // The query is optional: the next argument is taken only when it does not begin with
            // "-". So "--check --headless" keeps the default search, while an empty argument
            // (first char '\0') is taken as the query.
            if (i + 1 < argc && argv[i + 1][0] != '-') check_query = argv[++i];
        } else {
            std::cerr << "quarrix-harvest: unknown argument: " << arg << "\n" << USAGE;
            return 2;
        }
    }

    // Every error line is printed before exiting with 2, so all bad proxy lines show at once and
    // no browser is started.
    const qx::ProxyChoice proxy_choice = qx::proxies_to_use(proxy_file, qx::get_settings_manager().get_proxies());
    if (!proxy_choice.errors.empty()) {
        for (const auto& error : proxy_choice.errors) std::cerr << "quarrix-harvest: " << error << "\n";
        return 2;
    }
    // An empty list gives a null rotation, which makes the browsers connect directly.
    const auto proxies =
        proxy_choice.proxies.empty() ? nullptr : std::make_shared<qx::ProxyRotation>(proxy_choice.proxies);

    // Ctrl+C ends the run in order (interrupt line, the partial file, browser and driver closed).
    qx::install_interrupt_handler();
    QCoreApplication app(argc, argv);

    // A page contract offered by the update service is taken before the first search.
    if (const auto outcome = qx::refresh_page_contract()) std::cout << outcome->line << std::endl;

    // Check mode shares headless, interrupt and proxies but ignores --format, --speed and the
    // output folder. The check's return is the exit status (0 or 3 per USAGE).
    if (check) {
        qx::ConsoleHarvestOptions options;
        options.headless = headless;
        options.interrupt = &qx::interrupt_flag();
        options.proxies = proxies;
        return qx::run_contract_check(check_query, std::cout, options);
    }

    std::cout << qx::contract_in_use_line() << std::endl;
    // Prompts read standard input (descriptor 0) through this buffer, which is also handed the
    // interrupt's wake descriptor.
    qx::InterruptibleInput input_buffer(0, qx::interrupt_wake_fd());
    std::istream input(&input_buffer);
    qx::ConsoleHarvestOptions options;
    options.headless = headless;
    options.interrupt = &qx::interrupt_flag();
    options.proxies = proxies;
    options.format = format;
    // Resolved before harvesting, so the unwritable-folder warning appears before the first
    // prompt.
    options.output_folder = output_folder(start);
    if (speed) {
        // paced_timing adjusts the engine's waits on top of the defaults, and the list's scroll
        // pause is set apart; without --speed both keep their fixed values.
        options.scraper_timing = qx::paced_timing(*speed, options.scraper_timing);
        options.timing.scroll_sleep = speed->scroll;
        std::cout << qx::speed_mode_line(speed) << std::endl;
    }
    // The harvest's result is the program's exit status.
    return qx::run_console_harvest(input, std::cout, options);
}
