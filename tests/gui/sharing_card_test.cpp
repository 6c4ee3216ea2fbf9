// The window's page for what goes both ways: offering files by a drop, removing them, texts to the
// pages and from the phones, copy and open, the tray's item, and the page's fit in both languages.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QStackedWidget>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <thread>

#include "gui/main_window.hpp"
#include "gui/system_tray_app.hpp"
#include "gui_support.hpp"

namespace fs = std::filesystem;
using namespace vyrel;
using namespace vyrel::gui;
using vyrel::test::q;

namespace {

class SharingPage : public testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(world.save_dir());
        fs::create_directories(files());
    }
    void TearDown() override {
        window.reset();
        root.reset();
    }
    void open() {
        root = std::make_unique<QWidget>();
        window = std::make_unique<MainWindow>(*root, *world.config, *world.received, *world.tunnel,
                                              *world.notifier, world.sharing());
        QCoreApplication::processEvents();
    }
    fs::path files() const { return world.dir.path() / "to-send"; }
    fs::path put(const std::string& name, const std::string& content) const {
        test::write_file(files() / name, content);
        return files() / name;
    }
    template <typename W = QWidget>
    W* widget(const char* name) const {
        auto* found = root->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QListWidget* list(const char* name) const { return widget<QListWidget>(name); }
    QString status() const { return widget<QLabel>("sharing_status")->text(); }
    bool on_sharing_page() const {
        return widget<QStackedWidget>("right_pages")->currentWidget() == widget("sharing_card");
    }
    // Drops `paths` on the window at `where` as the desktop's drag and drop would.
    bool drop(const std::vector<fs::path>& paths, QPoint where = {400, 300}) const {
        QMimeData data;
        QList<QUrl> urls;
        for (const auto& path : paths) urls << QUrl::fromLocalFile(QString::fromStdString(path.string()));
        data.setUrls(urls);
        QDragEnterEvent enter(where, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(root.get(), &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent dropped(QPointF(where), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(root.get(), &dropped);
        return dropped.isAccepted();
    }

    test::World world{5252};
    std::unique_ptr<QWidget> root;
    std::unique_ptr<MainWindow> window;
};

QString text_of(QWidget* shown) {
    if (auto* label = qobject_cast<QLabel*>(shown)) return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(shown)) return button->text();
    return {};
}

}  // namespace

TEST_F(SharingPage, DroppedFilesAreOfferedAFolderIsToldAndRemoveTakesOneAway) {
    open();
    EXPECT_FALSE(on_sharing_page());
    const auto report = put("rapor ğ.pdf", "pdf bytes");
    const auto photo = put("foto.jpg", std::string(2048, 'j'));
    ASSERT_TRUE(drop({report, photo}));
    EXPECT_TRUE(on_sharing_page()) << "a drop shows where the files went";
    const auto offered = world.outbox->files();
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[0].path, report);
    EXPECT_EQ(offered[1].size, 2048u);
    ASSERT_EQ(list("offers_list")->count(), 2);
    EXPECT_EQ(list("offers_list")->item(0)->text(), q("rapor ğ.pdf  ·  9 B"));
    EXPECT_EQ(list("offers_list")->item(1)->text(), q("foto.jpg  ·  2.0 KB"));
    EXPECT_EQ(status(), "");

    fs::create_directories(files() / "tatil");
    ASSERT_TRUE(drop({files() / "tatil"}));
    EXPECT_EQ(world.outbox->files().size(), 2u);
    EXPECT_EQ(status(), q(language("tr").at("folder_refused")).arg("tatil"));

    auto* remove = widget<QAbstractButton>("remove_offer_button");
    EXPECT_FALSE(remove->isEnabled()) << "nothing chosen yet";
    list("offers_list")->setCurrentRow(0);
    ASSERT_TRUE(remove->isEnabled());
    remove->click();
    ASSERT_EQ(world.outbox->files().size(), 1u);
    EXPECT_EQ(world.outbox->files()[0].path, photo);
    EXPECT_EQ(list("offers_list")->count(), 1);

    QMimeData text_only;
    text_only.setText("not a file");
    QDragEnterEvent enter(QPoint(400, 300), Qt::CopyAction, &text_only, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(root.get(), &enter);
    EXPECT_FALSE(enter.isAccepted()) << "only files are taken";
}

TEST_F(SharingPage, PhonesTextsArriveOnTopToCopyAndOnlyWebLinksOpen) {
    world.texts->add_received("kept from before", "192.168.1.20");
    test::FakeOpener opener(world.dir.path());
    open();
    ASSERT_EQ(list("texts_list")->count(), 1);
    for (const char* text :
         {"https://example.com/a?b=1", "<b>not bold</b>\nsecond line", "javascript:alert(1)"}) {
        std::thread([this, text] { world.texts->add_received(text, "192.168.1.20"); }).join();
        ASSERT_TRUE(test::process_until([&] {
            return list("texts_list")->item(0)->data(Qt::UserRole) == q(text);
        })) << text;
    }
    ASSERT_EQ(list("texts_list")->count(), 4);
    EXPECT_EQ(list("texts_list")->item(1)->text(), q("<b>not bold</b>")) << "the first line, as plain text";
    EXPECT_EQ(list("texts_list")->item(3)->text(), q("kept from before"));

    auto* copy = widget<QAbstractButton>("copy_text_button");
    auto* open_link = widget<QAbstractButton>("open_link_button");
    EXPECT_FALSE(copy->isEnabled());
    list("texts_list")->setCurrentRow(1);
    copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), q("<b>not bold</b>\nsecond line")) << "the whole text";
    EXPECT_EQ(status(), q(language("tr").at("text_copied")));
    for (const auto& [row, opens] : {std::pair{0, false}, std::pair{1, false}, std::pair{3, false}}) {
        list("texts_list")->setCurrentRow(row);
        EXPECT_EQ(open_link->isEnabled(), opens) << row;
    }
    list("texts_list")->setCurrentRow(2);
    ASSERT_TRUE(open_link->isEnabled());
    open_link->click();
    EXPECT_EQ(opener.wait_for_call(), std::string("https://example.com/a?b=1\n"));
}

