// One instance per user: the first start takes a lock file and listens on a Unix socket beside it
// in $XDG_RUNTIME_DIR; a later start connects, hands over its argv and working directory, and ends
// with exit code 0. Only processes of the same user are heard (SO_PEERCRED), in both directions.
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

void serve_one(App& app, int fd, const SecondInstanceFn& callback) {
  if (!peer_is_same_user(fd)) {
    kSingleInstanceLog.warn("second start from another user refused");
    return;
  }
  auto text = read_all(fd, kMaxMessageBytes);
  if (!text) {
    kSingleInstanceLog.warn("second start message dropped: unreadable or larger than {} bytes", kMaxMessageBytes);
    return;
  }
  auto start = decode_second_start(*text);
  if (!start) {
    kSingleInstanceLog.warn("second start message dropped: {}", start.error());
    return;
  }
  write_all(fd, "ok");
  app.run_on_ui([&app, callback, start = std::move(*start)] {
    // The deep-link service looks at the arguments before the program's own callback does.
    if (auto links = app.state<DeepLinks>())
      if (auto url = links->accept_args(start.args)) app.emit("deep-link://new-url", json::array({*url}));
    if (callback) callback(app, start.args, start.cwd);
  });
}

// Sleeps in poll() until a second start connects or the program ends: an idle program in the tray
// wakes for neither a clock nor a timer here. The stop request is written to an eventfd beside the
// socket, so that it ends the wait at once.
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
  while (!stop.stop_requested()) {
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      kSingleInstanceLog.error("second starts are no longer heard: poll: {}", errno_text());
      return;
    }
    if (!(fds[0].revents & POLLIN)) continue;
    FileDescriptor client(::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC));
    if (!client) continue;
    serve_one(app, client.get(), callback);
  }
}

enum class Handover { done, absent, stale };

// A second start: connect and hand over. absent when there is no socket, stale when nobody
// listens at it (left by an instance that crashed, or not yet listening). The errors name the
// program as `product`, for the message that the start ends with.
std::expected<Handover, std::string> try_handover(const std::string& path, const std::vector<std::string>& args,
                                                  const std::string& product) {
  FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected("socket: " + errno_text());
  auto addr = address_of(path);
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
std::expected<FileDescriptor, int> listen_at(const std::string& path) {
  FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(errno);
  auto addr = address_of(path);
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
  std::string path = (folder / name).string();
  if (path.size() >= sizeof(sockaddr_un::sun_path)) return std::unexpected("socket path too long: " + path);
  return path;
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
        auto path = VANTOREL_TRY(instance_socket_path(app.context().identifier));
        auto hand_over = [&](Handover handed) {
          if (handed != Handover::done) return;
          log::flush();
          std::_Exit(0);
        };
        const std::string product =
            app.context().product_name.empty() ? std::string("the program") : app.context().product_name;
        auto handed = try_handover(path, app.args(), product);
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
          handed = try_handover(path, app.args(), product);
          VANTOREL_TRY(handed);
          hand_over(*handed);
        }
        // Holding the lock, this start is the only one that can listen: a socket still there is stale.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
          return std::unexpected("unlink " + path + ": " + errno_text());
        auto fd = listen_at(path);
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
