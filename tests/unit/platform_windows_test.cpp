// Windows-only parts of the platform layer: the toast's content, the Start-menu shortcut that names
// the program to Windows, the DNS-SD responder that older systems (and Wine) lack, the words for
// socket errors, the instance name's letter case, and files under Windows' own rules (open files,
// long paths, missing drives).
// Built only for Windows (tests/windows.cmake).
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/code_signature.hpp"
#include "platform/files.hpp"
#include "platform/instance.hpp"
#include "platform/listening_socket.hpp"
#include "platform/mdns_responder.hpp"
#include "platform/positional_file.hpp"
#include "platform/system.hpp"
#include "platform/windows/app_identity.hpp"
#include "platform/windows/toast_content.hpp"
#include "platform/windows/win_support.hpp"
#include "test_support.hpp"
#include "text/utf8_path.hpp"

namespace fs = std::filesystem;
using namespace vyrel;
using platform::windows::folder_uri;
using platform::windows::long_path;
using platform::windows::toast_xml;
using platform::windows::xml_text;

TEST(WindowsToast, FolderAddresses) {
    struct Case {
        std::string folder;
        std::string uri;
    };
    const Case cases[] = {
        {"C:\\Users\\Ayse\\Downloads\\Vyrel", "file:///C:/Users/Ayse/Downloads/Vyrel/"},
        {"C:\\Users\\Ay\xC5\x9F"
         "e\\Downloads\\Vyrel\\",
         "file:///C:/Users/Ay%C5%9Fe/Downloads/Vyrel/"},
        {"D:\\my files\\100% #1", "file:///D:/my%20files/100%25%20%231/"},
        {"\\\\server\\share\\in", "file://server/share/in/"},
        {"C:\\a:b", "file:///C:/a%3Ab/"},
    };
    for (const auto& c : cases) EXPECT_EQ(folder_uri(path_from_utf8(c.folder)), c.uri) << c.folder;
}

TEST(WindowsToast, TextsAreEscapedAndMadeValid) {
    EXPECT_EQ(xml_text("a & b <1>.png \"q\" 'x'"), "a &amp; b &lt;1&gt;.png &quot;q&quot; &apos;x&apos;");
    EXPECT_EQ(xml_text("bad\xff byte"), "bad\xEF\xBF\xBD byte");
    EXPECT_EQ(xml_text(std::string("nul\x01", 4) + "\ttab"), "nul\xEF\xBF\xBD\ttab");
    EXPECT_EQ(xml_text("\xF0\x9F\x93\x81 Klas\xC3\xB6r\xC3\xBC A\xC3\xA7"),
              "\xF0\x9F\x93\x81 Klas\xC3\xB6r\xC3\xBC A\xC3\xA7");
}

TEST(WindowsToast, OneButtonThatLaunchesTheFolder) {
    platform::Toast toast{"Vyrel", "Dosya Al\xC4\xB1nd\xC4\xB1", "a&b.jpg (1.2 MB)",
                          "\xF0\x9F\x93\x81 Klas\xC3\xB6r\xC3\xBC A\xC3\xA7",
                          path_from_utf8("C:\\Users\\x\\Vyrel")};
    EXPECT_EQ(
        toast_xml(toast),
        "<toast><visual><binding template=\"ToastGeneric\"><text>Dosya Al\xC4\xB1nd\xC4\xB1</text>"
        "<text>a&amp;b.jpg (1.2 MB)</text></binding></visual><actions>"
        "<action content=\"\xF0\x9F\x93\x81 Klas\xC3\xB6r\xC3\xBC A\xC3\xA7\" activationType=\"protocol\" "
        "arguments=\"file:///C:/Users/x/Vyrel/\"/></actions></toast>");
}

TEST(WindowsToast, NoLabelNoButton) {
    const platform::Toast toast{
        "Vyrel", "Metin al\xC4\xB1nd\xC4\xB1", "https://example.com/?a=1&b=2", {}, {}};
    EXPECT_EQ(toast_xml(toast),
              "<toast><visual><binding template=\"ToastGeneric\"><text>Metin al\xC4\xB1nd\xC4\xB1</text>"
              "<text>https://example.com/?a=1&amp;b=2</text></binding></visual></toast>");
}

