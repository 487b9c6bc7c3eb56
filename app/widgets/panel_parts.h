#pragma once
// Small builders the main window's panels share.
#include <Qt>
#include <QString>

#include "common/widgets/styles.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QWidget;

namespace qx {

// A bold Arial 10 field caption.
QLabel* caption(const char* object_name, const QString& text);
// A button in one of the styles, `width_chars` wide.
QPushButton* styled_button(const char* object_name, const QString& text, ButtonStyle style, int width_chars);
// An unstyled button at least `width_chars` wide.
QPushButton* plain_button(const char* object_name, const QString& text, int width_chars);
// A panel that scrolls when the window is smaller than it; it never squeezes its widgets.
QScrollArea* scrolling(QWidget* panel, Qt::ScrollBarPolicy horizontal);

}  // namespace qx
