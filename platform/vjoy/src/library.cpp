// Run-time loading of the vJoy stand-in with dlopen, in the search order the program expects.
#include "platform/paths.hpp"
#include "platform/user_file.hpp"
#include "platform/vjoy.hpp"

#include <dlfcn.h>
#include <fcntl.h>

#include <system_error>

namespace platform::vjoy {

namespace {
std::string last_dl_error(std::string_view fallback) {
  const char* text = ::dlerror();
  return text ? std::string(text) : std::string(fallback);
}
}  // namespace

std::expected<Library, std::string> Library::open(const std::string& path_or_name) {
  // A path names a place in the user's folders (the drive root, a Wine prefix), where any program
  // of the user's may plant something: only a regular file of the user's or root's is loaded,
  // and the loader never waits on a FIFO. A file that does not open is the loader's to report.
  if (path_or_name.find('/') != std::string::npos) {
    auto file = open_own_file(path_or_name, O_RDONLY, 0, Owner::user_or_root);
    if (!file && file.error().refused) return std::unexpected(file.error().text);
  }
  ::dlerror();
  // RTLD_LOCAL keeps the library's symbols to itself; everything is resolved through symbol().
  void* handle = ::dlopen(path_or_name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return std::unexpected(last_dl_error(path_or_name + ": cannot be loaded"));
  return Library(handle);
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
