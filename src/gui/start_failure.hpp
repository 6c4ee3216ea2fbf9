#pragma once
// The message box a desktop start shows instead of its window when it cannot serve.
#include <QString>

#include "app/desktop_ui.hpp"
#include "gui/theme.hpp"

namespace vyrel::gui {

struct MessageBoxTexts {
    QString title;
    QString text;
};

// The box's title and text for `failure` in `texts`. A port suggested for --port is the next one
// (the one before for the last port).
MessageBoxTexts start_failure_texts(const TextTable& texts, const StartFailure& failure);

// Shows the box in the language the window would open in and returns once it is closed.
void show_start_failure_box(const StartFailure& failure);

}  // namespace vyrel::gui
