// The process list from /proc, and the CSV that "tasklist /FO CSV /NH" prints for it.
#include "platform/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace platform::process {

namespace {

// The pid folders of this user's processes below a proc root, read with plain system calls: the
// simulator detection scans them every second, and most of that time is the opening and reading
// of small files. A game runs as the user who plays it, so another user's processes are skipped
// unread: they could only slow the scan down (their command lines can be megabytes long) or pass
// for a game. The kernel gives a process's folder its effective user.
class ProcScan {
 public:
  explicit ProcScan(const std::string& root) : dir_(::opendir(root.c_str())), user_(::geteuid()) {}
  ~ProcScan() {
    if (dir_) ::closedir(dir_);
  }
  ProcScan(const ProcScan&) = delete;
  ProcScan& operator=(const ProcScan&) = delete;

  bool readable() const { return dir_ != nullptr; }

  // Calls visit(pid) for each pid folder; the scan's reads then look into that folder.
  template <class Visit>
  void each(Visit&& visit) {
    while (const dirent* entry = ::readdir(dir_)) {
      Pid pid = 0;
      const std::string_view name = entry->d_name;
      auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
      if (ec != std::errc() || end != name.data() + name.size() || pid <= 0) continue;
      struct stat info {};
      if (::fstatat(::dirfd(dir_), entry->d_name, &info, 0) != 0 || info.st_uid != user_) continue;
      pid_ = name;
      visit(pid);
    }
  }

  // The start of the current process's `file` (at most the buffer's size); empty when it cannot
  // be read. /proc files report a size of 0, so they are read rather than sized.
  std::string_view read(const char* file) {
    const int fd = open(file);
    if (fd < 0) return {};
    const ssize_t n = ::read(fd, buffer_, sizeof buffer_);
    ::close(fd);
    return n > 0 ? std::string_view(buffer_, static_cast<std::size_t>(n)) : std::string_view{};
  }

  // argv[0] from the first read of the command line (the buffer's size, a path of a thousand
  // characters four times over); empty when it does not end within that read. A process may
  // rewrite its command line to megabytes without a NUL, which are never read.
  std::string_view argv0() {
    const std::string_view start = read("cmdline");
    const auto nul = start.find('\0');
    if (nul != std::string_view::npos) return start.substr(0, nul);
    return start.size() < sizeof buffer_ ? start : std::string_view{};
  }

 private:
  int open(const char* file) {
    char path[64];
    const int length = std::snprintf(path, sizeof path, "%.*s/%s", static_cast<int>(pid_.size()), pid_.data(), file);
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof path) return -1;
    return ::openat(::dirfd(dir_), path, O_RDONLY | O_CLOEXEC);
  }

  DIR* dir_;
  uid_t user_;
  std::string_view pid_;  // the current folder's name, valid while its entry is
  char buffer_[4096];
};

// The last component of argv[0]; the kernel's comm when the command line is empty or argv[0] too
// long to read.
std::string name_of(ProcScan& scan) {
  if (const auto argv0 = scan.argv0(); !argv0.empty()) return std::string(base_name(argv0));
  std::string_view comm = scan.read("comm");
  while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\r')) comm.remove_suffix(1);
  return std::string(comm);
}

// statm's second field is the resident set in pages.
std::uint64_t memory_kib_of(ProcScan& scan) {
  const std::string_view statm = scan.read("statm");
  auto space = statm.find(' ');
  if (space == std::string_view::npos) return 0;
  std::uint64_t pages = 0;
  std::from_chars(statm.data() + space + 1, statm.data() + statm.size(), pages);
  static const long page_size = ::sysconf(_SC_PAGESIZE);
  return pages * static_cast<std::uint64_t>(page_size > 0 ? page_size : 4096) / 1024;
}

std::string csv_field(std::string_view field) {
  std::string out = "\"";
  for (char c : field) {
    if (c == '"') out += '"';  // CSV doubles a quote inside a field
    out += c;
  }
  out += '"';
  return out;
}

std::string with_thousands(std::uint64_t value) {
  std::string digits = std::to_string(value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace

std::string proc_root() {
  const char* dir = std::getenv("VANTOREL_PROC_DIR");
  return dir && *dir ? dir : "/proc";
}

std::vector<ProcessEntry> list_processes() { return list_processes(proc_root()); }

std::vector<ProcessEntry> list_processes(const std::string& root) {
  std::vector<ProcessEntry> out;
  ProcScan scan(root);
  if (!scan.readable()) return out;
  scan.each([&](Pid pid) {
    std::string name = name_of(scan);
    if (name.empty()) return;  // gone while we looked
    out.push_back({pid, std::move(name), memory_kib_of(scan)});
  });
  std::sort(out.begin(), out.end(), [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
  return out;
}

std::optional<std::vector<std::string>> process_names() { return process_names(proc_root()); }

std::optional<std::vector<std::string>> process_names(const std::string& root) {
  ProcScan scan(root);
  if (!scan.readable()) return std::nullopt;
  std::vector<std::string> names;
  scan.each([&](Pid) {
    if (std::string name = name_of(scan); !name.empty()) names.push_back(std::move(name));
  });
  return names;
}

std::string tasklist_csv(const std::vector<ProcessEntry>& processes) {
  std::string out;
  for (const auto& p : processes) {
    out += csv_field(p.name);
    out += ',';
    out += csv_field(std::to_string(p.pid));
    out += ",\"Console\",\"1\",";
    out += csv_field(with_thousands(p.memory_kib) + " K");
    out += "\r\n";
  }
  return out;
}

}  // namespace platform::process
