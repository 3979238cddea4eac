// A loopback host in a process of its own, for tests that change what the process may hold (its
// descriptor limit) or look at what it holds: "plugin:demo|echo" answers its argument,
// "plugin:demo|open" opens `count` files at once, as the rest of a program does beside the host,
// and answers how many it could, "plugin:demo|hold" answers once "plugin:demo|release" is called
// ("plugin:demo|held" says how many wait), and "/big.js" is an asset of kBigAssetBytes. The port comes from
// SHELL_LOOPBACK_PORT (the default names' prefix) and the URL is announced on standard error, as
// the program does.
#include "loopback_probe.hpp"

#include "shell/app.hpp"
#include "shell/assets.hpp"
#include "shell/loopback.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// One asset, kept for the whole run as the embedded table keeps its files.
class ProbeAssets final : public shell::Assets {
 public:
  std::optional<shell::Asset> get(std::string_view path, shell::Encoding) const override {
    if (path != "/big.js") return std::nullopt;
    return shell::Asset{.mime_type = "text/javascript", .body = big_, .etag = "\"big\""};
  }

 private:
  const std::string big_ = std::string(shell::testing::kBigAssetBytes, 'x');
};

struct Gate {
  std::mutex mutex;  // guards held and open
  std::condition_variable cv;
  int held = 0;
  bool open = false;
};

}  // namespace

int main() {
  shell::CommandTable demo;
  demo.add("echo", [](shell::Invocation& inv) -> shell::Reply {
    if (std::holds_alternative<shell::Bytes>(inv.payload)) return std::unexpected(shell::json("bytes payload"));
    return std::get<shell::json>(inv.payload);
  });
  demo.add("open", [](shell::Invocation& inv) -> shell::Reply {
    const int count = std::get<shell::json>(inv.payload).value("count", 0);
    std::vector<int> opened;
    for (int fd; static_cast<int>(opened.size()) < count && (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
      opened.push_back(fd);
    for (int fd : opened) ::close(fd);
    return shell::json(opened.size());
  });
  // "hold" answers once "release" is called; "held" says how many wait: a connection with a
  // command in hand, for as long as the test keeps it so.
  auto gate = std::make_shared<Gate>();
  demo.add("hold", [gate](shell::Invocation&) -> shell::Reply {
    std::unique_lock lock(gate->mutex);
    ++gate->held;
    gate->cv.wait(lock, [&] { return gate->open; });
    --gate->held;
    return shell::json("released");
  });
  demo.add("held", [gate](shell::Invocation&) -> shell::Reply {
    std::lock_guard lock(gate->mutex);
    return shell::json(gate->held);
  });
  demo.add("release", [gate](shell::Invocation&) -> shell::Reply {
    {
      std::lock_guard lock(gate->mutex);
      gate->open = true;
    }
    gate->cv.notify_all();
    return shell::json(nullptr);
  });
  shell::Builder builder;
  builder.plugin(shell::Plugin("demo").commands(std::move(demo)));
  builder.backend(shell::loopback::backend(shell::loopback::options_from_environment(shell::AppNames{}.env_prefix)));
  shell::Context context;
  context.assets = std::make_shared<ProbeAssets>();
  auto app = builder.build(std::move(context));
  if (!app) {
    std::fprintf(stderr, "loopback_probe: %s\n", app.error().c_str());
    return 1;
  }
  return (*app)->run();
}
