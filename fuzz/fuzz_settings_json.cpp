// The settings file as the operator's disk may hold it: any JSON (or not JSON), loaded over the
// defaults, then every typed reading of it the program makes, an export and an import.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "settings/settings_manager.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qx::fuzz::quiet_console();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto file = qx::fuzz::scratch_file("user_settings.json");
    qx::fuzz::write_file(file, data, size);
    qx::SettingsManager settings(file);
    (void)settings.get_speed_mode();
    (void)settings.get_delays();
    (void)settings.get_delays(std::string("turtle"));
    const int browsers = settings.get_browser_count();
    if (browsers < qx::SettingsManager::kAutoBrowsers || browsers > qx::SettingsManager::kMaxBrowsers) qx::fuzz::fail("browser count out of range");
    (void)settings.is_email_collection_enabled();
    (void)settings.is_mobile_only_enabled();
    (void)settings.get_mobile_prefix();
    (void)settings.is_whatsapp_enabled();
    for (const char* event : {"task_started", "task_completed", "error", "warning"}) (void)settings.should_notify(event);
    (void)settings.is_sendora_enabled();
    (void)settings.get_sendora_email();
    (void)settings.get_history_shown_columns();
    for (const char* language : {"tr", "en", "de", "ru"}) (void)settings.get_custom_sectors(language);
    (void)settings.get("performance.delays.rapid.scroll");
    (void)settings.get("a.b.c.d");

    // What an export writes, an import takes back unchanged.
    const std::string exported = settings.export_settings();
    if (!settings.import_settings(exported)) qx::fuzz::fail("an export that does not import");
    if (settings.export_settings() != exported) qx::fuzz::fail("an import that changes the export");
    return 0;
}
