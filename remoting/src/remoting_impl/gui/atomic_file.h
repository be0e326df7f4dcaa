// Replacing a small file so that a crash or a full disk leaves either the
// old content or the new, never a part of it.
#pragma once

#include <filesystem>
#include <string>

namespace remoting {

// Writes `data` to a temporary file beside `path`, flushes it to disk and
// renames it over `path`. False with `error` set when any step fails; the
// old file is then untouched and no temporary file is left.
bool WriteFileAtomically(const std::filesystem::path& path, const std::string& data,
                         std::string* error);

}  // namespace remoting
