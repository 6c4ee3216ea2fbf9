#pragma once
// How the window is painted: each widget's colours named by palette key, written out as one style
// sheet per widget for the palette in use, and the list's own sheet.
#include <QString>
#include <vector>

#include "gui/theme.hpp"

class QScrollBar;
class QStyle;
class QTreeWidget;
class QWidget;

namespace vyrel::gui {

// The height of a row of the transfer list, which its sheet sets.
inline constexpr int ROW_HEIGHT = 28;

// The colours of one widget: palette keys, or a literal "#rrggbb". Without `fg` the rule sets no
// text colour, without `outline` the widget has no border, and with `active_bg` the hover and
// pressed states take `active_bg` and `active_fg`.
struct Look {
    QWidget* widget;
    const char* bg;
    const char* fg = nullptr;
    const char* outline = nullptr;
    const char* active_bg = nullptr;
    const char* active_fg = nullptr;
    QString padding = {};  // CSS order: above, right, below, left
};

class WindowStyler {
  public:
    void add(Look look) { looks_.push_back(std::move(look)); }
    // The transfer list: rows, headings and the selected row, in the palette's list colours; and
    // its scrollbar in the colours the theme names for it.
    void add_list(QTreeWidget* list, QScrollBar* scroll) {
        list_ = list;
        scroll_ = scroll;
    }

    void apply(const Palette& palette) const;

    // The sheet `look` gets under `palette`.
    static QString style_sheet(const Look& look, const Palette& palette);

  private:
    std::vector<Look> looks_;
    QTreeWidget* list_ = nullptr;
    QScrollBar* scroll_ = nullptr;
};

// The plain flat style for the list and its scrollbar, instead of the platform's native look.
// One per process, owned by the application so it outlives every widget that uses it; nullptr when
// Qt has no such style.
QStyle* flat_style();

}  // namespace vyrel::gui
