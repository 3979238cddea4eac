/*
 * Carries each command call from a page to the code that answers it, and ties windows, events and
 * plug-ins to one backend. A Builder fills in an App and its build runs the plug-in set-ups; run
 * then makes the backend and hands control to it. Until then backend_ is null: window queries say
 * false, window actions and emits do nothing, though a title set early is kept. In invoke, names
 * with the plug-in prefix pass the access list and go to a plug-in, other names to the
 * application's handler. The last part reads version numbers.
 */
#include "shell/app.hpp"

#include "shell/log.hpp"
#include "shell/try.hpp"

namespace shell {

namespace {
constexpr std::string_view kPluginPrefix = "plugin:";
}

App::~App() = default;

// No value means nothing refuses the call: an unprefixed name, no access list, or a name without a
// bar, which invoke then answers as unknown. `plugin:window|set_title` is checked as plug-in
// `window`, command `set_title`.
std::optional<std::string> App::refusal(std::string_view name, std::string_view window) const {
  if (!name.starts_with(kPluginPrefix) || !context_.acl) return std::nullopt;
  auto rest = name.substr(kPluginPrefix.size());
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  return context_.acl->refuse(window, rest.substr(0, bar), rest.substr(bar + 1));
}

void App::invoke(Invocation inv) {
  inv.app = this;
  // Both copies are taken before inv is moved away: they are still needed to reject the call if
  // the handler or plug-in returns false. The views cut below point into name, not into inv.
  Responder responder = inv.responder;
  const std::string name = inv.command;
  if (!name.starts_with(kPluginPrefix)) {
    if (!invoke_handler_ || !invoke_handler_(std::move(inv))) responder.reject(json(command_not_found(name)));
    return;
  }
  auto rest = std::string_view(name).substr(kPluginPrefix.size());
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) {
    responder.reject(json(command_not_found(name)));
    return;
  }
  auto plugin_name = rest.substr(0, bar);
  auto command = rest.substr(bar + 1);
  // Access is decided before any plug-in code runs.
  if (auto refused = refusal(name, inv.window)) {
    responder.reject(json(*refused));
    return;
  }
  // The first plug-in with the name takes the call; a command it lacks is not looked for in a
  // later one. Plug-ins given to the Builder come before the core ones, which build appends.
  for (const auto& plugin : plugins_) {
    if (plugin.name() != plugin_name) continue;
    inv.command = std::string(command);
    if (!plugin.dispatch(std::move(inv))) responder.reject(json(command_not_found(command)));
    return;
  }
  // A name the access list admits but no plug-in serves is simply unknown.
  responder.reject(json(command_not_found(name)));
}

namespace {

// The responders of one run share this, so it lives until the last answer; app is only a reference
// and has to outlive it.
struct InOrder {
  App& app;
  std::vector<Invocation> calls;
  std::size_t next = 0;
  json answers = json::array();
  std::function<void(json)> done;
};

void invoke_next(const std::shared_ptr<InOrder>& run) {
  if (run->next == run->calls.size()) {
    run->done(std::move(run->answers));
    return;
  }
  // next moves on before the call is made, because a call that answers at once re-enters
  // invoke_next from inside invoke.
  Invocation inv = std::move(run->calls[run->next++]);
  // The next call is made on the thread that answered this one, as the loopback host makes its
  // calls from its own: a call only posts its task (or answers at once), and a hop back to the
  // user-interface thread between two calls would wake it once more for each.
  inv.responder = Responder([run](Reply reply) {
    // A failed call leaves an error entry and the run goes on, so answers has one entry per call,
    // in call order.
    run->answers.push_back(reply ? json{{"ok", std::move(*reply)}} : json{{"error", std::move(reply.error())}});
    invoke_next(run);
  });
  run->app.invoke(std::move(inv));
}

}  // namespace

void App::invoke_in_order(std::vector<Invocation> calls, std::function<void(json)> done) {
  invoke_next(std::make_shared<InOrder>(InOrder{*this, std::move(calls), 0, json::array(), std::move(done)}));
}

bool App::window_exists(std::string_view label) const { return backend_ && backend_->window_exists(label); }
bool App::window_visible(std::string_view label) const { return backend_ && backend_->window_visible(label); }
bool App::desktop_windows() const { return backend_ && backend_->desktop_windows(); }

