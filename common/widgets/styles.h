#pragma once
// The four button styles on the Fusion style: white Arial 10 bold text, 15 x 8 pixels of inner
// padding, the style's colour, and its hover colour while the button is hovered or pressed.
#include <QFont>
#include <QString>

#include "common/widgets/colors.h"

class QPushButton;
class QWidget;

namespace qx {

enum class ButtonStyle { Primary, Success, Warning, Danger };

// "Primary.TButton" and so on: the names the rest of the program uses for the styles.
QString button_style_name(ButtonStyle style);

// Style sheet for a window whose buttons carry a style (see apply_button_style).
QString button_style_sheet(const ColorRecord& colors);

// Marks a button with a style and sets its width in average characters (0: natural width).
void apply_button_style(QPushButton* button, ButtonStyle style, int width_chars = 0);

// Fusion for the whole application (the look the palette is made for).
void use_fusion_style();

// Fonts by family with fallbacks for machines without the Windows families.
QFont ui_font(const QString& family, int point_size, bool bold = false);
QFont mono_font(int point_size, bool bold = false);

// Width of `chars` average characters of a font, plus `padding` pixels: how every window sizes
// its buttons and fields by characters.
int char_width(const QFont& font, int chars, int padding = 0);
int char_width(const QWidget* widget, int chars, int padding = 0);

}  // namespace qx