TEST(WindowsAppIdentity, ShortcutIsMadeAndMendedWhenWrong) {
    test::TempDir dir;
    const fs::path shortcut = dir / path_from_utf8("Start Men\xC3\xBC") / "Vyrel.lnk";
    const fs::path target = platform::executable_dir() / "vyrel_unit_tests.exe";
    EXPECT_TRUE(platform::windows::ensure_app_shortcut(shortcut, target, "Vyrel"));
    EXPECT_TRUE(fs::is_regular_file(shortcut));
    // Right already: left alone on Windows. Wine cannot read a shortcut's properties back, so there
    // it is written again; either way a good shortcut stays.
    platform::windows::ensure_app_shortcut(shortcut, target, "Vyrel");
    EXPECT_TRUE(fs::is_regular_file(shortcut));
    EXPECT_TRUE(platform::windows::ensure_app_shortcut(shortcut, dir / "elsewhere.exe", "Vyrel"));
    // A folder that cannot hold the shortcut is a readable failure.
    test::write_file(dir / "a-file", "x");
    EXPECT_THROW(platform::windows::ensure_app_shortcut(dir / "a-file" / "Vyrel.lnk", target, "Vyrel"),
                 std::runtime_error);
}

TEST(WindowsMdns, ResponderIsThereOrSaysWhatIsMissing) {
    // Windows 10 1809 and later have DnsServiceRegister; Wine and older systems do not, and the
    // program must then say so instead of failing to start.
    platform::MdnsResponder responder;
    std::error_code ec;
    if (responder.connect(ec)) {
        SUCCEED() << "this system has DnsServiceRegister";
    } else {
        EXPECT_EQ(ec, platform::MdnsError::not_available) << ec.message();
        EXPECT_NE(ec.message().find("DnsServiceRegister"), std::string::npos) << ec.message();
    }
}

TEST(WindowsSignature, WrongSignerAndChangedFileAreRefused) {
    // Made by tests/windows/run.sh with osslsigncode: signed by "Someone Else", and the same file
    // with one byte of its code changed afterwards.
    const auto dir = platform::environment_variable("VYREL_SIGNED_PROGRAMS_DIR");
    if (!dir) GTEST_SKIP() << "no signed programs to check (tests/windows/run.sh makes them)";
    const fs::path folder = path_from_utf8(*dir);
    std::error_code ec;
    EXPECT_EQ(platform::check_code_signature(folder / "other_signer.exe", "Cloudflare, Inc.", ec),
              std::nullopt)
        << "a program signed by someone else passed";
    // Windows stops at the untrusted root already; Wine trusts any root and gets to the name.
    EXPECT_TRUE(ec == platform::SignatureError::other_signer ||
                ec.message().find("untrusted root") != std::string::npos)
        << ec.message();
    EXPECT_EQ(platform::check_code_signature(folder / "tampered.exe", "Someone Else", ec), std::nullopt)
        << "a program changed after signing passed";
    // Refused by the trust check itself, not for its signer.
    EXPECT_TRUE(ec);
    EXPECT_NE(ec, platform::SignatureError::other_signer) << ec.message();
}

TEST(WindowsLongPaths, LongPathsTakeTheLiteralForm) {
    const std::wstring folder(200, L'd');
    const std::wstring name(80, L'n');
    struct Case {
        std::wstring path;
        std::wstring expected;
    };
    const Case cases[] = {
        {L"C:\\Users\\x\\file.txt", L"C:\\Users\\x\\file.txt"},  // short: as it is
        {L"C:\\" + folder + L"\\" + name, L"\\\\?\\C:\\" + folder + L"\\" + name},
        // The literal form resolves nothing itself: separators and dots are sorted out first.
        {L"C:/" + folder + L"/./x/../" + name, L"\\\\?\\C:\\" + folder + L"\\" + name},
        {L"\\\\server\\share\\" + folder + L"\\" + name,
         L"\\\\?\\UNC\\server\\share\\" + folder + L"\\" + name},
        {L"\\\\?\\C:\\" + folder + L"\\" + name, L"\\\\?\\C:\\" + folder + L"\\" + name},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(long_path(std::filesystem::path(c.path)), c.expected)
            << utf8_from_path(std::filesystem::path(c.path));
    }
}

// A save folder nested past MAX_PATH: every step of a resumable upload still works there.
TEST(WindowsLongPaths, FilesPastMaxPathAreMadeMovedAndRemoved) {
    test::TempDir temp;
    const fs::path folder = temp / fs::path(std::wstring(120, L'a')) / fs::path(std::wstring(120, L'b'));
    const fs::path partial = folder / fs::path(L".\u0130" + std::wstring(100, L'p') + L".vyrel-part");
    const fs::path finished = folder / fs::path(L"\u0130" + std::wstring(100, L'f') + L".mov");
    ASSERT_GT(finished.native().size(), std::size_t{MAX_PATH});
    std::error_code ec;
    ASSERT_TRUE(platform::create_folders(folder, ec)) << ec.message();
    platform::PositionalFile file;
    ASSERT_TRUE(file.create_new(partial, ec)) << ec.message();
    ASSERT_TRUE(file.preallocate(5, ec)) << ec.message();
    ASSERT_TRUE(file.write_at(0, std::string_view("hello"), ec)) << ec.message();
    ASSERT_TRUE(file.close(ec)) << ec.message();
    platform::File empty = platform::create_new_file(finished, ec);
    ASSERT_TRUE(empty) << ec.message();
    ASSERT_TRUE(empty.close(ec)) << ec.message();
    ASSERT_TRUE(platform::rename_file(partial, finished, ec)) << ec.message();
    platform::File back = platform::open_file_for_reading(finished, ec);
    ASSERT_TRUE(back) << ec.message();
    std::string bytes(5, '\0');
    ASSERT_TRUE(back.read(bytes, ec)) << ec.message();
    EXPECT_EQ(bytes, "hello");
    ASSERT_TRUE(back.close(ec));
    EXPECT_TRUE(platform::remove_file(finished, ec)) << ec.message();
    EXPECT_FALSE(platform::remove_file(finished, ec));
    EXPECT_FALSE(ec) << ec.message();  // nothing there is no failure
}

