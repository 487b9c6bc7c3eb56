/*
 * Small builders used by the main window's panels: a bold caption, styled and plain buttons, and a
 * scroll area wrapper.
 */
#include "app/widgets/panel_parts.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

namespace qx {

QLabel* caption(const char* object_name, const QString& text) {
    auto* label = new QLabel(text);
    label->setObjectName(QLatin1String(object_name));
    label->setFont(ui_font("Arial", 10, true));
    return label;
}

QPushButton* styled_button(const char* object_name, const QString& text, ButtonStyle style, int width_chars) {
    auto* button = new QPushButton(text);
    button->setObjectName(QLatin1String(object_name));
    apply_button_style(button, style, width_chars);
    return button;
}

QPushButton* plain_button(const char* object_name, const QString& text, int width_chars) {
    auto* button = new QPushButton(text);
    button->setObjectName(QLatin1String(object_name));
    // The minimum width comes from char_width for the given character count.
    button->setMinimumWidth(char_width(button, width_chars, 16));
    return button;
}

QScrollArea* scrolling(QWidget* panel, Qt::ScrollBarPolicy horizontal) {
    auto* area = new QScrollArea;
    // The area's name is the panel's name plus a suffix: "results_panel" becomes
    // "results_panel_scroll".
    area->setObjectName(panel->objectName() + QStringLiteral("_scroll"));
    area->setFrameShape(QFrame::NoFrame);
    // The panel follows the area's size until the area gets smaller than the panel's minimum; from
    // then on it scrolls.
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(horizontal);
    area->setWidget(panel);
    return area;
}

}  // namespace qx
