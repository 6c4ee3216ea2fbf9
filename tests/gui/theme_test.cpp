#include "gui/theme.hpp"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QRegularExpression>
#include <set>
#include <stdexcept>

#include "gui_support.hpp"

using namespace vyrel::gui;
using vyrel::test::q;

TEST(Themes, TwoPalettesOfTheSame26KeysWithLowerCaseHexColours) {
    ASSERT_EQ(THEMES.size(), 2u);
    EXPECT_EQ(THEMES[0].name, "light");
    EXPECT_EQ(THEMES[1].name, "dark");
    const QRegularExpression hex("^#[0-9a-f]{6}$");
    for (const auto& [name, palette] : THEMES) {
        std::set<std::string_view> keys;
        for (const auto& entry : palette.entries) keys.insert(entry.key);
        EXPECT_EQ(keys.size(), 26u) << name;
        EXPECT_EQ(palette.at("name"), name);
        for (const auto& entry : palette.entries) {
            EXPECT_TRUE(theme("light").contains(entry.key) && theme("dark").contains(entry.key)) << entry.key;
            if (entry.key != "name") {
                EXPECT_TRUE(hex.match(q(entry.value)).hasMatch()) << entry.key;
            }
        }
    }
    EXPECT_EQ(theme("light").at("bg_page"), "#f8f9fa");
    EXPECT_EQ(theme("dark").at("tree_selected_bg"), "#27272a");
    EXPECT_EQ(theme("dark").at("text_dim"), "#71717a");
    EXPECT_THROW(theme("blue"), std::out_of_range);
    EXPECT_THROW(theme("light").at("bg_nothing"), std::out_of_range);
}

TEST(Languages, TwoTablesOfTheSame23KeysWrittenExactly) {
    ASSERT_EQ(LANGUAGES.size(), 2u);
    for (const auto& [code, texts] : LANGUAGES) {
        std::set<std::string_view> keys;
        for (const auto& entry : texts.entries) keys.insert(entry.key);
        EXPECT_EQ(keys.size(), 23u) << code;
        for (const auto& entry : texts.entries)
            EXPECT_TRUE(language(code == "tr" ? "en" : "tr").contains(entry.key));
    }
    struct Exact {
        const char* code;
        const char* key;
        std::string_view text;
    };
    const Exact exact[] = {
        {"tr", "brand_desc", "\u2022  iPhone & PC Kay\u0131ps\u0131z Dosya Aktar\u0131m\u0131"},
        {"en", "brand_desc", "\u2022  Lossless Transfer for iPhone & PC"},
        {"tr", "ip_prefix", "Yerel A\u011f: "},
        {"en", "ip_prefix", "Local Network: "},
        {"tr", "theme_light", "\u2600\uFE0F Ayd\u0131nl\u0131k Tema"},
        {"en", "theme_light", "\u2600\uFE0F Light Mode"},
        {"tr", "right_desc",
         "S\u0131f\u0131r kalite kayb\u0131yla do\u011frudan \u0130ndirilenler\\Vyrel klas\u00f6r\u00fcne "
         "kaydedilir"},
        {"en", "right_desc", "Saved directly to Downloads\\Vyrel with zero quality loss"},
        {"tr", "title", "Vyrel \u2014 Kay\u0131ps\u0131z Dosya Aktar\u0131m\u0131"},
        {"tr", "lang_btn", "\U0001F310 EN"},
        {"en", "lang_btn", "\U0001F310 TR"},
        {"en", "file_count", "files"},
        {"tr", "btn_tunnel_loading", "\u23F3 Ba\u015flat\u0131l\u0131yor..."},
        {"en", "hint", "\U0001F4A1 Double-click any file in the list to open in folder."},
    };
    for (const Exact& e : exact) EXPECT_EQ(language(e.code).at(e.key), e.text) << e.code << " " << e.key;
}

TEST(Fonts, WindowsFamiliesFirstThenThePlatformsOwn) {
    struct Case {
        const FontSpec* choice;
        int points;
        bool bold;
    };
    const Case cases[] = {{&FONT_LOGO, 16, true},       {&FONT_TITLE, 12, true},
                          {&FONT_SANS_BOLD, 9, true},   {&FONT_SANS, 9, false},
                          {&FONT_SANS_SMALL, 8, false}, {&FONT_MONO, 8, false},
                          {&FONT_MONO_BOLD, 8, true},   {&FONT_BRAND_ICON, 14, false}};
    for (const Case& c : cases) {
        const QFont font = make_font(*c.choice);
        EXPECT_EQ(font.families().value(0), q(c.choice->family));
        EXPECT_EQ(font.pointSize(), c.points);
        EXPECT_EQ(font.bold(), c.bold);
        const QFontInfo resolved(font);
        EXPECT_TRUE(QFontDatabase::hasFamily(resolved.family())) << resolved.family().toStdString();
    }
    EXPECT_TRUE(QFontInfo(make_font(FONT_MONO)).fixedPitch());
    EXPECT_FALSE(QFontInfo(make_font(FONT_SANS)).fixedPitch());
    if (QFontDatabase::hasFamily("Noto Color Emoji")) {
        EXPECT_TRUE(make_font(FONT_BRAND_ICON).families().contains("Noto Color Emoji"));
        EXPECT_TRUE(make_font(FONT_SANS).families().contains("Noto Color Emoji"))
            << "emoji inside button texts";
    }
    if (!QFontDatabase::hasFamily("Segoe UI")) {
        // The stand-in must be a real family, not an alias the emoji font would answer for.
        EXPECT_NE(make_font(FONT_SANS).families().value(1), q("Noto Color Emoji"));
    }
}
