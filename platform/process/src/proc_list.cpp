// The process list from /proc, and the CSV that "tasklist /FO CSV /NH" prints for it.
#include "platform/process.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace platform::process {

namespace {

namespace fs = std::filesystem;

// /proc files report a size of 0, so they are read to their end rather than by their size.
// A command line is at most a few pages; more than this is cut off.
std::string read_small_file(const fs::path& path, std::size_t limit = 1u << 20) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text;
  char buf[4096];
  while (text.size() < limit && in.read(buf, sizeof buf).gcount() > 0)
    text.append(buf, static_cast<std::size_t>(in.gcount()));
  if (text.size() > limit) text.resize(limit);
  return text;
}

std::optional<Pid> pid_of(const std::string& name) {
  Pid pid = 0;
  auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc() || end != name.data() + name.size() || pid <= 0) return std::nullopt;
  return pid;
}

std::string name_of(const fs::path& dir) {
  std::string cmdline = read_small_file(dir / "cmdline");
  std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
  if (!argv0.empty()) return std::string(base_name(argv0));
  std::string comm = read_small_file(dir / "comm", 256);
  while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\r')) comm.pop_back();
  return comm;
}

// statm's second field is the resident set in pages.
std::uint64_t memory_kib_of(const fs::path& dir) {
  std::string statm = read_small_file(dir / "statm", 256);
  auto space = statm.find(' ');
  if (space == std::string::npos) return 0;
  std::uint64_t pages = 0;
  const char* begin = statm.data() + space + 1;
  std::from_chars(begin, statm.data() + statm.size(), pages);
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
  std::error_code ec;
  fs::directory_iterator it(root, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    auto pid = pid_of(it->path().filename().string());
    if (!pid) continue;
    std::string name = name_of(it->path());
    if (name.empty()) continue;  // gone while we looked
    out.push_back({*pid, std::move(name), memory_kib_of(it->path())});
  }
  std::sort(out.begin(), out.end(), [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
  return out;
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
