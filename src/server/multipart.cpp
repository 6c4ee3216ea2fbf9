#include "server/multipart.hpp"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

#include "core/work_area.hpp"
#include "server/header_params.hpp"
#include "text/ascii.hpp"
#include "text/utf8_path.hpp"

namespace vyrel {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t MAX_BOUNDARY_LENGTH = 70;
constexpr int TEMP_NAME_ATTEMPTS = 16;
// Temporary files are written at most this much at a time: on our Linux 6.x ext4 machines one 1 MiB
// write costs the page cache about twice the work of four 256 KiB writes (bench/README.md, "writes").
constexpr std::size_t SPOOL_WRITE_SIZE = 256 * 1024;

// ---- temporary files -------------------------------------------------------------------------------

bool write_all(platform::File& file, std::string_view bytes, std::error_code& ec) {
    while (!bytes.empty()) {
        const std::size_t n = std::min(bytes.size(), SPOOL_WRITE_SIZE);
        if (!file.write(bytes.substr(0, n), ec)) return false;
        bytes.remove_prefix(n);
    }
    return true;
}

// An I/O failure and its reason; the path goes out as UTF-8 whatever the platform's encoding.
[[noreturn]] void throw_io(const char* what, const fs::path& path, const std::error_code& ec) {
    const std::u8string utf8 = path.u8string();
    throw std::runtime_error(std::string(what) + " " + std::string(utf8.begin(), utf8.end()) + ": " +
                             ec.message());
}

// ---- small text helpers ----------------------------------------------------------------------------

bool is_ows(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_ows(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ows(s.back())) s.remove_suffix(1);
    return s;
}

bool valid_boundary(std::string_view b) {
    if (b.empty() || b.size() > MAX_BOUNDARY_LENGTH || b.back() == ' ') return false;
    // Printable ASCII only; above all no CR, which lets the delimiter search skip straight to the next CR.
    return std::all_of(b.begin(), b.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

std::string part_label(std::size_t number) { return "part " + std::to_string(number); }

// Runs a step that keeps the part's bytes; its I/O failure becomes the part's failed save.
template <typename Step>
void keep_part(const FormPart& part, Step step) {
    try {
        step();
    } catch (const std::runtime_error& e) {
        throw SaveError(part.filename.value_or(part.name), e.what());
    }
}

}  // namespace

// ---- SpooledData -----------------------------------------------------------------------------------

bool MemoryBudget::take(std::size_t bytes) {
    std::size_t used = used_.load();
    do {
        if (bytes > limit_ - std::min(used, limit_)) return false;
    } while (!used_.compare_exchange_weak(used, used + bytes));
    return true;
}

void MemoryBudget::give_back(std::size_t bytes) { used_.fetch_sub(bytes); }

SpooledData::SpooledData(std::size_t memory_threshold, std::filesystem::path temp_dir, MemoryBudget* budget)
    : memory_threshold_(memory_threshold), temp_dir_(std::move(temp_dir)), budget_(budget) {}

SpooledData::~SpooledData() {
    if (budget_ != nullptr) budget_->give_back(budget_taken_);
    close_file();
    if (!path_.empty()) {
        std::error_code ignored;
        platform::remove_file(path_, ignored);
    }
}

std::filesystem::path SpooledData::take_file() {
    if (!sealed_) throw std::logic_error("SpooledData::take_file before seal");
    close_file();
    return std::exchange(path_, {});
}

void SpooledData::close_file() const {
    std::error_code ignored;
    file_.close(ignored);
}

void SpooledData::spill() {
    std::error_code ec;
    for (int attempt = 0; attempt < TEMP_NAME_ATTEMPTS; ++attempt) {
        const std::string name = new_save_work_name();
        if (name.empty()) break;
        const fs::path candidate = temp_dir_ / path_from_utf8(name);
        file_ = platform::create_new_file(candidate, ec);
        if (file_) {
            path_ = candidate;
            break;
        }
        if (ec != std::errc::file_exists) break;
    }
    if (!file_) throw_io("cannot create a temporary file in", temp_dir_, ec);
    // The stream is unbuffered, so each piece is one write of its own size rather than a 4 KiB flush
    // plus the rest.
    if (!write_all(file_, memory_, ec)) throw_io("cannot write the temporary file", path_, ec);
    std::string().swap(memory_);
    if (budget_ != nullptr) budget_->give_back(std::exchange(budget_taken_, 0));
}

bool SpooledData::reserve_memory(std::size_t size) {
    if (size <= memory_.capacity()) return true;
    // The budget counts what is allocated, which grows ahead of what is held.
    const std::size_t capacity = std::min(memory_threshold_, std::max(size, 2 * memory_.capacity()));
    const std::size_t more = capacity - std::min(budget_taken_, capacity);
    if (budget_ != nullptr && !budget_->take(more)) return false;
    budget_taken_ += budget_ != nullptr ? more : 0;
    memory_.reserve(capacity);
    return true;
}

void SpooledData::append(std::string_view bytes) {
    if (sealed_) throw std::logic_error("SpooledData::append after seal");
    if (bytes.empty()) return;
    if (in_memory()) {
        if (memory_.size() + bytes.size() <= memory_threshold_ &&
            reserve_memory(memory_.size() + bytes.size())) {
            memory_.append(bytes);
            size_ += bytes.size();
            return;
        }
        spill();
    }
    std::error_code ec;
    if (last_op_read_) {
        // A read moved the position, and a stream needs a seek between reading and writing.
        if (!file_.seek_to_end(ec)) throw_io("cannot seek in the temporary file", path_, ec);
        last_op_read_ = false;
    }
    if (!write_all(file_, bytes, ec)) throw_io("cannot write the temporary file", path_, ec);
    size_ += bytes.size();
}

void SpooledData::seal() {
    if (sealed_) return;
    sealed_ = true;
    std::error_code ec;
    if (!file_.close(ec)) throw_io("cannot write the temporary file", path_, ec);
}

std::size_t SpooledData::read(std::uint64_t offset, std::span<char> into) const {
    if (offset >= size_ || into.empty()) return 0;
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), size_ - offset));
    if (in_memory()) {
        std::memcpy(into.data(), memory_.data() + offset, count);
        return count;
    }
    std::error_code ec;
    if (!file_) {
        file_ = platform::open_file_for_reading(path_, ec);
        if (!file_) throw_io("cannot open the temporary file", path_, ec);
    }
    last_op_read_ = true;
    if (!file_.seek(offset, ec) || !file_.read(into.first(count), ec))
        throw_io("cannot read the temporary file", path_, ec);
    if (sealed_ && offset + count == size_) close_file();  // read through: give the handle back
    return count;
}

