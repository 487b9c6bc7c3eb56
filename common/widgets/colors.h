#pragma once
// The program's one palette: the main window's `colors`, which the history, update, mini screen and
// debug console windows borrow. Header-only so that any window can take it without linking the
// application library.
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
};

}  // namespace qx
