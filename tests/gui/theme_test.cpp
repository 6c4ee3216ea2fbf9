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

// What each text and colour is, the window tests check where it is shown; here only that both
// languages and both palettes know every key, so neither look nor language misses one.
TEST(Tables, BothLanguagesAndBothPalettesHaveEveryKey) {
    for (const auto& [code, texts] : LANGUAGES) {
        std::set<std::string_view> keys;
        for (const auto& entry : texts.entries) keys.insert(entry.key);
        EXPECT_EQ(keys.size(), texts.entries.size()) << code << ": a key is listed twice";
        for (const auto& other : LANGUAGES)
            for (const auto& key : keys)
                EXPECT_TRUE(other.texts.contains(key)) << other.code << " lacks " << key;
    }
    const QRegularExpression hex("^#[0-9a-f]{6}$");
    for (const auto& [name, palette] : THEMES) {
        std::set<std::string_view> keys;
        for (const auto& entry : palette.entries) keys.insert(entry.key);
        EXPECT_EQ(keys.size(), palette.entries.size()) << name << ": a key is listed twice";
        EXPECT_EQ(palette.at("name"), name);
        for (const auto& other : THEMES)
            for (const auto& key : keys)
                EXPECT_TRUE(other.palette.contains(key)) << other.name << " lacks " << key;
        for (const auto& entry : palette.entries) {
            if (entry.key != "name") {
                EXPECT_TRUE(hex.match(q(entry.value)).hasMatch()) << name << " " << entry.key;
            }
        }
    }
    EXPECT_THROW(theme("blue"), std::out_of_range);
    EXPECT_THROW(language("de"), std::out_of_range);
    EXPECT_THROW(theme("light").at("bg_nothing"), std::out_of_range);
}

TEST(Fonts, WindowsFamiliesFirstThenThePlatformsOwn) {
    for (const FontSpec* choice : {&FONT_LOGO, &FONT_TITLE, &FONT_SANS_BOLD, &FONT_SANS, &FONT_SANS_SMALL,
                                   &FONT_MONO, &FONT_MONO_BOLD, &FONT_BRAND_ICON}) {
        SCOPED_TRACE(std::string(choice->family));
        const QFont font = make_font(*choice);
        EXPECT_EQ(font.families().value(0), q(choice->family));
        EXPECT_EQ(font.pointSize(), choice->point_size);
        EXPECT_EQ(font.bold(), choice->bold);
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