// ---- FormPart --------------------------------------------------------------------------------------

std::string FormPart::text() const {
    if (!data) return {};
    std::string out(static_cast<std::size_t>(data->size()), '\0');
    std::size_t done = 0;
    while (done < out.size()) {
        const std::size_t n = data->read(done, std::span<char>(out.data() + done, out.size() - done));
        if (n == 0) break;
        done += n;
    }
    out.resize(done);
    return out;
}

// ---- boundary --------------------------------------------------------------------------------------

std::optional<std::string> multipart_boundary(std::string_view content_type) {
    const std::size_t semicolon = content_type.find(';');
    if (!iequals(trim(content_type.substr(0, semicolon)), "multipart/form-data")) return std::nullopt;
    if (semicolon == std::string_view::npos) return std::nullopt;
    const auto params = parse_header_params(content_type.substr(semicolon));
    if (!params) return std::nullopt;
    const HeaderParam* boundary = find_header_param(*params, "boundary");
    if (boundary == nullptr || !valid_boundary(boundary->value)) return std::nullopt;
    return boundary->value;
}

// ---- MultipartParser -------------------------------------------------------------------------------

MultipartParser::MultipartParser(const std::string& boundary, MultipartLimits limits,
                                 std::filesystem::path temp_dir)
    : limits_(limits), temp_dir_(std::move(temp_dir)) {
    if (!valid_boundary(boundary)) throw std::invalid_argument("invalid multipart boundary");
    delimiter_ = "\r\n--" + boundary;
    // The first delimiter may open the body without a CRLF in front: act as if one had just been seen.
    matched_ = 2;
}

void MultipartParser::feed(std::string_view chunk) {
    if (finished_) throw std::logic_error("MultipartParser::feed after finish");
    if (failed_) throw MultipartError("The form could not be read.");
    if (!chunk.empty()) empty_ = false;
    try {
        feed_unguarded(chunk);
    } catch (...) {
        failed_ = true;
        release();
        throw;
    }
}

Form MultipartParser::finish() {
    if (finished_) throw std::logic_error("MultipartParser::finish called twice");
    if (failed_) throw MultipartError("The form could not be read.");
    if (state_ != State::EPILOGUE && !empty_) {
        failed_ = true;
        release();
        if (state_ == State::PREAMBLE) throw MultipartError("The form holds no boundary line.");
        throw MultipartError("The form ended before its closing boundary.");
    }
    finished_ = true;
    return std::move(form_);
}

void MultipartParser::abandon() {
    failed_ = true;
    release();
}

