// The loopback host under a flood: idle connections that never send a request must not keep the
// token holder out, even when they outnumber the descriptors the process may hold.
#include "built_path.hpp"
#include "loopback_client.hpp"
#include "loopback_probe.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <thread>

namespace {

using shell::json;
using shell::testing::HttpClient;
using shell::testing::HttpResult;

// The probe host started with its descriptor limit lowered to `limit`; ended when dropped.
class LimitedHost {
 public:
  explicit LimitedHost(rlim_t limit) {
    const std::string probe = vantorel::testing::built_path(LOOPBACK_PROBE);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      const rlimit lowered{limit, limit};
      ::setrlimit(RLIMIT_NOFILE, &lowered);
      ::dup2(out[1], 2);
      ::setenv("SHELL_LOOPBACK_PORT", "0", 1);
      ::setenv("VANTOREL_LOG", "off", 1);
      ::execl(probe.c_str(), probe.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    read_announcement(out[0]);
    ::close(out[0]);
  }
  ~LimitedHost() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Lowers the running host's descriptor limit, as `prlimit --pid` does.
  bool lower_limit(rlim_t limit) const {
    const rlimit lowered{limit, limit};
    return ::prlimit(pid_, RLIMIT_NOFILE, &lowered, nullptr) == 0;
  }

  // The host's resident memory, in bytes; 0 when it cannot be read.
  std::size_t resident() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) * 1024;
    return 0;
  }

  std::uint16_t port = 0;
  std::string token;

