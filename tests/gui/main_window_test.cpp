#include "gui/main_window.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QTreeWidget>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/network.hpp"
#include "core/received_files.hpp"
#include "gui_support.hpp"

namespace fs = std::filesystem;
using namespace vyrel;
using namespace vyrel::gui;
using vyrel::test::q;

namespace {

class Window : public testing::Test {
  protected:
    void SetUp() override { fs::create_directories(world.save_dir()); }
    void TearDown() override {
        window.reset();
        root.reset();
    }

    void open(std::function<void()> on_close = {}) {
        root = std::make_unique<QWidget>();
        window = std::make_unique<MainWindow>(*root, *world.config, *world.received, *world.tunnel,
                                              *world.notifier, world.sharing(), std::move(on_close));
        QCoreApplication::processEvents();
    }

    template <typename W = QWidget>
    W* widget(const char* name) const {
        auto* found = root->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QString text_of(const char* name) const {
        if (auto* label = root->findChild<QLabel*>(QString::fromLatin1(name))) return label->text();
        if (auto* button = root->findChild<QAbstractButton*>(QString::fromLatin1(name)))
            return button->text();
        ADD_FAILURE() << "no text widget " << name;
        return {};
    }
    QTreeWidget* tree() const { return widget<QTreeWidget>("tree"); }
    QStringList row(int index) const {
        QStringList values;
        for (int c = 0; c < 4; ++c) values << tree()->topLevelItem(index)->text(c);
        return values;
    }
    void put_file(const std::string& name, std::size_t size, fs::file_time_type when) {
        std::ofstream(world.save_dir() / name) << std::string(size, 'x');
        fs::last_write_time(world.save_dir() / name, when);
    }

    test::World world{5252};
    std::unique_ptr<QWidget> root;
    std::unique_ptr<MainWindow> window;
};

// The first point inside the outline that no visible child covers.
std::optional<QPoint> uncovered_point(QWidget* w, int inset) {
    for (int y = inset; y < w->height() - inset; ++y)
        for (int x = inset; x < w->width() - inset; ++x)
            if (w->childAt(x, y) == nullptr) return QPoint(x, y);
    return std::nullopt;
}

QColor pixel(QWidget* w, int x, int y) { return w->grab().toImage().pixelColor(x, y); }

const char* const TEXT_WIDGETS[][2] = {
    {"brand_desc", "brand_desc"},   {"status_pill", "status"},
    {"lang_btn", "lang_btn"},       {"left_title", "left_title"},
    {"left_desc", "left_desc"},     {"btn_open_folder", "btn_folder"},
    {"btn_open_web", "btn_web"},    {"tunnel_btn", "btn_tunnel_start"},
    {"right_title", "right_title"}, {"right_desc", "right_desc"},
    {"hint_label", "hint"},         {"firewall_hint", "firewall_hint"},
};

}  // namespace

TEST_F(Window, EveryTextOfBothLanguagesLandsInItsWidget) {
    put_file("a.txt", 3, fs::file_time_type::clock::now());
    open();
    for (const char* lang : {"tr", "en"}) {
        SCOPED_TRACE(lang);
        const TextTable& l = language(lang);
        EXPECT_EQ(window->current_lang(), lang);
        EXPECT_EQ(root->windowTitle(), q(l.at("title")));
        for (const auto& [name, key] : TEXT_WIDGETS) EXPECT_EQ(text_of(name), q(l.at(key))) << name;
        EXPECT_EQ(text_of("theme_btn"), q(l.at("theme_dark")));
        EXPECT_EQ(text_of("ip_pill"), q(l.at("ip_prefix")) + q(get_primary_ip()) + ":5252");
        EXPECT_EQ(text_of("count_badge"), "1 " + q(l.at("file_count")));
        const char* columns[] = {"col_name", "col_size", "col_time", "col_speed"};
        for (int c = 0; c < 4; ++c) EXPECT_EQ(tree()->headerItem()->text(c), q(l.at(columns[c])));
        // The same in both languages.
        EXPECT_EQ(text_of("brand_icon"), q("📡"));
        EXPECT_EQ(text_of("brand_title"), q("Vyrel"));
        EXPECT_EQ(text_of("brand_badge"), q("NUO"));
        window->toggle_lang();
    }
    EXPECT_EQ(window->current_lang(), "tr");
    window->toggle_theme();
    EXPECT_EQ(text_of("theme_btn"), q(language("tr").at("theme_light")));
    window->toggle_lang();
    EXPECT_EQ(text_of("theme_btn"), q(language("en").at("theme_light")));
}

TEST_F(Window, EveryColourOfBothPalettesLandsInItsWidget) {
    struct Paint {
        const char* name;
        const char* bg;
        const char* fg;       // nullptr: the widget shows no text
        const char* outline;  // nullptr: none
    };
    const Paint table[] = {
        {"root", "bg_page", nullptr, nullptr},
        {"content_container", "bg_page", nullptr, nullptr},
        {"header_frame", "bg_card", nullptr, "border"},
        {"brand_container", "bg_card", nullptr, nullptr},
        {"header_actions", "bg_card", nullptr, nullptr},
        {"brand_icon", "bg_card", "text_main", nullptr},
        {"brand_title", "bg_card", "text_main", nullptr},
        {"brand_badge", "bg_subtle", "text_muted", "border"},
        {"brand_desc", "bg_card", "text_muted", nullptr},
        {"status_pill", "pill_green_bg", "pill_green_fg", "pill_green_border"},
        {"lang_btn", "btn_secondary_bg", "btn_secondary_fg", nullptr},
        {"theme_btn", "btn_secondary_bg", "btn_secondary_fg", nullptr},
        {"left_card", "bg_card", nullptr, "border"},
        {"left_title", "bg_card", "text_main", nullptr},
        {"left_desc", "bg_card", "text_muted", nullptr},
        {"qr_box", "#ffffff", nullptr, "border"},
        {"qr_label", "#ffffff", nullptr, nullptr},
        {"ip_pill", "bg_subtle", "text_muted", "border"},
        {"left_btn_frame", "bg_card", nullptr, nullptr},
        {"btn_open_folder", "btn_primary_bg", "btn_primary_fg", nullptr},
        {"btn_open_web", "btn_secondary_bg", "btn_secondary_fg", nullptr},
        {"tunnel_btn", "btn_secondary_bg", "btn_secondary_fg", nullptr},
        {"right_card", "bg_card", nullptr, "border"},
        {"right_header", "bg_card", nullptr, nullptr},
        {"right_header_left", "bg_card", nullptr, nullptr},
        {"tree_frame", "bg_card", nullptr, nullptr},
        {"right_title", "bg_card", "text_main", nullptr},
        {"right_desc", "bg_card", "text_muted", nullptr},
        {"hint_label", "bg_card", "text_muted", nullptr},
        {"count_badge", "pill_gray_bg", "pill_gray_fg", "pill_gray_border"},
    };
    open();
    for (const char* name : {"light", "dark"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(window->current_theme(), name);
        const Palette& t = theme(name);
        const auto colour = [&](const char* key) { return QColor(key[0] == '#' ? q(key) : q(t.at(key))); };
        for (const Paint& p : table) {
            QWidget* w = p.name == std::string_view("root") ? root.get() : widget(p.name);
            const QImage image = w->grab().toImage();
            // The outline is the widget's outermost pixel; the background shows inside it wherever
            // no child covers it (a frame its children fill shows it in its palette only).
            const int inset = p.outline != nullptr ? 1 : 0;
            if (const auto free = uncovered_point(w, inset)) {
                EXPECT_EQ(image.pixelColor(*free), colour(p.bg)) << p.name << " background";
            } else {
                EXPECT_EQ(w->palette().color(w->backgroundRole()), colour(p.bg)) << p.name << " background";
            }
            if (p.outline != nullptr) {
                EXPECT_EQ(image.pixelColor(0, 0), colour(p.outline)) << p.name << " outline";
                EXPECT_EQ(image.pixelColor(image.width() - 1, image.height() - 1), colour(p.outline))
                    << p.name;
            }
            if (p.fg != nullptr) {
                EXPECT_EQ(w->palette().color(w->foregroundRole()), colour(p.fg)) << p.name << " text";
            }
        }
        window->toggle_theme();
    }
}

TEST_F(Window, ButtonsTakeTheirActiveColoursWhenPressed) {
    open();
    for (const char* name : {"light", "dark"}) {
        SCOPED_TRACE(name);
        const Palette& t = theme(name);
        const std::pair<const char*, const char*> buttons[] = {{"btn_open_folder", "btn_primary_hover"},
                                                               {"btn_open_web", "btn_secondary_hover"},
                                                               {"tunnel_btn", "btn_secondary_hover"},
                                                               {"lang_btn", "btn_secondary_hover"},
                                                               {"theme_btn", "btn_secondary_hover"}};
        for (const auto& [button_name, active] : buttons) {
            auto* button = widget<QAbstractButton>(button_name);
            button->setDown(true);
            EXPECT_EQ(pixel(button, 1, 1), QColor(q(t.at(active)))) << button_name;
            button->setDown(false);
        }
        window->toggle_theme();
    }
}

TEST_F(Window, ListRowsHeadingsAndSelectionFollowThePalette) {
    const auto now = fs::file_time_type::clock::now();
    put_file("one.txt", 10, now - std::chrono::minutes(2));
    put_file("two.txt", 20, now - std::chrono::minutes(1));
    open();
    tree()->setCurrentItem(tree()->topLevelItem(1));
    for (const char* name : {"light", "dark"}) {
        SCOPED_TRACE(name);
        const Palette& t = theme(name);
        const auto c = [&](const char* key) { return QColor(q(t.at(key))); };
        EXPECT_EQ(tree()->visualItemRect(tree()->topLevelItem(0)).height(), ROW_HEIGHT);
        EXPECT_EQ(pixel(tree()->header(), 2, 2), c("tree_heading_bg"));
        const QImage rows = tree()->viewport()->grab().toImage();
        const QRect first = tree()->visualItemRect(tree()->topLevelItem(0));
        const QRect selected = tree()->visualItemRect(tree()->topLevelItem(1));
        EXPECT_EQ(rows.pixelColor(first.left() + 1, first.top() + 2), c("tree_bg"));
        EXPECT_EQ(rows.pixelColor(selected.left() + 1, selected.top() + 2), c("tree_selected_bg"));
        EXPECT_EQ(rows.pixelColor(5, rows.height() - 3), c("tree_bg")) << "empty area below the rows";
        EXPECT_EQ(tree()->palette().color(QPalette::Text), c("tree_fg"));
        EXPECT_EQ(tree()->header()->font().bold(), true);
        EXPECT_EQ(tree()->font().bold(), false);
        window->toggle_theme();
    }
}

TEST_F(Window, SwitchingLanguageAndLookKeepsRowsSelectionAndQr) {
    const auto now = fs::file_time_type::clock::now();
    for (int i = 0; i < 4; ++i)
        put_file("f" + std::to_string(i) + ".bin", 100 * (i + 1), now - std::chrono::minutes(10 - i));
    open();
    tree()->setCurrentItem(tree()->topLevelItem(2));
    const QImage qr = window->qr_photo().toImage();
    std::vector<QStringList> rows;
    for (int i = 0; i < 4; ++i) rows.push_back(row(i));

    for (int step = 0; step < 4; ++step) {
        if (step % 2 == 0) {
            window->toggle_lang();
        } else {
            window->toggle_theme();
        }
        ASSERT_EQ(tree()->topLevelItemCount(), 4);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(row(i), rows[static_cast<std::size_t>(i)]);
        EXPECT_EQ(tree()->currentItem(), tree()->topLevelItem(2));
        EXPECT_TRUE(tree()->topLevelItem(2)->isSelected());
        EXPECT_EQ(window->qr_photo().toImage(), qr);
    }
}

TEST_F(Window, QrShowsTheLocalAddressAt150Pixels) {
    open();
    EXPECT_EQ(window->qr_target(), local_url(5252));
    EXPECT_EQ(window->qr_photo().size(), QSize(QR_SIZE, QR_SIZE));
    EXPECT_EQ(widget<QLabel>("qr_label")->pixmap().size(), QSize(QR_SIZE, QR_SIZE));
    // A real reader takes the code as drawn.
    if (!test::run_command("command -v zbarimg").empty()) {
        const fs::path png = world.dir / "qr.png";
        // A wider quiet zone than ours helps this reader; the phone cameras need none.
        QImage framed(QR_SIZE + 40, QR_SIZE + 40, QImage::Format_RGB888);
        framed.fill(Qt::white);
        QPainter(&framed).drawPixmap(20, 20, window->qr_photo());
        ASSERT_TRUE(framed.save(QString::fromStdString(png.string())));
        EXPECT_EQ(test::run_command("zbarimg -q --raw '" + png.string() + "'"), local_url(5252) + "\n");
    }
}

TEST_F(Window, InitialListTakesTheFilesAmongThe50NewestEntriesNewestOnTop) {
    // 70 entries, one a second apart: every third one a folder.
    const auto start = fs::file_time_type::clock::now() - std::chrono::hours(1);
    std::vector<std::pair<fs::file_time_type, std::string>> files;
    for (int i = 0; i < 70; ++i) {
        const auto when = start + std::chrono::seconds(i);
        const std::string name = "entry" + std::to_string(i);
        if (i % 3 == 0) {
            fs::create_directory(world.save_dir() / name);
            fs::last_write_time(world.save_dir() / name, when);
        } else {
            put_file(name + ".dat", static_cast<std::size_t>(i), when);
            if (i >= 20) files.emplace_back(when, name + ".dat");  // among the 50 newest
        }
    }
    open();
    ASSERT_EQ(tree()->topLevelItemCount(), static_cast<int>(files.size()));
    for (std::size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(tree()->topLevelItem(static_cast<int>(i))->text(0), q(files[files.size() - 1 - i].second));
    EXPECT_EQ(tree()->topLevelItem(0)->text(3), "-") << "files from the disk have no speed";
    EXPECT_EQ(text_of("count_badge"), QString::number(files.size()) + " dosya");
}

TEST_F(Window, EmptyFolderShowsNoRowsAndZero) {
    open();
    EXPECT_EQ(tree()->topLevelItemCount(), 0);
    EXPECT_EQ(text_of("count_badge"), "0 dosya");
}

TEST_F(Window, FileSavedOnTheServerThreadArrivesOnTopAndIsCounted) {
    put_file("old.txt", 5, fs::file_time_type::clock::now() - std::chrono::minutes(5));
    open();
    const FileInfo first = world.save_on_server_thread("hello", "fotograf.jpg");
    ASSERT_TRUE(test::process_until([&] { return tree()->topLevelItemCount() == 2; }));
    EXPECT_EQ(row(0),
              QStringList({q(first.name), q(first.formatted_size), q(first.timestamp), q(first.speed)}));
    EXPECT_EQ(row(1).at(0), "old.txt");
    EXPECT_EQ(text_of("count_badge"), "2 dosya");

    window->toggle_lang();
    world.save_on_server_thread("again", "video.mov");
    ASSERT_TRUE(test::process_until([&] { return tree()->topLevelItemCount() == 3; }));
    EXPECT_EQ(row(0).at(0), "video.mov");
    EXPECT_EQ(text_of("count_badge"), "3 files");
}

TEST_F(Window, TheListKeepsEveryRowOfTheRunBeyondTheProgramsRecentList) {
    open();
    for (std::size_t n = 0; n <= RECENT_FILES_LIMIT; ++n)
        world.save_on_server_thread("x", "dosya" + std::to_string(n) + ".txt");
    const auto rows = static_cast<int>(RECENT_FILES_LIMIT) + 1;
    const auto newest = q("dosya" + std::to_string(rows - 1) + ".txt");
    ASSERT_TRUE(
        test::process_until([&] { return tree()->topLevelItemCount() > 0 && row(0).at(0) == newest; }));
    EXPECT_EQ(tree()->topLevelItemCount(), rows);
    EXPECT_EQ(row(rows - 1).at(0), "dosya0.txt");
    EXPECT_EQ(text_of("count_badge"), QString::number(rows) + " dosya");
}

TEST_F(Window, AFileDeletedAndSentAgainUnderItsOldNameIsANewRow) {
    const auto now = fs::file_time_type::clock::now();
    put_file("a.txt", 3, now - std::chrono::minutes(2));
    put_file("b.txt", 3, now - std::chrono::minutes(1));
    open();
    ASSERT_EQ(tree()->topLevelItemCount(), 2);
    fs::remove(world.save_dir() / "a.txt");
    EXPECT_EQ(world.save_on_server_thread("new a", "a.txt").name, "a.txt");
    world.save_on_server_thread("c", "c.txt");
    ASSERT_TRUE(test::process_until([&] { return tree()->topLevelItemCount() == 4; }));
    EXPECT_EQ(row(0).at(0), "c.txt");
    EXPECT_EQ(row(1).at(0), "a.txt");
    EXPECT_NE(row(1).at(3), "-") << "the new a.txt, with its speed";
    EXPECT_EQ(row(2).at(0), "b.txt");
    EXPECT_EQ(row(3).at(0), "a.txt");
    EXPECT_EQ(text_of("count_badge"), "4 dosya");
}

TEST_F(Window, RecordsWithoutValuesShowUnknownAndDashes) {
    open();
    window->add_live_row(FileInfo{});
    EXPECT_EQ(row(0), QStringList({"Bilinmeyen", "-", "-", "-"}));
    window->toggle_lang();
    window->add_live_row(FileInfo{});
    EXPECT_EQ(row(0).at(0), "Unknown");
    EXPECT_EQ(row(1).at(0), "Bilinmeyen") << "a row keeps the text of its time";
}

TEST_F(Window, DoubleClickAnywhereOnTheListOpensTheSaveFolder) {
    put_file("x.txt", 1, fs::file_time_type::clock::now());
    test::FakeOpener opener(world.dir.path());
    open();
    const QPoint on_row = tree()->visualItemRect(tree()->topLevelItem(0)).center();
    const QPoint below_rows(10, tree()->viewport()->height() - 5);
    const std::pair<QWidget*, QPoint> places[] = {{tree()->viewport(), on_row},
                                                  {tree()->viewport(), below_rows},
                                                  {tree()->header()->viewport(), QPoint(20, 5)}};
    for (const auto& [target, at] : places) {
        opener.forget();
        QTest::mouseDClick(target, Qt::LeftButton, {}, at);
        EXPECT_EQ(opener.wait_for_call(), world.save_dir().string() + "\n");
    }
    opener.forget();
    widget<QAbstractButton>("btn_open_folder")->click();
    EXPECT_EQ(opener.wait_for_call(), world.save_dir().string() + "\n");
    opener.forget();
    widget<QAbstractButton>("btn_open_web")->click();
    EXPECT_EQ(opener.wait_for_call(), std::string("http://localhost:5252\n"));
}

TEST_F(Window, AFileWhereTheSaveFolderShouldBeIsNeverHandedToTheOpener) {
    test::FakeOpener opener(world.dir.path());
    open();
    fs::remove_all(world.save_dir());
    test::write_file(world.save_dir(), "#!/bin/sh\necho opened or run\n");
    testing::internal::CaptureStdout();
    widget<QAbstractButton>("btn_open_folder")->click();
    world.notifier->wait_idle();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[Notifier] Could not open explorer: " + world.save_dir().string() + " is not a folder\n");
    // With the folder back, a press opens it.
    fs::remove(world.save_dir());
    widget<QAbstractButton>("btn_open_folder")->click();
    EXPECT_EQ(opener.wait_for_call(), world.save_dir().string() + "\n");
}

TEST_F(Window, CloseRequestOnlyCallsTheCallback) {
    int closes = 0;
    open([&] { ++closes; });
    EXPECT_FALSE(root->close());
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(root->isVisible());
}

TEST_F(Window, SizesAndTheLeftCardAtTheMinimumSize) {
    open();
    EXPECT_EQ(root->size(), QSize(920, 600));
    EXPECT_EQ(root->minimumSize(), QSize(840, 540));
    for (const QSize size : {QSize(920, 600), QSize(840, 540), QSize(1200, 800)}) {
        root->resize(size);
        QCoreApplication::processEvents();
        root->grab();  // lays everything out
        EXPECT_EQ(root->size(), size);
        auto* card = widget("left_card");
        auto* buttons = widget("left_btn_frame");
        auto* right = widget("right_card");
        EXPECT_EQ(card->width(), LEFT_CARD_WIDTH);
        EXPECT_EQ(card->mapTo(root.get(), QPoint(0, 0)).x(), 20);
        // The buttons sit at the card's foot: inner padding and outline below them.
        EXPECT_EQ(card->height() - (buttons->y() + buttons->height()), 18 + 1);
        EXPECT_EQ(right->mapTo(root.get(), QPoint(0, 0)).x(), 20 + LEFT_CARD_WIDTH + 14);
        EXPECT_EQ(right->mapTo(root.get(), QPoint(right->width(), 0)).x(), size.width() - 20);
        EXPECT_EQ(card->height(), right->height());
    }
}

TEST_F(Window, AFirewallThatTurnsPhonesAwayIsOneHintOnThePhoneCardThatFitsInBothLanguages) {
    open();
    auto* hint = widget<QLabel>("firewall_hint");
    EXPECT_TRUE(hint->isHidden());
    window->show_notices({.firewall_blocks_phones = true});
    EXPECT_FALSE(hint->isHidden());
    for (const QSize size : {QSize(920, 600), QSize(840, 540)}) {
        root->resize(size);
        for (const char* lang : {"tr", "en"}) {
            SCOPED_TRACE(testing::Message() << lang << " " << size.width() << "x" << size.height());
            if (window->current_lang() != lang) window->toggle_lang();
            QCoreApplication::processEvents();
            root->grab();  // lays everything out
            EXPECT_EQ(hint->text(), q(language(lang).at("firewall_hint")));
            // Whole (no line cut off), between the address and the buttons, touching neither.
            EXPECT_GE(hint->height(), hint->heightForWidth(hint->width()));
            const QRect pill = widget("ip_pill")->geometry();
            const QRect buttons = widget("left_btn_frame")->geometry();
            EXPECT_GT(hint->geometry().top(), pill.bottom());
            EXPECT_LT(hint->geometry().bottom(), buttons.top());
            EXPECT_EQ(widget("left_card")->width(), LEFT_CARD_WIDTH);
            EXPECT_EQ(widget("left_card")->height() - (buttons.y() + buttons.height()), 18 + 1);
        }
    }
    for (const char* look : {"light", "dark"}) {
        SCOPED_TRACE(look);
        if (window->current_theme() != look) window->toggle_theme();
        const Palette& t = theme(look);
        EXPECT_EQ(hint->palette().color(hint->foregroundRole()), QColor(q(t.at("text_main"))));
        EXPECT_EQ(hint->grab().toImage().pixelColor(0, 0), QColor(q(t.at("border"))));
    }
    window->show_notices({});
    EXPECT_TRUE(hint->isHidden());
}

namespace {

// The window against the real tunnel manager, with the stand-in cloudflared as its binary.
class TunnelButton : public Window {
  protected:
    void SetUp() override {
        Window::SetUp();
        const fs::path bin = world.dir / "app" / "bin";
        fs::create_directories(bin);
        fs::copy_file(fs::path(VYREL_TEST_FIXTURES_DIR) / "fake_cloudflared", bin / "cloudflared");
        fs::permissions(bin / "cloudflared", fs::perms::owner_all);
        mode_file = bin / "cloudflared.mode";
    }
    void mode(const std::string& name) { test::write_file(mode_file, name); }
    QAbstractButton* button() const { return widget<QAbstractButton>("tunnel_btn"); }
    QString text(const char* key) const { return q(language(window->current_lang()).at(key)); }

    fs::path mode_file;
    static constexpr const char* PUBLIC_URL = "https://some-words-here.trycloudflare.com";
};

}  // namespace

TEST_F(TunnelButton, StartShowsLoadingThenStopAndThePublicQrThenStopsAgain) {
    mode("url");
    open();
    EXPECT_EQ(button()->text(), text("btn_tunnel_start")) << "built";
    EXPECT_TRUE(button()->isEnabled());

    button()->click();
    EXPECT_EQ(button()->text(), text("btn_tunnel_loading")) << "a start is asked for";
    EXPECT_FALSE(button()->isEnabled()) << "one start at a time";

    ASSERT_TRUE(test::process_until([&] { return button()->text() == text("btn_tunnel_stop"); }));
    EXPECT_TRUE(button()->isEnabled());
    EXPECT_EQ(window->qr_target(), PUBLIC_URL);
    EXPECT_EQ(text_of("ip_pill"), q(language("tr").at("ip_prefix")) + q(get_primary_ip()) + ":5252")
        << "the address pill stays local";

    window->toggle_lang();
    EXPECT_EQ(button()->text(), text("btn_tunnel_stop")) << "a language switch while it runs";

    button()->click();
    EXPECT_EQ(button()->text(), text("btn_tunnel_start")) << "stopped";
    EXPECT_FALSE(world.tunnel->is_running());
    EXPECT_EQ(window->qr_target(), local_url(5252));
}

TEST_F(TunnelButton, AStartThatFailsGivesTheButtonBack) {
    fs::remove(world.dir / "app" / "bin" / "cloudflared");  // and the download cannot succeed either
    open();
    button()->click();
    EXPECT_EQ(button()->text(), text("btn_tunnel_loading"));
    EXPECT_FALSE(button()->isEnabled());
    window->toggle_lang();
    EXPECT_EQ(button()->text(), text("btn_tunnel_start"))
        << "a language switch before the child runs names a start, as the running flag is clear";
    ASSERT_TRUE(test::process_until([&] { return button()->isEnabled(); }));
    EXPECT_EQ(button()->text(), text("btn_tunnel_start"));
    EXPECT_FALSE(world.tunnel->is_running());
    EXPECT_EQ(window->qr_target(), local_url(5252));
}

TEST_F(TunnelButton, AChildThatNeverTellsItsAddressCanStillBeStopped) {
    mode("silent");
    open();
    button()->click();
    ASSERT_TRUE(test::process_until([&] { return button()->isEnabled(); }));
    EXPECT_TRUE(world.tunnel->is_running());
    EXPECT_EQ(button()->text(), text("btn_tunnel_loading")) << "no address yet";
    EXPECT_EQ(window->qr_target(), local_url(5252));
    window->toggle_lang();
    EXPECT_EQ(button()->text(), text("btn_tunnel_stop"))
        << "a language switch while the child runs names a stop, also before its address has come";
    button()->click();
    EXPECT_FALSE(world.tunnel->is_running());
    EXPECT_EQ(button()->text(), text("btn_tunnel_start"));
}

TEST_F(TunnelButton, ATunnelStartedElsewhereReachesTheWindowWhenItsUrlArrives) {
    mode("url");
    open();
    world.tunnel->start_tunnel(5252);  // as the server's start hook or the web page would
    ASSERT_TRUE(test::process_until([&] { return button()->text() == text("btn_tunnel_stop"); }));
    EXPECT_EQ(window->qr_target(), PUBLIC_URL);
    EXPECT_TRUE(button()->isEnabled());
}

TEST_F(Window, HeadingsKeepTheirWidthsAndNoneIsCutOrOverlaps) {
    open();
    QHeaderView* heading = tree()->header();
    const QFontMetrics metrics(heading->font());
    for (const char* lang : {"tr", "en"}) {
        if (window->current_lang() != lang) window->toggle_lang();
        for (const QSize size : {QSize(920, 600), QSize(840, 540)}) {
            SCOPED_TRACE(std::string(lang) + " at " + std::to_string(size.width()) + "x" +
                         std::to_string(size.height()));
            root->resize(size);
            QCoreApplication::processEvents();
            root->grab();
            const int room = tree()->viewport()->width();
            int used = 0;
            for (int column = 0; column < 4; ++column) {
                const QString text = tree()->headerItem()->text(column);
                EXPECT_GE(heading->sectionSize(column), metrics.horizontalAdvance(text) + 4)
                    << text.toStdString() << " fits its column with room to spare";
                EXPECT_EQ(heading->sectionPosition(column), used) << "columns follow each other";
                used += heading->sectionSize(column);
            }
            EXPECT_EQ(used, room) << "the speed column takes what is left, and nothing runs past the list";
            EXPECT_EQ(heading->sectionSize(1), 80);
            EXPECT_EQ(heading->sectionSize(2), 80);
            if (size == QSize(920, 600)) {
                EXPECT_EQ(heading->sectionSize(0), 240) << "the name column holds 240";
            }
        }
    }
}

TEST_F(Window, ScrollbarFollowsThePalette) {
    const auto now = fs::file_time_type::clock::now();
    for (int i = 0; i < 30; ++i) put_file("f" + std::to_string(i) + ".txt", 1, now - std::chrono::minutes(i));
    open();
    auto* scroll = widget<QScrollBar>("tree_scroll");
    ASSERT_GT(scroll->maximum(), 0) << "more rows than fit";
    for (const char* name : {"light", "dark"}) {
        SCOPED_TRACE(name);
        const Palette& t = theme(name);
        const QImage image = scroll->grab().toImage();
        EXPECT_EQ(scroll->width(), SCROLLBAR_WIDTH);
        const int x = scroll->width() / 2;
        EXPECT_EQ(image.pixelColor(x, 12), QColor(q(t.at(SCROLL_HANDLE_KEY)))) << "the handle, at the top";
        EXPECT_EQ(image.pixelColor(x, image.height() - 3), QColor(q(t.at(SCROLL_TROUGH_KEY))))
            << "the trough below it";
        window->toggle_theme();
    }
}
