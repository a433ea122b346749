// Reading a whole file by path, and the running program's own path.
#include "file_io.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korval {

int read_whole_file(const std::string& path, std::string& contents) {
    contents.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat info {};
    if (::fstat(fd, &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            ::close(fd);
            return EISDIR;
        }
        // Regular files are read in one allocation; pipes and the like grow as they come.
        if (S_ISREG(info.st_mode) && info.st_size > 0) contents.reserve(static_cast<std::size_t>(info.st_size));
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            contents.append(buffer, static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // end of file, or a read error: keep what was read
        }
    }
    ::close(fd);
    return 0;
}

std::string system_error_text(int error_number) { return std::strerror(error_number); }

std::string program_path() {
    std::string path(4096, '\0');
    const ssize_t len = ::readlink("/proc/self/exe", path.data(), path.size());
    if (len <= 0) return "KORVAL";
    path.resize(static_cast<std::size_t>(len));
    return path;
}

}  // namespace korval