TEST_F(SharingPage, TheTextBoxSendsToThePagesAndEmpties) {
    open();
    window->show_sharing_page();
    auto* box = widget<QLineEdit>("pc_text_box");
    box->setText(q("https://example.org  "));
    widget<QAbstractButton>("send_text_button")->click();
    ASSERT_EQ(world.texts->sent().size(), 1u);
    EXPECT_EQ(world.texts->sent()[0].text, "https://example.org  ");
    EXPECT_EQ(box->text(), "");
    EXPECT_EQ(status(), q(language("tr").at("text_sent")));
    box->setText("   ");
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(world.texts->sent().size(), 1u) << "a blank text is not sent";
    box->setText(q("ikinci"));
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(world.texts->sent().size(), 2u);
    EXPECT_TRUE(world.texts->received().empty()) << "the PC's own texts are not listed as the phones'";
}

TEST_F(SharingPage, EveryTextFitsAtBothSizesInBothLanguagesAndBothLooks) {
    const char* const widgets[][2] = {
        {"status_pill", "status"},
        {"lang_btn", "lang_btn"},
        {"outbox_title", "outbox_title"},
        {"send_files_button", "btn_send_files"},
        {"remove_offer_button", "btn_remove_offer"},
        {"send_text_button", "btn_send_text"},
        {"texts_title", "texts_title"},
        {"copy_text_button", "btn_copy_text"},
        {"open_link_button", "btn_open_link"},
    };
    open();
    for (const char* lang : {"tr", "en"}) {
        if (window->current_lang() != lang) window->toggle_lang();
        EXPECT_EQ(widget<QLineEdit>("pc_text_box")->placeholderText(),
                  q(language(lang).at("pc_text_placeholder")));
        EXPECT_EQ(widget<QLabel>("outbox_desc")->text(), q(language(lang).at("outbox_desc")));
        for (const char* look : {"light", "dark"}) {
            if (window->current_theme() != look) window->toggle_theme();
            for (const QSize size : {QSize(920, 600), QSize(840, 540)}) {
                SCOPED_TRACE(std::string(lang) + " " + look + " at " + std::to_string(size.width()));
                root->resize(size);
                for (const bool sharing : {false, true}) {
                    sharing ? window->show_sharing_page() : window->show_history_page();
                    // A text that changed asks each layout above it again, one posted request a level.
                    for (int level = 0; level < 4; ++level) QCoreApplication::processEvents();
                    root->grab();
                    if (sharing) {
                        EXPECT_EQ(widget("right_pages")->size(), widget("sharing_card")->size());
                    }
                    auto choice = std::pair<const char*, const char*>{
                        "sharing_page_button", sharing ? "page_history" : "page_sharing"};
                    auto all = std::vector<std::pair<const char*, const char*>>{choice};
                    for (const auto& [name, key] : widgets) all.emplace_back(name, key);
                    for (const auto& [name, key] : all) {
                        QWidget* shown = widget(name);
                        if (!shown->isVisible()) continue;
                        const QString text = q(language(lang).at(key));
                        EXPECT_EQ(text_of(shown), text) << name;
                        EXPECT_GE(shown->width(), shown->sizeHint().width()) << name << " is cut";
                        const QRect inside = QRect(shown->mapTo(root.get(), QPoint(0, 0)), shown->size());
                        EXPECT_TRUE(QRect(QPoint(0, 0), size).contains(inside))
                            << name << " runs off the window";
                    }
                }
                EXPECT_GE(list("offers_list")->height(), 3 * 20) << "room for a few offers";
                EXPECT_GE(list("texts_list")->height(), 3 * 20) << "room for a few texts";
            }
        }
    }
}

TEST(SharingTray, TheTraySendItemComesSecondAndCallsItsCallback) {
    test::World world{6124};
    int sends = 0;
    SystemTrayApp tray(
        *world.config, *world.notifier, [] {}, [] {}, [&sends] { ++sends; });
    tray.start();
    const QList<QAction*> actions = tray.menu()->actions();
    ASSERT_EQ(actions.size(), 6);
    EXPECT_EQ(actions[1]->text(), q("Telefona gönder…"));
    actions[1]->trigger();
    EXPECT_EQ(sends, 1);
    tray.stop();
}
