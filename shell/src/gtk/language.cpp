/*
 * Builds the script that reports the page's language and checks what comes back from it.
 */
#include "gtk/language.hpp"

#include "shell/json.hpp"

namespace shell::gtk {

std::string language_script(std::string_view handler) {
  std::string script = R"js((() => {
  const handler = window.webkit.messageHandlers[)js";
  // Written as JSON, the name becomes a quoted and escaped JavaScript string.
  script += to_text(json(handler));
  script += R"js(];
  const root = document.documentElement;
  if (!handler || !root) return;
  const tell = () => handler.postMessage(root.lang || "");
  tell();
  new MutationObserver(tell).observe(root, { attributes: true, attributeFilter: ["lang"] });
})();)js";
  return script;
}

std::optional<std::string> page_language(std::string_view said) {
  // The limit counts bytes: 35 pass, 36 do not.
  if (said.size() > kLanguageTagLimit) return std::nullopt;
  return std::string(said);
}

}  // namespace shell::gtk