void MultipartParser::release() {
    current_.reset();
    form_.parts.clear();
    std::string().swap(header_buf_);
}

void MultipartParser::feed_unguarded(std::string_view chunk) {
    std::size_t pos = 0;
    while (pos < chunk.size()) {
        switch (state_) {
            case State::PREAMBLE:
            case State::BODY:
                pos = scan_for_delimiter(chunk, pos);
                break;
            case State::AFTER_DELIMITER: {
                const char c = chunk[pos++];
                if (c == '-') {
                    state_ = State::DASH;
                } else if (is_ows(c)) {
                    state_ = State::PADDING;
                } else if (c == '\r') {
                    state_ = State::BOUNDARY_CR;
                } else {
                    throw MultipartError("The form has a malformed boundary line.");
                }
                break;
            }
            case State::DASH:
                if (chunk[pos++] != '-') throw MultipartError("The form has a malformed boundary line.");
                state_ = State::EPILOGUE;
                break;
            case State::PADDING: {
                const char c = chunk[pos++];
                if (c == '\r') {
                    state_ = State::BOUNDARY_CR;
                } else if (!is_ows(c)) {
                    throw MultipartError("The form has a malformed boundary line.");
                }
                break;
            }
            case State::BOUNDARY_CR:
                if (chunk[pos++] != '\n') throw MultipartError("The form has a malformed boundary line.");
                if (part_count_ >= limits_.max_parts)
                    throw MultipartError("The form has more than " + std::to_string(limits_.max_parts) +
                                         " parts.");
                ++part_count_;
                header_buf_ = "\r\n";  // the boundary line's own CRLF, so an empty header block is found too
                state_ = State::HEADERS;
                break;
            case State::HEADERS:
                pos = read_headers(chunk, pos);
                break;
            case State::EPILOGUE:
                return;  // everything after the close delimiter is ignored
        }
    }
}

// Looks for CRLF "--" boundary from chunk[pos]; everything before it is the current part's data (or the
// preamble). A match cut off by the end of the chunk is carried in matched_ without copying: the held
// bytes are delimiter_'s own first matched_ bytes. The boundary holds no CR, so CR appears in the
// delimiter only at its start; a failed match therefore never has to be re-examined from inside, and
// each byte is looked at no more than twice.
std::size_t MultipartParser::scan_for_delimiter(std::string_view chunk, std::size_t pos) {
    const std::size_t length = delimiter_.size();
    const auto on_delimiter = [this] {
        if (state_ == State::BODY) end_part();
        state_ = State::AFTER_DELIMITER;
    };
    if (matched_ > 0) {
        while (pos < chunk.size() && matched_ < length && chunk[pos] == delimiter_[matched_]) {
            ++pos;
            ++matched_;
        }
        if (matched_ == length) {
            matched_ = 0;
            on_delimiter();
            return pos;
        }
        if (pos == chunk.size()) return pos;
        const std::size_t held = matched_;
        matched_ = 0;
        emit(std::string_view(delimiter_).substr(0, held));
    }
    const std::size_t start = pos;
    while (true) {
        const void* cr = std::memchr(chunk.data() + pos, '\r', chunk.size() - pos);
        if (cr == nullptr) {
            emit(chunk.substr(start));
            return chunk.size();
        }
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(cr) - chunk.data());
        const std::size_t available = std::min(length, chunk.size() - at);
        std::size_t k = 1;
        while (k < available && chunk[at + k] == delimiter_[k]) ++k;
        if (k == length) {
            emit(chunk.substr(start, at - start));
            on_delimiter();
            return at + length;
        }
        if (k == available) {  // the chunk ended inside a possible delimiter
            emit(chunk.substr(start, at - start));
            matched_ = k;
            return chunk.size();
        }
        pos = at + k;  // chunk[at + k] may itself be the next CR
    }
}

std::size_t MultipartParser::read_headers(std::string_view chunk, std::size_t pos) {
    // The buffer holds the leading CRLF, the header lines and the blank line: no more than limit + 4
    // bytes when the block is within the limit, so one byte beyond that settles it.
    const std::size_t cap = limits_.max_part_header_bytes + 5;
    const std::size_t old_size = header_buf_.size();
    const std::size_t take = std::min(chunk.size() - pos, cap - old_size);
    header_buf_.append(chunk.substr(pos, take));
    const std::size_t end = header_buf_.find("\r\n\r\n", old_size >= 3 ? old_size - 3 : 0);
    if (end == std::string::npos) {
        if (header_buf_.size() >= cap)
            throw MultipartError("The headers of " + part_label(part_count_) + " of the form are over " +
                                 std::to_string(limits_.max_part_header_bytes) + " bytes.");
        return pos + take;
    }
    if (end > limits_.max_part_header_bytes)
        throw MultipartError("The headers of " + part_label(part_count_) + " of the form are over " +
                             std::to_string(limits_.max_part_header_bytes) + " bytes.");
    const std::size_t used = end + 4 - old_size;
    start_part(std::string_view(header_buf_).substr(2, end));
    header_buf_.clear();
    state_ = State::BODY;
    matched_ = 0;
    return pos + used;
}

