#include "gui/start_failure.hpp"

#include <QMessageBox>

namespace vyrel::gui {

MessageBoxTexts start_failure_texts(const TextTable& texts, const StartFailure& failure) {
    const QString port = QString::number(failure.port);
    const QString other_port = QString::number(failure.port < 65535 ? failure.port + 1 : failure.port - 1);
    MessageBoxTexts box{text_for(texts, "start_failed_title"), {}};
    // The arguments go in at once, so a folder or reason that holds "%2" is shown as it is.
    switch (failure.reason) {
        case StartFailure::Reason::port_taken:
            box.text = text_for(texts, "port_taken_text").arg(port, other_port);
            break;
        case StartFailure::Reason::cannot_listen:
            box.text =
                text_for(texts, "listen_failed_text").arg(port, qt_text(failure.reason_text), other_port);
            break;
        case StartFailure::Reason::headless_instance_runs:
            box.text = text_for(texts, "headless_running_text").arg(port, qt_text(failure.save_dir));
            break;
    }
    return box;
}

void show_start_failure_box(const StartFailure& failure) {
    const MessageBoxTexts texts = start_failure_texts(language(STARTING_LANGUAGE), failure);
    QMessageBox box(QMessageBox::Warning, texts.title, texts.text, QMessageBox::Ok);
    box.exec();
}

}  // namespace vyrel::gui
