/*
 * Serves the app's assets to WebKit under a custom URI scheme. Each request goes to finish, which
 * passes its path and validator to scheme_answer and builds a WebKit response from the result, or
 * a not-found error when there is none. The registration holds a share of the asset table.
 */
#include "gtk/scheme_server.hpp"

#include "gtk/scheme_answer.hpp"

namespace shell::gtk {
namespace {

void finish(WebKitURISchemeRequest* request, const Assets* assets) {
  auto* asked = webkit_uri_scheme_request_get_http_headers(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // soup_message_headers_get_list joins repeated headers with commas, so several validators arrive
  // as one string.
  auto answer =
      scheme_answer(assets, path ? path : "", asked ? soup_message_headers_get_list(asked, "If-None-Match") : nullptr);
  if (!answer) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The table outlives every response.
  auto* bytes = g_bytes_new_static(answer->body.data(), answer->body.size());
  // For a 304 the body is an empty view, so the stream has no bytes and the length given is 0.
  auto* stream = g_memory_input_stream_new_from_bytes(bytes);
  auto* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  if (answer->not_modified) webkit_uri_scheme_response_set_status(response, SOUP_STATUS_NOT_MODIFIED, nullptr);
  webkit_uri_scheme_response_set_content_type(response, answer->mime_type.c_str());
  auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer->headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  // The response takes ownership of the headers, so they are not freed below; the response, stream
  // and bytes are still this function's references to release.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void serve_scheme(WebKitWebContext* context, const std::string& scheme, std::shared_ptr<const Assets> assets) {
  auto* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  using Held = std::shared_ptr<const Assets>;
  // The callbacks are plain function pointers, so the shared pointer travels as a heap copy in the
  // user data. WebKit calls the second function to delete it when the registration goes. A null
  // table is allowed: its requests end in the not-found error.
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(),
      +[](WebKitURISchemeRequest* request, gpointer held) { finish(request, static_cast<Held*>(held)->get()); },
      new Held(std::move(assets)), +[](gpointer held) { delete static_cast<Held*>(held); });
}

}  // namespace shell::gtk