void App::show_window(std::string_view label) {
  if (backend_) backend_->show_window(label);
}
void App::hide_window(std::string_view label) {
  if (backend_) backend_->hide_window(label);
}
void App::minimize_window(std::string_view label) {
  if (backend_) backend_->minimize_window(label);
}
void App::focus_window(std::string_view label) {
  if (backend_) backend_->focus_window(label);
}
void App::set_window_title(std::string_view label, const std::string& title) {
  {
    // The lock ends before the backend is called, so a backend that asks for window_title
    // meanwhile does not block on it.
    std::lock_guard lock(titles_mutex_);
    titles_[std::string(label)] = title;
  }
  if (backend_) backend_->set_title(label, title);
}

std::string App::window_title(std::string_view label) const {
  std::lock_guard lock(titles_mutex_);
  if (auto it = titles_.find(label); it != titles_.end()) return it->second;
  for (const auto& w : context_.windows)
    if (w.label == label) return w.title;
  return {};
}

void App::emit(std::string_view event, const json& payload) {
  if (backend_) backend_->emit(event, payload);
}
std::weak_ptr<MessageSink> App::sink() const { return backend_; }

void App::run_on_ui(std::function<void()> task) {
  // Without a backend there is nowhere to post, so the task runs on the caller's thread. A posted
  // task may still be pending when this returns.
  if (on_ui_thread() || !backend_) {
    task();
    return;
  }
  backend_->post(std::move(task));
}

void App::exit(int code) {
  if (backend_) backend_->exit(code);
}

void App::window_event(WindowEvent& event) {
  for (auto& handler : window_handlers_) handler(*this, event);
}

int App::run() {
  ui_thread_ = std::this_thread::get_id();
  // A factory given through Builder::backend wins over the window factory and the environment.
  // backend_ is set before its run is called, so the set-up hook can already reach windows.
  backend_ = std::shared_ptr<Backend>(backend_factory_ ? backend_factory_(*this)
                                                       : choose_backend(context_.names, window_factory_)(*this));
  return backend_->run([this] {
    if (!setup_) return;
    if (auto ok = setup_(*this); !ok) fatal("Failed to setup app: " + ok.error());
  });
}

Builder::Builder() : app_(new App()) {}

Builder& Builder::args(std::vector<std::string> argv) {
  app_->args_ = std::move(argv);
  return *this;
}
Builder& Builder::plugin(Plugin plugin) {
  app_->plugins_.push_back(std::move(plugin));
  return *this;
}
Builder& Builder::setup(App::SetupHook hook) {
  app_->setup_ = std::move(hook);
  return *this;
}
Builder& Builder::on_window_event(App::WindowEventHandler handler) {
  app_->window_handlers_.push_back(std::move(handler));
  return *this;
}
Builder& Builder::invoke_handler(App::InvokeHandler handler) {
  app_->invoke_handler_ = std::move(handler);
  return *this;
}
Builder& Builder::backend(BackendFactory factory) {
  app_->backend_factory_ = std::move(factory);
  return *this;
}
Builder& Builder::window(BackendFactory factory) {
  app_->window_factory_ = std::move(factory);
  return *this;
}

std::expected<std::unique_ptr<App>, std::string> Builder::build(Context context) {
  // The context goes in before the set-ups, which get the App but no backend yet. On success the
  // App leaves the builder, so a builder builds once.
  app_->context_ = std::move(context);
  for (auto& core : core_plugins()) app_->plugins_.push_back(std::move(core));
  // Set-ups run in registration order on the building thread; a plug-in may stop the process
  // here (a second instance hands over and exits).
  for (const auto& plugin : app_->plugins_) VANTOREL_TRY(plugin.run_setup(*app_));
  return std::move(app_);
}

}  // namespace shell

namespace shell {

// The build text is cut off first, so a dash inside it is not taken for a pre-release:
// `1.2.3-rc+a-b` gives 1, 2, 3, pre-release `rc` and build `a-b`.
std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(text.substr(plus + 1));
    if (v.build.empty()) return std::nullopt;
    text = text.substr(0, plus);
  }
  auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre_release = std::string(text.substr(dash + 1));
    if (v.pre_release.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  unsigned* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    auto piece = text.substr(0, dot);
    if (piece.empty() || (piece.size() > 1 && piece[0] == '0')) return std::nullopt;
    unsigned value = 0;
    for (char c : piece) {
      // Keeps the next step within 32 bits: 429496728 may take one more digit, which gives at most
      // 4294967289.
      if (c < '0' || c > '9' || value > 429496728u) return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    *parts[i] = value;
    if (i < 2) {
      if (dot == std::string_view::npos) return std::nullopt;
      text = text.substr(dot + 1);
    } else if (dot != std::string_view::npos) {
      return std::nullopt;
    }
  }
  return v;
}

}  // namespace shell
