// Reading a whole file by path, and the running program's own path.
#pragma once

#include <string>

#include "error.hpp"

namespace korval {

/// Reads the file at `path` whole into `contents`. Returns 0, or the system's error
/// number when the file cannot be opened (a directory gives EISDIR). A read error after
/// opening ends the reading: what was read so far is kept.
int read_whole_file(const std::string& path, std::string& contents);

/// The bytes of the file at `path`, read whole; when it cannot be opened, fails with `what`
/// ("Error while reading"), the path and the system's reason, laid out as `layout` says.
std::string read_or_fail(const std::string& path, Layout layout, const std::string& what = "Error while reading");

/// The system's text for an error number, as strerror gives it.
std::string system_error_text(int error_number);

/// The full path of the running program file, as the system reports it.
std::string program_path();

#ifdef _WIN32
/// UTF-8 text as the UTF-16 that Windows takes for names, and back.
std::wstring wide_from_utf8(const std::string& text);
std::string utf8_from_wide(const std::wstring& text);
#endif

}  // namespace korval
