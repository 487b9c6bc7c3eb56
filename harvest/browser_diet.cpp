#include "harvest/browser_diet.h"

#include "contract/map_contract.h"
#include "settings/settings_manager.h"

namespace qx {

BrowserDiet BrowserDiet::lean_page() { return {true, map_contract().lean_window_size}; }

BrowserDiet BrowserDiet::from_settings() {
    return get_settings_manager().is_lean_browser_enabled() ? lean_page() : full_page();
}

std::vector<std::string> BrowserDiet::arguments() const {
    if (!lean) return {};
    return {"--blink-settings=imagesEnabled=false"};
}

std::vector<std::string> BrowserDiet::disabled_features() const {
    if (!lean) return {};
    return {"WebUIOmniboxPopup", "WebUIOmniboxAimPopup"};
}

}  // namespace qx
