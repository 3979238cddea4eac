/*
 * Answers WebKit's policy question for a view: the handler takes the address out of the decision,
 * has navigation_policy judge it, and tells WebKit to use or ignore it before returning. An
 * address for the system browser leaves as an ordinary opener command through the app, whose reply
 * matters only when it is an error.
 */
#include "gtk/navigation_policy.hpp"

#include "gtk/navigation.hpp"
#include "gtk/signals.hpp"
#include "gtk/window_log.hpp"

namespace shell::gtk {
namespace {

void open_externally(App& app, const std::string& label, const std::string& url) {
  Invocation inv;
  inv.command = "plugin:opener|open_url";
  inv.payload = json{{"url", url}};
  inv.window = label;
  inv.webview = label;
  inv.responder = Responder([](Reply r) {
    if (!r) kLog.warn("the system browser could not be asked to open a link: {}", to_text(r.error()));
  });
  kLog.debug("navigation handed to the opener");
  app.invoke(std::move(inv));
}

}  // namespace

// The handler keeps `app` by reference, so the app must outlive the connection; origin and label
// are moved into it.
void apply_navigation_policy(WebKitWebView* view, App& app, std::string origin, std::string label) {
  connect<gboolean(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType)>(
      view, "decide-policy",
      [&app, origin = std::move(origin), label = std::move(label)](WebKitWebView*, WebKitPolicyDecision* decision,
                                                                   WebKitPolicyDecisionType type) -> gboolean {
        // Decisions about responses arrive on this signal too. FALSE leaves them to WebKit's
        // default, and the cast below holds only for the two navigation types.
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
          return FALSE;
        auto* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // A std::string cannot be built from null, so a request without an address is judged as an
        // empty one.
        const std::string uri = raw ? raw : "";
        const auto request = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION ? NavigationRequest::navigation
                                                                                   : NavigationRequest::new_window;
        switch (navigation_policy(request, uri, origin)) {
          case Navigation::stay: webkit_policy_decision_use(decision); break;
          case Navigation::open_externally:
            // Ignored first, so the window keeps its page whatever becomes of the opener call.
            webkit_policy_decision_ignore(decision);
            open_externally(app, label, uri);
            break;
          case Navigation::refuse:
            webkit_policy_decision_ignore(decision);
            kLog.warn("refused navigation to a {} address", logged_scheme(uri));
            break;
        }
        // TRUE says the decision was made here and keeps WebKit's default handler from running.
        return TRUE;
      });
}

}  // namespace shell::gtk
