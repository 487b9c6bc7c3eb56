#pragma once
// The main window's palette (`colors`), also handed to the history window. Header-only so that any
// window can take it without linking the application library.
#include <QString>

namespace qx {

struct ColorRecord {
    QString primary = "#2C3E50";
    QString secondary = "#3498DB";
    QString success = "#27AE60";
    QString warning = "#F39C12";
    QString danger = "#E74C3C";
    QString light = "#ECF0F1";
    QString dark = "#34495E";
    QString secondary_hover = "#2980B9";
    QString success_hover = "#229954";
    QString warning_hover = "#E67E22";
    QString danger_hover = "#C0392B";

    // By key name ("primary", "success_hover", ...); empty for an unknown key.
    QString get(const QString& key) const {
        if (key == "primary") return primary;
        if (key == "secondary") return secondary;
        if (key == "success") return success;
        if (key == "warning") return warning;
        if (key == "danger") return danger;
        if (key == "light") return light;
        if (key == "dark") return dark;
        if (key == "secondary_hover") return secondary_hover;
        if (key == "success_hover") return success_hover;
        if (key == "warning_hover") return warning_hover;
        if (key == "danger_hover") return danger_hover;
        return {};
    }
};

}  // namespace qx
