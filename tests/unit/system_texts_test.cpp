#include "base/system_texts.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vyrel {
namespace {

TEST(SystemTexts, EveryTunnelStatusHasANameAndWordsInBothLanguages) {
    std::set<std::string_view> names;
    for (const TunnelStatus status : ALL_TUNNEL_STATUSES) {
        const auto name = tunnel_status_name(status);
        SCOPED_TRACE(std::string(name));
        EXPECT_FALSE(name.empty());
        EXPECT_TRUE(names.insert(name).second) << "a second status with this name";
        const auto turkish = tunnel_status_words(status, TextLanguage::turkish);
        const auto english = tunnel_status_words(status, TextLanguage::english);
        EXPECT_FALSE(turkish.empty());
        EXPECT_FALSE(english.empty());
        EXPECT_NE(turkish, english);
    }
}

TEST(SystemTexts, ATunnelStatusIsItsWordsThenItsDetail) {
    const struct {
        TunnelStatus status;
        std::string detail;
        std::string turkish;
        std::string english;
    } cases[] = {
        {TunnelStatus::off, "", "Kapalı", "Off"},
        {TunnelStatus::downloading, "", "Cloudflare Tunnel indiriliyor...",
         "Downloading Cloudflare Tunnel..."},
        {TunnelStatus::download_failed, "timed out", "İndirme hatası: timed out",
         "Download error: timed out"},
        {TunnelStatus::active, "https://a-b.trycloudflare.com", "Aktif: https://a-b.trycloudflare.com",
         "Active: https://a-b.trycloudflare.com"},
        {TunnelStatus::failed, "cannot start x: Permission denied",
         "Tünel hatası: cannot start x: Permission denied",
         "Tunnel error: cannot start x: Permission denied"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tunnel_status_text(c.status, c.detail), c.turkish);
        EXPECT_EQ(tunnel_status_text(c.status, c.detail, TextLanguage::english), c.english);
    }
}

}  // namespace
}  // namespace vyrel
