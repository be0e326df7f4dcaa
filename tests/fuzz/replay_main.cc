// Plain driver for the fuzz targets, built without libFuzzer:
//   fuzz_replay <target> <input file or folder>...
// feeds every file (folders are walked, in name order) once through the
// target's entry point. CTest replays the seed corpora with it; it also
// replays a saved crash input in an ordinary build.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Each target's LLVMFuzzerTestOneInput, renamed VelmoraFuzz_<target>.
#define VELMORA_FUZZ_ENTRY(name) extern "C" int VelmoraFuzz_##name(const uint8_t*, size_t);
#include "tests/fuzz/fuzz_entries.inc"
#undef VELMORA_FUZZ_ENTRY

namespace {

using Entry = int (*)(const uint8_t*, size_t);

struct Target {
  const char* name;
  Entry entry;
};

#define VELMORA_FUZZ_ENTRY(name) {#name, VelmoraFuzz_##name},
constexpr Target kTargets[] = {
#include "tests/fuzz/fuzz_entries.inc"
};
#undef VELMORA_FUZZ_ENTRY

bool RunFile(Entry entry, const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return false;
  }
  const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
  // A copy of exactly the input's size, so that a read past its end is
  // caught when a memory checker is in use.
  std::vector<uint8_t> exact(bytes.begin(), bytes.end());
  entry(exact.empty() ? nullptr : exact.data(), exact.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  Entry entry = nullptr;
  if (argc >= 3) {
    for (const Target& t : kTargets) {
      if (std::strcmp(t.name, argv[1]) == 0) entry = t.entry;
    }
  }
  if (!entry) {
    std::fprintf(stderr, "usage: %s <target> <input file or folder>...\ntargets:", argv[0]);
    for (const Target& t : kTargets) std::fprintf(stderr, " %s", t.name);
    std::fprintf(stderr, "\n");
    return 2;
  }
  bool ok = true;
  bool any = false;
  for (int i = 2; i < argc; ++i) {
    const fs::path arg(argv[i]);
    std::error_code ec;
    std::vector<fs::path> files;
    if (fs::is_directory(arg, ec)) {
      for (auto it = fs::recursive_directory_iterator(arg, ec);
           !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file()) files.push_back(it->path());
      }
      if (ec) {
        std::fprintf(stderr, "cannot list %s\n", arg.c_str());
        ok = false;
      }
      std::sort(files.begin(), files.end());
    } else {
      files.push_back(arg);
    }
    for (const fs::path& f : files) {
      ok = RunFile(entry, f) && ok;
      any = true;
    }
  }
  if (!any) {
    std::fprintf(stderr, "no inputs found\n");
    return 1;
  }
  return ok ? 0 : 1;
}
