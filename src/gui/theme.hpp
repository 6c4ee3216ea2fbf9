#pragma once
// The window's looks, words and type: two palettes, two text tables and seven named fonts.
// The tables are constant; the window picks one palette and one text table at a time.
#include <QFont>
#include <QString>
#include <array>
#include <cstddef>
#include <string_view>

namespace vyrel::gui {

struct TableEntry {
    std::string_view key;
    std::string_view value;
};

// A fixed set of key/value texts. at() throws std::out_of_range for a key the table lacks, so a
// misspelt key fails loudly the first time the window is built.
template <std::size_t N>
struct KeyedTable {
    std::array<TableEntry, N> entries;

    std::string_view at(std::string_view key) const;
    bool contains(std::string_view key) const {
        for (const auto& entry : entries)
            if (entry.key == key) return true;
        return false;
    }
    static constexpr std::size_t size() { return N; }
};

inline constexpr std::size_t PALETTE_KEYS = 26;
inline constexpr std::size_t TEXT_KEYS = 46;
using Palette = KeyedTable<PALETTE_KEYS>;
using TextTable = KeyedTable<TEXT_KEYS>;

struct NamedPalette {
    std::string_view name;
    Palette palette;
};
struct NamedTextTable {
    std::string_view code;
    TextTable texts;
};

extern const std::array<NamedPalette, 2> THEMES;       // "light", "dark"
extern const std::array<NamedTextTable, 2> LANGUAGES;  // "tr", "en"

// The language the window opens in; the message boxes shown instead of a window use it too.
inline constexpr std::string_view STARTING_LANGUAGE = "tr";

// Throws std::out_of_range for a name or code that is not in the table.
const Palette& theme(std::string_view name);
const TextTable& language(std::string_view code);

// One of our UTF-8 texts for Qt.
QString qt_text(std::string_view text);
// The text under `key` in `texts`; throws std::out_of_range for a key the table lacks.
QString text_for(const TextTable& texts, std::string_view key);

// The transfer list's scrollbar is drawn from the palette as well, so that it follows the look:
// its trough in bg_subtle, its handle in text_dim, and in text_muted under the pointer or while it
// is dragged. No arrows; SCROLLBAR_WIDTH pixels wide.
inline constexpr const char* SCROLL_TROUGH_KEY = "bg_subtle";
inline constexpr const char* SCROLL_HANDLE_KEY = "text_dim";
inline constexpr const char* SCROLL_HANDLE_ACTIVE_KEY = "text_muted";
inline constexpr int SCROLLBAR_WIDTH = 10;

// The QR box and the image behind the code are white in both looks.
inline constexpr std::string_view QR_BACKGROUND = "#ffffff";

// Texts that are the same in both languages.
inline constexpr std::string_view BRAND_ICON_TEXT = "📡";
inline constexpr std::string_view BRAND_TITLE_TEXT = "Vyrel";
inline constexpr std::string_view BRAND_BADGE_TEXT = "NUO";

enum class FontKind { sans, mono, emoji };

struct FontSpec {
    std::string_view family;
    int point_size;
    bool bold;
    FontKind kind;
};

inline constexpr FontSpec FONT_LOGO{"Segoe UI", 16, true, FontKind::sans};
inline constexpr FontSpec FONT_TITLE{"Segoe UI", 12, true, FontKind::sans};
inline constexpr FontSpec FONT_SANS_BOLD{"Segoe UI", 9, true, FontKind::sans};
inline constexpr FontSpec FONT_SANS{"Segoe UI", 9, false, FontKind::sans};
inline constexpr FontSpec FONT_SANS_SMALL{"Segoe UI", 8, false, FontKind::sans};
inline constexpr FontSpec FONT_MONO{"Consolas", 8, false, FontKind::mono};
inline constexpr FontSpec FONT_MONO_BOLD{"Consolas", 8, true, FontKind::mono};
// The brand icon's font has no name of its own.
inline constexpr FontSpec FONT_BRAND_ICON{"Segoe UI Emoji", 14, false, FontKind::emoji};

// The font for a choice. Where the Windows family is missing, the platform's own sans, monospace or
// colour-emoji family stands in; colour emoji always follow the text families, so the emoji inside
// button texts are drawn in colour too.
QFont make_font(const FontSpec& choice);

}  // namespace vyrel::gui
