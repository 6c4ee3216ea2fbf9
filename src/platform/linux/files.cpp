#include "platform/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace vyrel::platform {

std::FILE* create_new_file(const std::filesystem::path& path, std::error_code& ec) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        ec.assign(errno, std::generic_category());
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        ec.assign(errno, std::generic_category());
        ::close(fd);
        return nullptr;
    }
    std::setvbuf(file, nullptr, _IONBF, 0);
    ec.clear();
    return file;
}

std::tm local_time(std::time_t moment) {
    std::tm result{};
    localtime_r(&moment, &result);
    return result;
}

}  // namespace vyrel::platform
