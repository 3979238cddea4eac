// Run-time loading of the vJoy stand-in with dlopen, in the search order the program expects.
#include "platform/paths.hpp"
#include "platform/user_file.hpp"
#include "platform/vjoy.hpp"
#include "shell/try.hpp"

#include <dlfcn.h>
#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace platform::vjoy {

namespace {
std::string last_dl_error(std::string_view fallback) {
  const char* text = ::dlerror();
  return text ? std::string(text) : std::string(fallback);
}

// The loader knows a library by the name it was loaded by, and answers a name it knows with the
// library it loaded under it, without opening anything. A descriptor's number comes back for the
// next file opened once it is closed, so "/proc/self/fd/<n>" would name an earlier library again:
// each load takes a number that no load before it in this process has used.
std::expected<FileDescriptor, std::string> with_new_number(const FileDescriptor& file) {
  static std::atomic<int> least{0};
  for (int from = least.load();;) {
    FileDescriptor copy(::fcntl(file.get(), F_DUPFD_CLOEXEC, from));
    if (!copy) return std::unexpected(std::string(std::strerror(errno)));
    // Another load took a number meanwhile: `from` is now the least left, and this copy closes.
    if (least.compare_exchange_strong(from, copy.get() + 1)) return copy;
  }
}

// The handle of the library loaded by `name`; the loader's error speaks of `shown`.
std::expected<void*, std::string> load(const std::string& name, std::string_view shown) {
  ::dlerror();
  // RTLD_LOCAL keeps the library's symbols to itself; everything is resolved through symbol().
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::string error = last_dl_error(std::string(shown) + ": cannot be loaded");
    if (error.starts_with(name)) error.replace(0, name.size(), shown);
    return std::unexpected(std::move(error));
  }
  return handle;
}

}  // namespace

std::expected<Library, std::string> Library::open(const std::string& path_or_name) {
  std::expected<void*, std::string> handle;
  if (path_or_name.find('/') == std::string::npos) {
    handle = load(path_or_name, path_or_name);
  } else {
    // A path names a place in the user's folders (the drive root, a Wine prefix), where any
    // program of the user's may plant something: only a regular file of the user's or root's is
    // loaded, and the loader never waits on a FIFO. Installed libraries are often links, which
    // are followed; the loader then reads the very file that was checked, through its
    // descriptor, so nothing put at the path meanwhile is loaded instead.
    auto file = open_installed_file(path_or_name, Owner::user_or_root);
    if (!file) return std::unexpected(file.error().text);
    auto numbered = with_new_number(*file);
    if (!numbered) return std::unexpected("cannot load " + path_or_name + ": " + numbered.error());
    handle = load("/proc/self/fd/" + std::to_string(numbered->get()), path_or_name);
  }
  VANTOREL_TRY(handle);
  return Library(*handle);
}

Library::Library(Library&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }

Library& Library::operator=(Library&& other) noexcept {
  if (this != &other) {
    if (handle_) ::dlclose(handle_);
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

Library::~Library() {
  if (handle_) ::dlclose(handle_);
}

std::expected<void*, std::string> Library::symbol(const char* name) const {
  if (!handle_) return std::unexpected(std::string("no library loaded"));
  ::dlerror();
  void* address = ::dlsym(handle_, name);
  if (!address) return std::unexpected(last_dl_error(std::string("undefined symbol: ") + name));
  return address;
}

std::expected<Library, std::string> open_by_bare_name(std::string_view file) {
  // dlopen of a bare name never looks beside the executable; Windows' DLL search does, first.
  if (auto exe = paths::executable_path()) {
    auto beside = exe->parent_path() / file;
    std::error_code ec;
    if (fs::exists(beside, ec)) {
      if (auto lib = Library::open(beside.string())) return lib;
    }
  }
  return Library::open(std::string(file));
}

}  // namespace platform::vjoy
