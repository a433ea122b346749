// Reading a whole file by path, and the running program's own path.
#include "file_io.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace korval {

namespace {

#ifdef _WIN32
// Paths travel through the tool as UTF-8; Windows opens files by their UTF-16 names, in
// binary mode so that the bytes, carriage returns included, arrive as they are on disk.
int open_for_reading(const std::string& path) {
    const std::wstring name = wide_from_utf8(path);
    const int fd = ::_wopen(name.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd >= 0) return fd;
    const int error = errno;
    // Windows refuses to open a directory as a file ("Permission denied"): say what it is.
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return -EISDIR;
    return -error;
}
#else
int open_for_reading(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd >= 0 ? fd : -errno;
}
#endif

}  // namespace

int read_whole_file(const std::string& path, std::string& contents) {
    contents.clear();
    const int fd = open_for_reading(path);
    if (fd < 0) return -fd;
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
        const auto got = ::read(fd, buffer, sizeof buffer);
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

std::string read_or_fail(const std::string& path, Layout layout, const std::string& what) {
    std::string contents;
    if (const int error = read_whole_file(path, contents); error != 0) fail_reading(path, error, layout, what);
    return contents;
}

std::string system_error_text(int error_number) { return std::strerror(error_number); }

#ifdef _WIN32
std::string program_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD len = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (len == 0) return "winKORVAL.exe";
        if (len < path.size()) {
            path.resize(len);
            return utf8_from_wide(path);
        }
        path.resize(path.size() * 2);  // truncated: try again with more room
    }
}

std::wstring wide_from_utf8(const std::string& text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int len = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(len), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), len);
    return wide;
}

std::string utf8_from_wide(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int len = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(len), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), len, nullptr, nullptr);
    return narrow;
}
#else
std::string program_path() {
    std::string path(4096, '\0');
    const ssize_t len = ::readlink("/proc/self/exe", path.data(), path.size());
    if (len <= 0) return "KORVAL";
    path.resize(static_cast<std::size_t>(len));
    return path;
}
#endif

}  // namespace korval