// A chunk writer holds the partial file open while the session completes or is dropped.
TEST(WindowsFiles, AnOpenPartialFileCanBeMovedAndRemoved) {
    test::TempDir temp;
    std::error_code ec;
    platform::PositionalFile writer;
    ASSERT_TRUE(writer.create_new(temp / "part", ec)) << ec.message();
    ASSERT_TRUE(writer.write_at(0, std::string_view("abc"), ec)) << ec.message();
    test::write_file(temp / "final.txt", "");
    EXPECT_TRUE(platform::rename_file(temp / "part", temp / "final.txt", ec)) << ec.message();
    EXPECT_EQ(test::read_file(temp / "final.txt"), "abc");
    EXPECT_TRUE(platform::remove_file(temp / "final.txt", ec)) << ec.message();
    EXPECT_TRUE(writer.close(ec)) << ec.message();
    EXPECT_FALSE(fs::exists(temp / "final.txt"));
}

TEST(WindowsFiles, MissingDrivesAndSharesAreToldAsSuch) {
    std::optional<char> missing_drive;
    for (char letter = 'Y'; letter >= 'H' && !missing_drive; --letter) {
        std::error_code ignored;
        if (!fs::exists(std::string(1, letter) + ":\\", ignored)) missing_drive = letter;
    }
    ASSERT_TRUE(missing_drive) << "every drive letter is taken";
    std::error_code ec;
    EXPECT_FALSE(platform::create_folders(std::string(1, *missing_drive) + ":\\Vyrel\\in", ec));
    EXPECT_EQ(ec.value(), ERROR_INVALID_DRIVE) << ec.message();
    EXPECT_NE(ec, std::errc::filename_too_long);

    EXPECT_FALSE(platform::create_folders("\\\\no-such-server.invalid\\share\\Vyrel", ec));
    EXPECT_TRUE(ec) << "an unreachable share made no error";
    EXPECT_NE(ec, std::errc::filename_too_long) << ec.message();

    test::TempDir temp;
    test::write_file(temp / "file", "x");
    EXPECT_FALSE(platform::create_folders(temp / "file" / "in", ec));
    EXPECT_EQ(ec, std::errc::not_a_directory) << ec.message();
    EXPECT_TRUE(platform::create_folders(temp / "a" / "b" / "c", ec)) << ec.message();
    EXPECT_TRUE(fs::is_directory(temp / "a" / "b" / "c"));
    EXPECT_TRUE(platform::create_folders(temp / "a" / "b" / "c", ec)) << ec.message();
}

// Wine's FormatMessageW has no words for several Winsock codes; the condition's own words stand in.
TEST(WindowsErrors, SocketCodesHaveTheirConditionAndWords) {
    struct Case {
        int code;
        std::errc condition;
    };
    for (const auto& [code, condition] : {Case{WSAEADDRINUSE, std::errc::address_in_use},
                                          Case{WSAEADDRNOTAVAIL, std::errc::address_not_available},
                                          Case{WSAEACCES, std::errc::permission_denied}}) {
        const std::error_code ec = platform::socket_error(code);
        EXPECT_EQ(ec, condition) << code;
        EXPECT_FALSE(ec.message().empty()) << code;
        EXPECT_EQ(ec.message().find("Windows error"), std::string::npos) << ec.message();
    }
    EXPECT_EQ(platform::socket_error(WSAEADDRINUSE).message().find("Unknown error"), std::string::npos);
}

TEST(WindowsInstance, OneNameForAFolderWhateverItsLetterCase) {
    EXPECT_EQ(platform::instance_name(fs::path(L"C:\\Programs\\Vyrel")),
              platform::instance_name(fs::path(L"c:\\programs\\VYREL")));
    EXPECT_NE(platform::instance_name(fs::path(L"C:\\Programs\\Vyrel")),
              platform::instance_name(fs::path(L"C:\\Programs\\Vyrel 2")));
}
