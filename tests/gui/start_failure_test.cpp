#include "gui/start_failure.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <string>
#include <vector>

#include "gui_support.hpp"

using namespace vyrel;
using namespace vyrel::gui;
using vyrel::test::q;

namespace {

struct Case {
    StartFailure failure;
    std::vector<std::string> turkish;  // what the Turkish text holds
    std::vector<std::string> english;
};

}  // namespace

TEST(StartFailureTexts, EachReasonNamesThePortAndTheWayOutInBothLanguages) {
    using Reason = StartFailure::Reason;
    const std::vector<Case> cases{
        {{Reason::port_taken, 5252, {}, {}},
         {"5252 numaralı port başka bir program", "vyrel --port 5253"},
         {"Port 5252 is in use by another program", "vyrel --port 5253"}},
        {{Reason::port_taken, 65535, {}, {}},
         {"65535", "vyrel --port 65534"},
         {"65535", "vyrel --port 65534"}},
        {{Reason::cannot_listen, 80, "Permission denied", {}},
         {"80 numaralı portu dinleyemiyor: Permission denied", "vyrel --port 81"},
         {"cannot listen on port 80: Permission denied", "vyrel --port 81"}},
        {{Reason::headless_instance_runs, 6000, {}, "/home/ada/Kayıt %2 klasörü"},
         {"penceresiz (headless)", "port 6000, kayıt klasörü /home/ada/Kayıt %2 klasörü.", "Ctrl+C"},
         {"without a window (headless)", "port 6000, saving to /home/ada/Kayıt %2 klasörü.", "Ctrl+C"}},
    };
    for (const auto& [failure, turkish, english] : cases) {
        for (const auto& [code, wanted, title] : {std::tuple{"tr", turkish, "Vyrel — Başlatılamadı"},
                                                  std::tuple{"en", english, "Vyrel — Cannot start"}}) {
            SCOPED_TRACE(std::string(code) + " " + std::to_string(failure.port));
            const MessageBoxTexts texts = start_failure_texts(language(code), failure);
            EXPECT_EQ(texts.title, q(title));
            for (const auto& part : wanted)
                EXPECT_TRUE(texts.text.contains(q(part))) << texts.text.toStdString();
        }
    }
}

TEST(StartFailureBox, OpensInTheWindowsFirstLanguageAndReturnsOnceClosed) {
    const StartFailure failure{StartFailure::Reason::port_taken, 5252, {}, {}};
    QString shown_title;
    QString shown_text;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        shown_title = box->windowTitle();
        shown_text = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    closer.start(20);
    show_start_failure_box(failure);
    const MessageBoxTexts expected = start_failure_texts(language(STARTING_LANGUAGE), failure);
    EXPECT_EQ(shown_title, expected.title);
    EXPECT_EQ(shown_text, expected.text);
}
