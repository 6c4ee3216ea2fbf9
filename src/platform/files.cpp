#include "platform/files.hpp"

// The parts of File that are the same everywhere: the C streams underneath behave alike.
#include <cerrno>

namespace vyrel::platform {
namespace {

void set_errno(std::error_code& ec) { ec.assign(errno, std::generic_category()); }

}  // namespace

bool File::write(std::span<const char> bytes, std::error_code& ec) {
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), stream_.get()) != bytes.size()) {
        set_errno(ec);
        return false;
    }
    if (writeback_.add(bytes.size())) start_writeback_();
    ec.clear();
    return true;
}

bool File::read(std::span<char> into, std::error_code& ec) {
    errno = 0;
    if (std::fread(into.data(), 1, into.size(), stream_.get()) != into.size()) {
        // A file shorter than it should be sets no errno.
        if (errno == 0) errno = EIO;
        set_errno(ec);
        return false;
    }
    ec.clear();
    return true;
}

bool File::seek_to_end(std::error_code& ec) {
    if (std::fseek(stream_.get(), 0, SEEK_END) != 0) {
        set_errno(ec);
        return false;
    }
    ec.clear();
    return true;
}

bool File::close(std::error_code& ec) {
    ec.clear();
    if (!stream_) return true;
    if (std::fclose(stream_.release()) != 0) {
        set_errno(ec);
        return false;
    }
    return true;
}

}  // namespace vyrel::platform