 private:
  void read_announcement(int fd) {
    const std::regex line(R"(loopback: http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+)\n)");
    std::string text;
    std::smatch m;
    while (!std::regex_search(text, m, line)) {
      pollfd p{fd, POLLIN, 0};
      char buffer[512];
      if (::poll(&p, 1, 30'000) != 1) return;
      const auto n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) return;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    port = static_cast<std::uint16_t>(std::stoi(m[1]));
    token = m[2];
  }

  pid_t pid_ = -1;
};

int connect_idle(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(LoopbackLimits, TheTokenHolderIsAnsweredThroughAFloodOfIdleConnections) {
  struct Case {
    const char* what;
    rlim_t limit;
    int flood;
  } cases[] = {
      {"more idle connections than the host keeps open", 256, 400},
      // So few descriptors that accepting fails for want of one before the host's own bound.
      {"accepting fails for want of a descriptor", 24, 100},
  };
  for (const auto& c : cases) {
#ifdef __SANITIZE_ADDRESS__
    // The sanitizers' own reports need descriptors (a pipe to check memory, the symbolizer), so
    // with every one in use they end the host instead of reporting; the plain build covers this.
    if (c.limit < 64) continue;
#endif
    LimitedHost host(c.limit);
    ASSERT_NE(host.port, 0) << c.what << ": the probe host did not announce its URL";
    // More idle connections than the host may hold descriptors: until they are cut for their
    // silence, every one of them would sit on a descriptor and the rest would wait in the queue.
    std::vector<int> flood;
    for (int i = 0; i < c.flood; ++i)
      if (int fd = connect_idle(host.port); fd >= 0) flood.push_back(fd);
    EXPECT_EQ(flood.size(), static_cast<std::size_t>(c.flood)) << c.what;

    HttpClient client(host.port);
    // Answered at once by a host that makes room for the new caller; a host that only waits for
    // the silent ones to time out (a minute) misses the bound.
    auto r = client.raw("POST /ipc/plugin%3Ademo%7Cecho HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.port) +
                            "\r\nAuthorization: Bearer " + host.token +
                            "\r\nContent-Type: application/json\r\nContent-Length: 7\r\n\r\n{\"a\":1}",
                        std::chrono::seconds(30));
    EXPECT_EQ(r.status, 200) << c.what << ": " << r.body;
    EXPECT_EQ(r.body, R"({"a":1})") << c.what;
    for (int fd : flood) ::close(fd);
  }
}

// The rest of the program opens `count` files while the host holds what it holds: a command on a
// connection of its own, which the host answers within the bound.
void expect_files_open(const LimitedHost& host, int count) {
  HttpClient client(host.port);
  const std::string body = "{\"count\":" + std::to_string(count) + "}";
  auto r = client.raw("POST /ipc/plugin%3Ademo%7Copen HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.port) +
                          "\r\nAuthorization: Bearer " + host.token +
                          "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n\r\n" + body,
                      std::chrono::seconds(30));
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, std::to_string(count))
      << "the rest of the program could open only " << r.body << " of " << count << " files";
}

// The host's share of the descriptors follows the limit as it stands: lowered while the host runs,
// a flood of idle connections still leaves the rest of the program three quarters of them.
TEST(LoopbackLimits, ALimitLoweredWhileRunningLowersTheHostsShare) {
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max != RLIM_INFINITY && own.rlim_max < 4096) GTEST_SKIP() << "the descriptor limit is below 4096";
  LimitedHost host(4096);
  ASSERT_NE(host.port, 0) << "the probe host did not announce its URL";
  ASSERT_TRUE(host.lower_limit(512));
  std::vector<int> flood;
  for (int i = 0; i < 600; ++i)
    if (int fd = connect_idle(host.port); fd >= 0) flood.push_back(fd);
  EXPECT_EQ(flood.size(), 600u);

  // The request comes after every connection of the flood, so the host has taken them all in by
  // the time its command runs.
  expect_files_open(host, 256);
  for (int fd : flood) ::close(fd);
}

// A WebSocket upgrade with the token.
std::string upgrade_request(std::uint16_t port, const std::string& token) {
  return "GET /ws?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

// A WebSocket upgrade sent on a connection of its own whose answer is not read.
int open_websocket(std::uint16_t port, const std::string& token) {
  const int fd = connect_idle(port);
  if (fd < 0) return -1;
  const std::string upgrade = upgrade_request(port, token);
  if (::send(fd, upgrade.data(), upgrade.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(upgrade.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// WebSocket clients hold a descriptor each for as long as they stay: they count in the host's
// share like any connection, and a client beyond its part is refused, so that a token holder who
// opens more than the limit allows still leaves the commands, and the rest of the program, theirs.
TEST(LoopbackLimits, WebSocketClientsCountInTheHostsShare) {
  LimitedHost host(512);
  ASSERT_NE(host.port, 0) << "the probe host did not announce its URL";
  std::vector<int> clients;
  for (int i = 0; i < 600; ++i)
    if (int fd = open_websocket(host.port, host.token); fd >= 0) clients.push_back(fd);
  EXPECT_EQ(clients.size(), 600u);

  // After every upgrade of the flood: the host has taken them all in by the time the command runs.
  expect_files_open(host, 256);

  // The clients that were let in are clients: one of them hears its id.
  char answer[256];
  pollfd p{clients.front(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 30'000), 1);
  const auto n = ::recv(clients.front(), answer, sizeof answer, 0);
  EXPECT_NE(std::string(answer, static_cast<std::size_t>(std::max<ssize_t>(n, 0))).find("101 Switching Protocols"),
            std::string::npos);
  // Their part is given back as they go: a page that connects afterwards is a client again.
  for (int fd : clients) ::close(fd);
  for (int attempt = 0;; ++attempt) {
    try {
      shell::testing::WsClient page(host.port, host.token);
      EXPECT_FALSE(page.client_id.empty());
      break;
    } catch (const boost::system::system_error& e) {
      // The host may not have seen every close yet.
      ASSERT_LT(attempt, 300) << e.what();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
}

// Clients that ask for a large asset and never read the answer: each answer waits, unsent, until
// its time runs out. Waiting, it holds no copy of the asset: the host's memory grows by far less
// than one copy per client (a copy each took 60 clients' worth of assets, and kept most of it
// after they went).
TEST(LoopbackLimits, AnswersNotReadHoldNoCopyOfTheirAsset) {
  LimitedHost host(1024);
  ASSERT_NE(host.port, 0) << "the probe host did not announce its URL";
  const std::size_t before = host.resident();
  ASSERT_GT(before, 0u);
  constexpr int kClients = 60;
  std::vector<int> clients;
  for (int i = 0; i < kClients; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(host.port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::string get = "GET /big.js HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.port) + "\r\n\r\n";
    ASSERT_EQ(::send(fd, get.data(), get.size(), MSG_NOSIGNAL), static_cast<ssize_t>(get.size()));
    clients.push_back(fd);
  }
  // The first bytes of every answer: by then the host has made each of them and is sending it.
  for (int fd : clients) {
    char head[64];
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 30'000), 1);
    ASSERT_GT(::recv(fd, head, sizeof head, 0), 0);
  }
  const std::size_t grown = host.resident() - std::min(host.resident(), before);
  EXPECT_LT(grown, 8 * shell::testing::kBigAssetBytes)
      << kClients << " unread answers of a " << (shell::testing::kBigAssetBytes >> 20) << " MiB asset grew the host by "
      << (grown >> 20) << " MiB";
  for (int fd : clients) ::close(fd);
}

// A connection of the test's own that stays open between requests, so the host's count of open
// connections is the test's to set.
class KeptConnection {
 public:
  // `receive_buffer`: a small one keeps a large answer unsent in the host for as long as it is
  // not read.
  explicit KeptConnection(std::uint16_t port, int receive_buffer = 0) : stream_(ioc_) {
    auto& socket = stream_.socket();
    socket.open(shell::testing::tcp::v4());
    if (receive_buffer > 0) socket.set_option(shell::testing::net::socket_base::receive_buffer_size(receive_buffer));
    socket.connect({shell::testing::net::ip::make_address("127.0.0.1"), port});
  }

  void send(const std::string& raw) { shell::testing::net::write(stream_.socket(), shell::testing::net::buffer(raw)); }

  // The next answer; status 0 when none comes within `limit` or the host closed the connection.
  HttpResult read(std::chrono::seconds limit = std::chrono::seconds(30)) {
    shell::testing::beast::error_code ec;
    shell::testing::http::response_parser<shell::testing::http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    stream_.expires_after(limit);
    shell::testing::http::async_read(stream_, buffer_, parser,
                                     [&ec](shell::testing::beast::error_code e, std::size_t) { ec = e; });
    ioc_.restart();
    ioc_.run();
    stream_.expires_never();
    if (ec) return {0, ec.message()};
    return {static_cast<int>(parser.get().result_int()), parser.get().body()};
  }

  // Something has arrived, unread; false when nothing does within 30 s.
  bool has_bytes() {
    pollfd p{stream_.socket().native_handle(), POLLIN, 0};
    return ::poll(&p, 1, 30'000) == 1;
  }

  // The host has closed its end: what it sent is read, and then the end of the stream.
  bool closed_by_host() {
    char byte;
    return ::recv(stream_.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }

 private:
  shell::testing::net::io_context ioc_;
  shell::testing::beast::tcp_stream stream_;
  shell::testing::beast::flat_buffer buffer_;
};

std::string post(std::uint16_t port, const std::string& token, const std::string& command, const std::string& body) {
  return "POST /ipc/plugin%3Ademo%7C" + command + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nAuthorization: Bearer " + token +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A descriptor limit of 128 gives the host 32 connections, half of them WebSocket clients at most.
constexpr rlim_t kSmallLimit = 128;
constexpr std::size_t kSmallCap = 32;

// Up to the cap every connection stays open, WebSocket clients counted among them; the one past it
// costs the oldest idle connection its place, and only that one.
TEST(LoopbackLimits, TheConnectionPastTheCapClosesTheOldestIdleOne) {
  LimitedHost host(kSmallLimit);
  ASSERT_NE(host.port, 0) << "the probe host did not announce its URL";
  std::vector<std::unique_ptr<KeptConnection>> clients;
  for (std::size_t i = 0; i < kSmallCap / 2; ++i) {
    clients.push_back(std::make_unique<KeptConnection>(host.port));
    clients.back()->send(upgrade_request(host.port, host.token));
    ASSERT_EQ(clients.back()->read().status, 101);
  }
  std::vector<std::unique_ptr<KeptConnection>> idle;
  for (std::size_t i = clients.size(); i + 1 < kSmallCap; ++i)
    idle.push_back(std::make_unique<KeptConnection>(host.port));
  // Answered only once the host has taken in every connection before it (it accepts in order).
  const auto answered_on_a_new_connection = [&] {
    auto connection = std::make_unique<KeptConnection>(host.port);
    connection->send(post(host.port, host.token, "echo", "{}"));
    EXPECT_EQ(connection->read().status, 200);
    return connection;
  };
  auto at_the_cap = answered_on_a_new_connection();
  for (std::size_t i = 0; i < idle.size(); ++i)
    EXPECT_FALSE(idle[i]->closed_by_host()) << "idle connection " << i << " closed at the cap";
  auto past_the_cap = answered_on_a_new_connection();
  EXPECT_TRUE(idle[0]->closed_by_host()) << "the oldest idle connection is still open past the cap";
  for (std::size_t i = 1; i < idle.size(); ++i)
    EXPECT_FALSE(idle[i]->closed_by_host()) << "connection " << i << " closed as well";
}

// Half the cap of WebSocket clients are let in; the next is refused with its text.
TEST(LoopbackLimits, WebSocketClientsAreLetInUpToHalfTheCap) {
  LimitedHost host(kSmallLimit);
  ASSERT_NE(host.port, 0) << "the probe host did not announce its URL";
  const std::string upgrade = upgrade_request(host.port, host.token);
  std::vector<std::unique_ptr<KeptConnection>> clients;
  for (std::size_t i = 0; i <= kSmallCap / 2; ++i) {
    clients.push_back(std::make_unique<KeptConnection>(host.port));
    clients.back()->send(upgrade);
    const auto answer = clients.back()->read();
    if (i < kSmallCap / 2) {
      EXPECT_EQ(answer.status, 101) << "client " << i << ": " << answer.body;
    } else {
      EXPECT_EQ(answer.status, 503) << "client " << i << " past half the cap";
      EXPECT_EQ(answer.body, R"("too many WebSocket clients")");
    }
  }
}

// Connections with a request in hand are never closed for room, however many idle ones come after
// them: one whose command runs, and one whose large answer is still being written.
TEST(LoopbackLimits, ABusyConnectionIsNeverClosedForRoom) {
  LimitedHost host(kSmallLimit);
  ASSERT_NE(host.port, 0) << "the probe host did not announce its URL";
  KeptConnection command(host.port);
  command.send(post(host.port, host.token, "hold", "{}"));
  {
    KeptConnection watch(host.port);
    for (int held = 0; held != 1;) {
      watch.send(post(host.port, host.token, "held", "{}"));
      const auto answer = watch.read();
      ASSERT_EQ(answer.status, 200) << answer.body;
      held = std::stoi(answer.body);
    }
  }
  KeptConnection answer(host.port, 4096);
  answer.send("GET /big.js HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.port) + "\r\n\r\n");
  // The answer's first bytes: the host is writing it, and the rest waits for this reader.
  ASSERT_TRUE(answer.has_bytes()) << "the asset's answer did not begin";
  std::vector<std::unique_ptr<KeptConnection>> flood;
  for (std::size_t i = 0; i < kSmallCap + 8; ++i) flood.push_back(std::make_unique<KeptConnection>(host.port));
  KeptConnection last(host.port);
  last.send(post(host.port, host.token, "release", "{}"));
  ASSERT_EQ(last.read().status, 200);
  EXPECT_TRUE(flood.front()->closed_by_host()) << "the flood was not past the cap";

  const auto released = command.read();
  EXPECT_EQ(released.status, 200) << "the connection whose command ran: " << released.body;
  EXPECT_EQ(released.body, R"("released")");
  const auto big = answer.read();
  EXPECT_EQ(big.status, 200) << "the connection whose answer was being written: " << big.body;
  EXPECT_EQ(big.body.size(), shell::testing::kBigAssetBytes);
}

TEST(LoopbackLimits, AConnectionThatNeverSendsAWholeHeadIsCutWellBeforeAMinute) {
  LimitedHost host(1024);
  ASSERT_NE(host.port, 0) << "the probe host did not announce its URL";
  const int fd = connect_idle(host.port);
  ASSERT_GE(fd, 0);
  const std::string partial = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.port) + "\r\n";
  ASSERT_EQ(::send(fd, partial.data(), partial.size(), MSG_NOSIGNAL), static_cast<ssize_t>(partial.size()));
  // The host ends the connection by itself; the bound is well above its time and below a minute.
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 40'000), 1) << "still open";
  char byte;
  EXPECT_LE(::recv(fd, &byte, 1, MSG_DONTWAIT), 0) << "no answer was due";
  ::close(fd);
}

}  // namespace
