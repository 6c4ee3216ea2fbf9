#include "core/text_store.hpp"

#include <array>
#include <chrono>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "platform/files.hpp"
#include "platform/secure_random.hpp"
#include "text/ascii.hpp"
#include "text/hex.hpp"
#include "text/utf8.hpp"
#include "text/utf8_path.hpp"

namespace vyrel {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view LOG_TAG = "Texts";
constexpr std::string_view BLANKS = " \t\r\n\f\v";

std::string new_text_id() {
    std::array<unsigned char, 8> bytes{};
    std::error_code ec;
    if (!platform::secure_random_bytes(bytes, ec)) throw std::system_error(ec, "no random bytes for a text");
    return to_hex(bytes);
}

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::optional<TextMessage> message_from_json(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto text = value.find("text");
    const auto id = value.find("id");
    if (text == value.end() || !text->is_string() || id == value.end() || !id->is_string())
        return std::nullopt;
    TextMessage message;
    message.id = id->get<std::string>();
    message.text = replace_invalid_utf8(text->get<std::string>());
    if (const auto from = value.find("from"); from != value.end() && from->is_string())
        message.from = from->get<std::string>();
    if (const auto time = value.find("time"); time != value.end() && time->is_number_integer())
        message.time_ms = time->get<std::int64_t>();
    return message;
}

std::deque<TextMessage> load_texts(const fs::path& file) {
    std::deque<TextMessage> texts;
    std::ifstream in(file, std::ios::binary);
    if (!in) return texts;
    const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto parsed = nlohmann::json::parse(content, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("texts") ||
        !parsed["texts"].is_array()) {
        log_line(LOG_TAG, "Ignoring " + utf8_from_path(file) + ": not a list of texts");
        return texts;
    }
    for (const auto& value : parsed["texts"]) {
        if (texts.size() == RECEIVED_TEXTS_KEPT) break;
        if (auto message = message_from_json(value)) texts.push_back(std::move(*message));
    }
    return texts;
}

// Written beside the file and renamed over it, so the file always holds one whole list.
void write_texts(const fs::path& file, const std::string& content) {
    fs::path temporary = file;
    temporary += ".tmp";
    std::error_code ec;
    platform::remove_file(temporary, ec);  // one a stop left behind
    auto out = platform::create_new_file(temporary, ec);
    const bool written = out && out.write(content, ec) && out.sync_data(ec) && out.close(ec);
    if (!written || !platform::rename_file(temporary, file, ec)) {
        log_line(LOG_TAG, "Could not save the texts to " + utf8_from_path(file) + ": " + ec.message());
        std::error_code ignored;
        platform::remove_file(temporary, ignored);
    }
}

}  // namespace

nlohmann::ordered_json to_json(const TextMessage& message) {
    nlohmann::ordered_json json;
    json["id"] = message.id;
    json["text"] = message.text;
    json["from"] = message.from;
    json["time"] = message.time_ms;
    json["is_link"] = is_web_link(message.text);
    return json;
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(BLANKS);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(BLANKS);
    return std::string(text.substr(first, last - first + 1));
}

bool is_web_link(std::string_view text) {
    const std::string link = trimmed(text);
    const std::string scheme = ascii_lower(std::string_view(link).substr(0, 8));
    std::size_t rest = 0;
    if (scheme.starts_with("https://")) {
        rest = 8;
    } else if (scheme.starts_with("http://")) {
        rest = 7;
    } else {
        return false;
    }
    if (link.size() == rest || link[rest] == '/') return false;  // no host
    for (const unsigned char c : link) {
        if (c <= 0x20 || c == 0x7F) return false;  // one address, no blanks or controls inside
    }
    return true;
}

TextStore::TextStore(fs::path file)
    : file_(std::move(file)), received_(load_texts(file_)), writer_(RECEIVED_TEXTS_KEPT) {}

TextStore::~TextStore() { wait_saved(); }

void TextStore::add_listener(Listener listener) {
    const std::lock_guard lock(mutex_);
    listeners_.push_back(std::move(listener));
}

TextMessage TextStore::make_(std::string_view text, std::string from) const {
    TextMessage message;
    message.id = new_text_id();
    message.text = replace_invalid_utf8(text);
    message.from = std::move(from);
    message.time_ms = now_ms();
    return message;
}

TextMessage TextStore::add_received(std::string_view text, std::string from) {
    auto message = make_(text, std::move(from));
    {
        const std::lock_guard lock(mutex_);
        received_.push_front(message);
        if (received_.size() > RECEIVED_TEXTS_KEPT) received_.pop_back();
    }
    // Each write takes the list as it is when it runs, so a write left out behind a crowd loses nothing.
    writer_.post([this] {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        {
            const std::lock_guard lock(mutex_);
            for (const auto& kept : received_) list.push_back(to_json(kept));
        }
        nlohmann::ordered_json document;
        document["texts"] = std::move(list);
        write_texts(file_, document.dump(1, '\t', false, nlohmann::ordered_json::error_handler_t::replace));
    });
    tell_(message, Direction::received);
    return message;
}

TextMessage TextStore::add_sent(std::string_view text) {
    auto message = make_(text, "PC");
    {
        const std::lock_guard lock(mutex_);
        sent_.push_front(message);
        if (sent_.size() > SENT_TEXTS_KEPT) sent_.pop_back();
    }
    tell_(message, Direction::sent);
    return message;
}

std::vector<TextMessage> TextStore::received() const {
    const std::lock_guard lock(mutex_);
    return {received_.begin(), received_.end()};
}

std::vector<TextMessage> TextStore::sent() const {
    const std::lock_guard lock(mutex_);
    return {sent_.begin(), sent_.end()};
}

void TextStore::wait_saved() { writer_.wait_idle(); }

void TextStore::tell_(const TextMessage& message, Direction direction) const {
    std::vector<Listener> listeners;
    {
        const std::lock_guard lock(mutex_);
        listeners = listeners_;
    }
    for (const auto& listener : listeners) listener(message, direction);
}

}  // namespace vyrel