void MultipartParser::start_part(std::string_view block) {
    std::optional<std::string> disposition;
    std::optional<std::string> content_type;
    std::optional<std::string>* last = nullptr;  // the header a folded line continues, if it is one we keep
    bool have_header = false;
    while (!block.empty()) {
        const std::size_t eol = block.find("\r\n");  // every line in the block ends with CRLF
        const std::string_view line = block.substr(0, eol);
        block.remove_prefix(eol + 2);
        if (is_ows(line.front())) {
            // An obsolete folded continuation: joined with one space.
            if (!have_header)
                throw MultipartError("The headers of " + part_label(part_count_) +
                                     " of the form are malformed.");
            const std::string_view more = trim(line);
            if (last != nullptr && !more.empty()) (** last += ' ') += more;
            continue;
        }
        const std::size_t colon = line.find(':');
        const std::string_view name =
            colon == std::string_view::npos ? std::string_view{} : trim(line.substr(0, colon));
        if (name.empty())
            throw MultipartError("The headers of " + part_label(part_count_) + " of the form are malformed.");
        have_header = true;
        last = nullptr;
        const std::string_view value = trim(line.substr(colon + 1));
        std::optional<std::string>* slot = iequals(name, "content-disposition") ? &disposition
                                           : iequals(name, "content-type")      ? &content_type
                                                                                : nullptr;
        if (slot != nullptr && !slot->has_value()) {  // the first of a repeated header counts
            *slot = std::string(value);
            last = slot;
        }
    }

    if (!disposition)
        throw MultipartError("P" + part_label(part_count_).substr(1) +
                             " of the form has no Content-Disposition header.");
    const std::string_view d = *disposition;
    const std::size_t semicolon = d.find(';');
    if (!iequals(trim(d.substr(0, semicolon)), "form-data"))
        throw MultipartError("The Content-Disposition header of " + part_label(part_count_) +
                             " is not form-data.");
    const auto params = semicolon == std::string_view::npos
                            ? std::optional<std::vector<HeaderParam>>(std::in_place)
                            : parse_header_params(d.substr(semicolon));
    if (!params)
        throw MultipartError("The Content-Disposition header of " + part_label(part_count_) +
                             " is malformed.");
    const HeaderParam* name = find_header_param(*params, "name");
    if (name == nullptr)
        throw MultipartError("P" + part_label(part_count_).substr(1) + " of the form has no field name.");

    FormPart part;
    part.name = name->quoted ? decode_form_escapes(name->value) : name->value;
    if (const HeaderParam* filename = find_header_param(*params, "filename")) {
        part.filename = filename->quoted ? decode_form_escapes(filename->value) : filename->value;
    } else if (const HeaderParam* extended = find_header_param(*params, "filename*")) {
        part.filename = decode_extended_value(extended->value);
        if (!part.filename)
            throw MultipartError("The file name in " + part_label(part_count_) +
                                 " of the form is malformed.");
    }
    part.content_type = content_type.value_or(std::string());
    const std::size_t threshold =
        std::min(limits_.memory_threshold,
                 limits_.max_memory_bytes - std::min(memory_used_, limits_.max_memory_bytes));
    part.data = std::make_shared<SpooledData>(threshold, temp_dir_, limits_.memory_budget);
    current_ = std::move(part);
}

void MultipartParser::emit(std::string_view bytes) {
    if (state_ != State::BODY || bytes.empty()) return;  // the preamble is dropped
    if (!current_->is_file() && current_->data->size() + bytes.size() > limits_.max_text_field_bytes)
        throw MultipartError("A text field of the form is longer than " +
                             std::to_string(limits_.max_text_field_bytes) + " bytes.");
    keep_part(*current_, [&] { current_->data->append(bytes); });
}

void MultipartParser::end_part() {
    keep_part(*current_, [&] { current_->data->seal(); });
    if (current_->data->in_memory()) memory_used_ += static_cast<std::size_t>(current_->data->size());
    form_.parts.push_back(std::move(*current_));
    current_.reset();
}

}  // namespace vyrel
