// Test stand-in for a launched program. Reads standard input to its end,
// then writes into $VELMORA_PROBE_DIR/<pid>.probe (through a rename, so a
// reader sees a whole file):
//   argv: the arguments, NUL-separated
//   stdin: the bytes read
//   fds: the descriptors open at start, space-separated
//   sigign / sigblk: the ignored and blocked signal masks from /proc
// $VELMORA_PROBE_SLEEP_MS, when set, makes it wait that long before exiting.
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  std::string fds;
  if (DIR* dir = opendir("/proc/self/fd")) {
    const int own = dirfd(dir);
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.' || std::atoi(e->d_name) == own) continue;
      fds += std::string(e->d_name) + " ";
    }
    closedir(dir);
  }
  std::string input;
  char buf[512];
  for (;;) {
    ssize_t n = read(0, buf, sizeof(buf));
    if (n > 0) {
      input.append(buf, n);
    } else if (n == 0) {
      break;
    } else {
      return 2;
    }
  }
  std::string sigign, sigblk;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigIgn:", 0) == 0) sigign = line.substr(7);
    if (line.rfind("SigBlk:", 0) == 0) sigblk = line.substr(7);
  }
  const char* out_dir = std::getenv("VELMORA_PROBE_DIR");
  if (out_dir) {
    std::string args;
    for (int i = 0; i < argc; ++i) args += std::string(argv[i]) + '\0';
    const std::string base = std::string(out_dir) + "/" + std::to_string(getpid());
    {
      std::ofstream out(base + ".tmp", std::ios::binary);
      out << "argv:" << args.size() << ":" << args << "\nstdin:" << input.size() << ":" << input << "\nfds:" << fds
          << "\nsigign:" << sigign << "\nsigblk:" << sigblk << "\n";
    }
    std::rename((base + ".tmp").c_str(), (base + ".probe").c_str());
  }
  if (const char* sleep_ms = std::getenv("VELMORA_PROBE_SLEEP_MS")) usleep(std::atoi(sleep_ms) * 1000);
  return 0;
}
