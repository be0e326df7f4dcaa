// Reads what the probe child (process_launcher_osx_probe_child.cc) recorded.
// Test code only.
#pragma once

#include <dirent.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace process_launcher::probe {

struct Record {
  std::vector<std::string> argv;
  std::string stdin_bytes;
  std::string fds;  // "0 1 2 "
  // Kept as the child cut it from /proc, with the leading tab; MaskHas parses it.
  std::string sigign;
  std::string sigblk;
};

// Walks the text once, in the order the child writes its fields. A field out of place gives no
// record, and so does a file that cannot be opened, since its text is empty.
inline std::optional<Record> ReadRecord(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  size_t pos = 0;
  // The length comes first because the value may hold newlines or NULs. For "stdin:3:tok" and a
  // newline, it takes 3 bytes after the second colon, then steps over the newline.
  auto sized = [&](const std::string& tag, std::string& out) {
    if (text.compare(pos, tag.size(), tag) != 0) return false;
    pos += tag.size();
    size_t colon = text.find(':', pos);
    if (colon == std::string::npos) return false;
    size_t n = std::stoul(text.substr(pos, colon - pos));
    out = text.substr(colon + 1, n);
    pos = colon + 1 + n + 1;
    return true;
  };
  auto line = [&](const std::string& tag, std::string& out) {
    if (text.compare(pos, tag.size(), tag) != 0) return false;
    size_t end = text.find('\n', pos);
    out = text.substr(pos + tag.size(), end - pos - tag.size());
    pos = end + 1;
    return true;
  };
  Record r;
  std::string args;
  if (!sized("argv:", args) || !sized("stdin:", r.stdin_bytes) || !line("fds:", r.fds) || !line("sigign:", r.sigign) ||
      !line("sigblk:", r.sigblk)) {
    return std::nullopt;
  }
  // A NUL follows every argument, so an empty one survives as an empty string and the last adds no
  // extra item.
  for (size_t start = 0; start < args.size();) {
    size_t nul = args.find('\0', start);
    r.argv.push_back(args.substr(start, nul - start));
    start = nul + 1;
  }
  return r;
}

// Every record in `dir`.
inline std::vector<Record> ReadAll(const std::string& dir) {
  std::vector<Record> records;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      // Passes over the child's ".tmp" file, which may still be half written; the rename to
      // ".probe" comes after it is closed.
      if (name.size() > 6 && name.substr(name.size() - 6) == ".probe") {
        if (auto r = ReadRecord(dir + "/" + name)) records.push_back(*r);
      }
    }
    closedir(d);
  }
  return records;
}

// Whether bit `signal` is set in a /proc mask such as "\t0000000000001000".
inline bool MaskHas(const std::string& mask, int signal) {
  const unsigned long long bits = std::stoull(mask, nullptr, 16);
  // Signals count from 1 and bits from 0: signal 13 is bit 12, the 1000 (hexadecimal) in the
  // example above.
  return (bits >> (signal - 1)) & 1ULL;
}

}  // namespace process_launcher::probe
