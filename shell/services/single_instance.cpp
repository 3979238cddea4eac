// One instance per user: the first start takes a lock file and listens on a Unix socket beside it
// in $XDG_RUNTIME_DIR; a later start connects, hands over its argv and working directory, and ends
// with exit code 0. Only processes of the same user are heard (SO_PEERCRED), in both directions.
// The instance hears several starts at once, each within its own deadline, so a start that is slow
// to send (or never ends its message) holds up no other.
#include "shell/services/services.hpp"
#include "shell/try.hpp"

#include "platform/user_file.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stop_token>
#include <thread>

namespace shell::services {

namespace {

using platform::FileDescriptor;

constexpr log::Target kSingleInstanceLog{"shell::single_instance"};
constexpr std::size_t kMaxMessageBytes = 1024 * 1024;
constexpr int kIoTimeoutMs = 2000;
// A start has this long from its connection to send its whole message; the instance hears at most
// kMaxCallers at once (the rest wait in the socket's queue), so what they hold is bounded too.
constexpr auto kCallerTime = std::chrono::milliseconds(kIoTimeoutMs);
constexpr std::size_t kMaxCallers = 8;
// How long a start waits for the holder of the instance lock to listen, looking every kHolderPoll.
constexpr auto kHolderWait = std::chrono::seconds(30);
constexpr auto kHolderPoll = std::chrono::milliseconds(10);

std::string errno_text() { return std::strerror(errno); }

bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

sockaddr_un address_of(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

bool wait_for(int fd, short events) {
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, kIoTimeoutMs) == 1;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    if (!wait_for(fd, POLLOUT)) return false;
    const auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until the peer closes its side; nullopt on a time-out, an error or too much data.
std::optional<std::string> read_all(int fd, std::size_t limit) {
  std::string data;
  char buffer[4096];
  for (;;) {
    if (!wait_for(fd, POLLIN)) return std::nullopt;
    const auto n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return data;
    data.append(buffer, static_cast<std::size_t>(n));
    if (data.size() > limit) return std::nullopt;
  }
}

std::string working_directory() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

// The running instance's side: holds the instance lock and accepts hand-overs until the process
// ends.
struct Listener {
  FileDescriptor lock;
  FileDescriptor socket;
  std::jthread thread;
};

// A second start being heard: what it has sent so far, and until when it may send.
struct Caller {
  FileDescriptor fd;
  std::string message;
  std::chrono::steady_clock::time_point deadline;
};

// Hands a whole message over to the program, on the user-interface thread.
void answer(App& app, const Caller& caller, const SecondInstanceFn& callback) {
  auto start = decode_second_start(caller.message);
  if (!start) {
    kSingleInstanceLog.warn("second start message dropped: {}", start.error());
    return;
  }
  // Two bytes into a socket whose peer waits for them: the buffer has room.
  [[maybe_unused]] auto sent = ::send(caller.fd.get(), "ok", 2, MSG_NOSIGNAL);
  app.run_on_ui([&app, callback, start = std::move(*start)] {
    // The deep-link service looks at the arguments before the program's own callback does.
    if (auto links = app.state<DeepLinks>())
      if (auto url = links->accept_args(start.args)) app.emit("deep-link://new-url", json::array({*url}));
    if (callback) callback(app, start.args, start.cwd);
  });
}

// Reads what the caller has sent; true while its message is not yet whole.
bool still_sending(App& app, Caller& caller, const SecondInstanceFn& callback) {
  char buffer[4096];
  for (;;) {
    const auto n = ::recv(caller.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n < 0) {
      kSingleInstanceLog.warn("second start message dropped: {}", errno_text());
      return false;
    }
    if (n == 0) {
      answer(app, caller, callback);
      return false;
    }
    caller.message.append(buffer, static_cast<std::size_t>(n));
    if (caller.message.size() > kMaxMessageBytes) {
      kSingleInstanceLog.warn("second start message dropped: larger than {} bytes", kMaxMessageBytes);
      return false;
    }
  }
}

void accept_caller(int listen_fd, std::vector<Caller>& callers) {
  FileDescriptor fd(::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!fd) return;
  if (!peer_is_same_user(fd.get())) {
    kSingleInstanceLog.warn("second start from another user refused");
    return;
  }
  callers.push_back({std::move(fd), {}, std::chrono::steady_clock::now() + kCallerTime});
}

// Sleeps in poll() until a second start connects or sends, a caller's deadline comes, or the
// program ends: an idle program in the tray wakes for neither a clock nor a timer here. The stop
// request is written to an eventfd beside the socket, so that it ends the wait at once.
void listen_loop(std::stop_token stop, App& app, int listen_fd, SecondInstanceFn callback) {
  FileDescriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) {
    kSingleInstanceLog.error("second starts are not heard: eventfd: {}", errno_text());
    return;
  }
  std::stop_callback on_stop(stop, [fd = wake.get()] {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(fd, &one, sizeof one);
  });
  std::vector<Caller> callers;
  std::vector<pollfd> fds;
  while (!stop.stop_requested()) {
    fds.assign({{wake.get(), POLLIN, 0}, {callers.size() < kMaxCallers ? listen_fd : -1, POLLIN, 0}});
    for (const auto& caller : callers) fds.push_back({caller.fd.get(), POLLIN, 0});
    int timeout = -1;
    if (!callers.empty()) {
      const auto first = std::min_element(callers.begin(), callers.end(),
                                          [](const Caller& a, const Caller& b) { return a.deadline < b.deadline; });
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(first->deadline - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      kSingleInstanceLog.error("second starts are no longer heard: poll: {}", errno_text());
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    std::vector<Caller> sending;
    for (std::size_t i = 0; i < callers.size(); ++i) {
      auto& caller = callers[i];
      if (fds[i + 2].revents != 0 && !still_sending(app, caller, callback)) continue;
      if (now >= caller.deadline) {
        kSingleInstanceLog.warn("second start message dropped: not sent whole within {} s", kIoTimeoutMs / 1000);
        continue;
      }
      sending.push_back(std::move(caller));
    }
    callers = std::move(sending);
    if (fds[1].revents & POLLIN) accept_caller(listen_fd, callers);
  }
}

// Where the instances meet. A socket's address holds at most 107 bytes, and a private folder deep
// in a long cache path does not fit in it: the folder is then reached through a descriptor of it,
// as /proc/self/fd/<n>/<name>, which each start opens for itself and checks is still the user's
// private folder. So every start meets at the same socket, however long its path.
struct SocketPlace {
  std::string path;       // the socket's own: for messages, the lock beside it, a stale one's removal
  FileDescriptor folder;  // held while `address` reaches the socket through it
  std::string address;
};

std::expected<SocketPlace, std::string> socket_place(std::string path) {
  SocketPlace place;
  place.path = std::move(path);
  if (place.path.size() < sizeof(sockaddr_un::sun_path)) {
    place.address = place.path;
    return place;
  }
  const std::filesystem::path file(place.path);
  const std::string folder = file.parent_path().string();
  place.folder = FileDescriptor(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!place.folder) return std::unexpected("open " + folder + ": " + errno_text());
  struct stat info {};
  if (::fstat(place.folder.get(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & 077) != 0)
    return std::unexpected(folder + " is not a private folder of this user");
  place.address = "/proc/self/fd/" + std::to_string(place.folder.get()) + "/" + file.filename().string();
  if (place.address.size() >= sizeof(sockaddr_un::sun_path))
    return std::unexpected("socket path too long: " + place.path);
  return place;
}

enum class Handover { done, absent, stale };

// A second start: connect and hand over. absent when there is no socket, stale when nobody
// listens at it (left by an instance that crashed, or not yet listening). The errors name the
// program as `product`, for the message that the start ends with.
std::expected<Handover, std::string> try_handover(const SocketPlace& place, const std::vector<std::string>& args,
                                                  const std::string& product) {
  const std::string& path = place.path;
  FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected("socket: " + errno_text());
  auto addr = address_of(place.address);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == ENOENT) return Handover::absent;
    if (errno == ECONNREFUSED) return Handover::stale;
    return std::unexpected("connect " + path + ": " + errno_text());
  }
  // Our argv goes only to a listener of our own user.
  if (!peer_is_same_user(fd.get())) return std::unexpected(path + " belongs to another user");
  // The instance would drop a longer message unread: said here, before a byte of it goes.
  const std::string message = encode_second_start(args, working_directory());
  if (message.size() > kMaxMessageBytes)
    return std::unexpected(fmt::format(
        "{} is already running; the arguments of this start are too long to hand over to it: {} bytes, at most {}",
        product, message.size(), kMaxMessageBytes));
  if (!write_all(fd.get(), message))
    return std::unexpected(product + " is already running but did not take the arguments of this start");
  ::shutdown(fd.get(), SHUT_WR);
  // A stopped or busy instance still takes the message once it runs: it waits in the socket.
  auto ack = read_all(fd.get(), 16);
  if (!ack || *ack != "ok")
    return std::unexpected(
        fmt::format("{} is already running but did not confirm the hand-over of this start's arguments within {} s",
                    product, kIoTimeoutMs / 1000));
  return Handover::done;
}

// The socket is made with mode 0600; the error is an errno.
std::expected<FileDescriptor, int> listen_at(const SocketPlace& place) {
  FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(errno);
  auto addr = address_of(place.address);
  const auto old_mask = ::umask(0077);
  const int bound = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  const int bind_errno = errno;
  ::umask(old_mask);
  if (bound != 0) return std::unexpected(bind_errno);
  if (::listen(fd.get(), 8) != 0) return std::unexpected(errno);
  return fd;
}

}  // namespace

std::expected<std::string, std::string> instance_socket_path(const std::string& identifier) {
  const std::string name = (identifier.empty() ? std::string("shell-app") : identifier) + ".instance";
  // $XDG_RUNTIME_DIR when it names a folder that can hold the socket; a session that sets it
  // wrongly (a relative path, a folder gone, a file, a path too long for a socket address) starts
  // as one without it.
  if (auto run = platform::session_runtime_dir()) {
    std::string path = (*run / name).string();
    if (path.size() < sizeof(sockaddr_un::sun_path)) return path;
  }
  // The user's own fallback folder, which must be private; never one of the shared temporary
  // folder, which another user could make first and so keep the program from starting.
  auto folder = VANTOREL_TRY(platform::fallback_runtime_dir());
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run)
    kSingleInstanceLog.warn("XDG_RUNTIME_DIR={} cannot hold the instance socket; using {}", run, folder.string());
  return (folder / name).string();
}

std::string encode_second_start(const std::vector<std::string>& args, const std::string& cwd) {
  json args_json = json::array();
  for (const auto& a : args) args_json.push_back(a);
  return to_text(json{{"args", std::move(args_json)}, {"cwd", cwd}});
}

std::expected<SecondStart, std::string> decode_second_start(std::string_view text) {
  auto parsed = parse_json(text, 4);
  if (!parsed) return std::unexpected("not JSON: " + parsed.error());
  if (!parsed->is_object()) return std::unexpected(std::string("not an object"));
  auto args = parsed->find("args");
  auto cwd = parsed->find("cwd");
  if (args == parsed->end() || !args->is_array()) return std::unexpected(std::string("no argument list"));
  if (cwd == parsed->end() || !cwd->is_string()) return std::unexpected(std::string("no working directory"));
  SecondStart start;
  for (const auto& a : *args) {
    if (!a.is_string()) return std::unexpected(std::string("an argument is not a text"));
    start.args.push_back(a.get<std::string>());
  }
  if (start.args.empty()) return std::unexpected(std::string("the argument list is empty"));
  start.cwd = cwd->get<std::string>();
  return start;
}

Plugin single_instance_plugin(SecondInstanceFn on_second_instance) {
  return Plugin("single-instance")
      .setup([callback = std::move(on_second_instance)](App& app) -> std::expected<void, std::string> {
        auto socket_path = VANTOREL_TRY(instance_socket_path(app.context().identifier));
        auto place = VANTOREL_TRY(socket_place(std::move(socket_path)));
        const std::string& path = place.path;
        auto hand_over = [&](Handover handed) {
          if (handed != Handover::done) return;
          log::flush();
          std::_Exit(0);
        };
        const std::string product =
            app.context().product_name.empty() ? std::string("the program") : app.context().product_name;
        auto handed = try_handover(place, app.args(), product);
        VANTOREL_TRY(handed);
        hand_over(*handed);

        // No instance answers. The lock decides which start becomes one: only its holder removes a
        // socket left by a crash, so a start never unlinks the socket another has just bound. The
        // others wait for the holder to listen, and hand over to it.
        const std::string lock_path = path + ".lock";
        FileDescriptor lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!lock) return std::unexpected("open " + lock_path + ": " + errno_text());
        for (const auto until = std::chrono::steady_clock::now() + kHolderWait;
             ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0;) {
          if (errno != EWOULDBLOCK && errno != EINTR) return std::unexpected("lock " + lock_path + ": " + errno_text());
          if (std::chrono::steady_clock::now() >= until)
            return std::unexpected("another start holds " + lock_path + " and does not take the hand-over");
          std::this_thread::sleep_for(kHolderPoll);
          handed = try_handover(place, app.args(), product);
          VANTOREL_TRY(handed);
          hand_over(*handed);
        }
        // Holding the lock, this start is the only one that can listen: a socket still there is stale.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
          return std::unexpected("unlink " + path + ": " + errno_text());
        auto fd = listen_at(place);
        if (!fd) return std::unexpected("listen at " + path + ": " + std::strerror(fd.error()));
        auto listener = std::make_shared<Listener>();
        listener->lock = std::move(lock);
        listener->socket = std::move(*fd);
        listener->thread = std::jthread([&app, listen_fd = listener->socket.get(), callback](std::stop_token stop) {
          listen_loop(stop, app, listen_fd, callback);
        });
        app.manage(std::move(listener));
        return {};
      });
}

}  // namespace shell::services
