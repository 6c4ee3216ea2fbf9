#include "gui/system_tray_app.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QColor>
#include <QMenu>
#include <QSystemTrayIcon>

#include "gui_support.hpp"

using namespace vyrel;
using namespace vyrel::gui;
using vyrel::test::q;

namespace {

int channel_distance(QColor a, QColor b) {
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                     std::abs(a.blue() - b.blue()), std::abs(a.alpha() - b.alpha())});
}

}  // namespace

TEST(TrayIconImage, DiscRingsAndDotWithTransparentCorners) {
    const QImage image = create_tray_icon_image();
    ASSERT_EQ(image.size(), QSize(64, 64));
    ASSERT_TRUE(image.hasAlphaChannel());

    for (const QPoint corner : {QPoint(0, 0), QPoint(63, 0), QPoint(0, 63), QPoint(63, 63), QPoint(5, 5)})
        EXPECT_EQ(image.pixelColor(corner).alpha(), 0) << corner.x() << "," << corner.y();

    struct Probe {
        QPoint at;
        const char* colour;
        const char* what;
    };
    const Probe probes[] = {
        {{32, 32}, "#10b981", "green dot at the centre"},
        {{32, 4}, "#09090b", "disc near its top"},
        {{32, 30}, "#10b981", "dot"},
        {{32, 12}, "#3f3f46", "outer ring, top"},
        {{32, 51}, "#3f3f46", "outer ring, bottom"},
        {{12, 32}, "#3f3f46", "outer ring, left"},
        {{32, 22}, "#71717a", "inner ring, top"},
        {{41, 32}, "#71717a", "inner ring, right"},
        {{32, 17}, "#09090b", "disc between the rings"},
        {{32, 26}, "#09090b", "disc between inner ring and dot"},
    };
    for (const Probe& probe : probes) {
        const QColor got = image.pixelColor(probe.at);
        // Smoothed edges blend a ring's 2-pixel line a little with the disc below it.
        EXPECT_LE(channel_distance(got, QColor(probe.colour)), 12)
            << probe.what << ": " << got.name(QColor::HexArgb).toStdString();
    }
    EXPECT_EQ(image.pixelColor(32, 32), QColor("#10b981"));
    EXPECT_EQ(image, create_tray_icon_image()) << "drawn the same every time";
}

class Tray : public testing::Test {
  protected:
    test::World world{6123};
    int shows = 0;
    int exits = 0;
    bool icon_visible_at_exit = true;
    std::unique_ptr<SystemTrayApp> tray;

    void make(bool with_callbacks = true) {
        if (with_callbacks) {
            tray = std::make_unique<SystemTrayApp>(
                *world.config, *world.notifier, [this] { ++shows; },
                [this] {
                    ++exits;
                    icon_visible_at_exit = tray->icon()->isVisible();
                });
        } else {
            tray = std::make_unique<SystemTrayApp>(*world.config, *world.notifier);
        }
    }
    QAction* item(int index) const { return tray->menu()->actions().at(index); }
};

TEST_F(Tray, MenuTextsOrderDefaultAndSeparator) {
    make();
    tray->start();
    ASSERT_NE(tray->icon(), nullptr);
    EXPECT_EQ(tray->icon()->toolTip(), q("Vyrel - iPhone Dosya Aktarımı"));
    EXPECT_EQ(tray->icon()->objectName(), q("Vyrel"));
    EXPECT_FALSE(tray->icon()->icon().isNull());
    EXPECT_EQ(tray->icon()->contextMenu(), tray->menu());

    const QList<QAction*> actions = tray->menu()->actions();
    ASSERT_EQ(actions.size(), 5);
    const char* texts[] = {"Vyrel'u Aç", "İndirilenler Klasörünü Aç", "Web Panelini Aç", nullptr, "Çıkış"};
    for (int i = 0; i < 5; ++i) {
        if (texts[i] == nullptr) {
            EXPECT_TRUE(actions[i]->isSeparator()) << i;
        } else {
            EXPECT_FALSE(actions[i]->isSeparator()) << i;
            EXPECT_EQ(actions[i]->text(), q(texts[i])) << i;
        }
    }
    EXPECT_EQ(tray->menu()->defaultAction(), actions[0]);
}

TEST_F(Tray, ShowCallsTheRestoreAndTheIconGesturesRunIt) {
    make();
    tray->start();
    item(0)->trigger();
    EXPECT_EQ(shows, 1);
    emit tray->icon()->activated(QSystemTrayIcon::Trigger);
    emit tray->icon()->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_EQ(shows, 3);
    emit tray->icon()->activated(QSystemTrayIcon::Context);  // that one opens the menu instead
    EXPECT_EQ(shows, 3);
    EXPECT_EQ(exits, 0);
}

TEST_F(Tray, OpenFolderAndWebPageStartTheDesktopOpener) {
    test::FakeOpener opener(world.dir.path());
    make();
    tray->start();

    item(1)->trigger();
    EXPECT_EQ(opener.wait_for_call(), world.save_dir().string() + "\n");
    opener.forget();

    item(2)->trigger();
    EXPECT_EQ(opener.wait_for_call(), std::string("http://localhost:6123\n"));
    EXPECT_EQ(shows + exits, 0);
}

TEST_F(Tray, ExitRemovesTheIconBeforeCallingOnExit) {
    make();
    tray->start();
    EXPECT_TRUE(tray->icon()->isVisible());
    item(4)->trigger();
    EXPECT_EQ(exits, 1);
    EXPECT_FALSE(icon_visible_at_exit);
    EXPECT_FALSE(tray->icon()->isVisible());
}

TEST_F(Tray, WithoutCallbacksShowDoesNothingAndExitOnlyRemovesTheIcon) {
    make(false);
    tray->start();
    item(0)->trigger();
    item(4)->trigger();
    EXPECT_FALSE(tray->icon()->isVisible());
}

TEST_F(Tray, StopBeforeStartAndTwiceIsHarmless) {
    make();
    tray->stop();
    EXPECT_EQ(tray->icon(), nullptr);
    tray->start();
    tray->stop();
    tray->stop();
    EXPECT_FALSE(tray->icon()->isVisible());
    EXPECT_EQ(exits, 0);
}
