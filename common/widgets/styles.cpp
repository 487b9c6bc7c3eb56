/*
 * Styles push buttons through a Qt style sheet keyed on a dynamic property. button_style_sheet
 * builds the rules for a window, apply_button_style tags a button with a style's name and
 * repolishes it so those rules take effect, and button_style_name keeps both on the same names.
 * The font helpers give family lists with fallbacks, and char_width turns a count of average
 * characters into pixels.
 */
#include "common/widgets/styles.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>

namespace qx {

QString button_style_name(ButtonStyle style) {
    switch (style) {
    case ButtonStyle::Primary: return "Primary.TButton";
    case ButtonStyle::Success: return "Success.TButton";
    case ButtonStyle::Warning: return "Warning.TButton";
    case ButtonStyle::Danger: return "Danger.TButton";
    }
    // Reached only for a value outside the four enumerators; the empty name matches no rule of the
    // sheet.
    return {};
}

// Primary draws with the record's secondary colours, not a primary pair.
QString button_style_sheet(const ColorRecord& colors) {
    const struct {
        const char* name;
        QString color;
        QString hover;
    } styles[] = {
        {"Primary.TButton", colors.secondary, colors.secondary_hover},
        {"Success.TButton", colors.success, colors.success_hover},
        {"Warning.TButton", colors.warning, colors.warning_hover},
        {"Danger.TButton", colors.danger, colors.danger_hover},
    };
    QString sheet;
    for (const auto& s : styles) {
        // For Success this gives QPushButton[qxStyle="Success.TButton"], so only buttons carrying
        // that property value match the three rules below.
        const QString selector = QStringLiteral("QPushButton[qxStyle=\"%1\"]").arg(s.name);
        sheet += QStringLiteral(
                     "%1 { background-color: %2; color: white; border: none; border-radius: 3px;"
                     " padding: 8px 15px; font-family: Arial, 'Liberation Sans', 'DejaVu Sans', sans-serif;"
                     " font-size: 10pt; font-weight: bold; }\n"
                     "%1:hover, %1:pressed { background-color: %3; color: white; }\n"
                     "%1:disabled { background-color: #BDC3C7; color: #F4F6F6; }\n")
                     .arg(selector, s.color, s.hover);
    }
    return sheet;
}

void apply_button_style(QPushButton* button, ButtonStyle style, int width_chars) {
    button->setProperty("qxStyle", button_style_name(style));
    button->setCursor(Qt::PointingHandCursor);
    if (width_chars > 0) {
        // Example: 12 characters at an average width of 7 pixels give 12 × 7 + 30 = 114 pixels.
        button->setMinimumWidth(char_width(ui_font("Arial", 10, true), width_chars, 30));
    }
    // Property selectors are evaluated when a widget is polished, so without this unpolish and
    // polish a property set on a shown button would not change its look.
    button->style()->unpolish(button);
    button->style()->polish(button);
}

void use_fusion_style() {
    // Setting a style repolishes every widget: only when another style is in force.
    if (QApplication::style() && QApplication::style()->name().compare("fusion", Qt::CaseInsensitive) == 0) return;
    // A null result from the factory leaves the current style in force.
    if (QStyle* fusion = QStyleFactory::create("Fusion")) QApplication::setStyle(fusion);
}

QFont ui_font(const QString& family, int point_size, bool bold) {
    QFont font;
    font.setFamilies({family, "Liberation Sans", "DejaVu Sans"});
    font.setPointSize(point_size);
    font.setBold(bold);
    return font;
}

QFont mono_font(int point_size, bool bold) {
    QFont font;
    font.setFamilies({"Consolas", "DejaVu Sans Mono", "Liberation Mono"});
    font.setStyleHint(QFont::Monospace);
    font.setPointSize(point_size);
    font.setBold(bold);
    return font;
}

int char_width(const QFont& font, int chars, int padding) {
    return QFontMetrics(font).averageCharWidth() * chars + padding;
}

int char_width(const QWidget* widget, int chars, int padding) { return char_width(widget->font(), chars, padding); }

}  // namespace qx
