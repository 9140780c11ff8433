/*
 * Answers the web view's requests for the private scheme, either from the program's assets or with
 * a large reply that the bridge left in the application state. Both sources yield the same kind of
 * response, which is then turned into a WebKit stream, status and headers. The handler returns
 * before WebKit has necessarily read the body, so the body's lifetime is tied to the stream and
 * not to the call.
 */
#include <libsoup/soup.h>

#include <string>
#include <string_view>

#include "platform/gtk/state.hpp"

namespace tw {
namespace {

// The reply is given once: a second fetch of the name finds nothing.
AssetResponse serve_large_reply(ApplicationState& state, std::string_view name) {
  AssetResponse response;
  std::optional<std::string> text = take_large_reply(state, name);
  response.status = text ? 200 : 404;
  response.headers = {
      {"Content-Security-Policy", std::string(state.context.content_security_policy)},
      {"X-Content-Type-Options", "nosniff"},
      {"Content-Type", text ? "application/json" : "text/plain; charset=utf-8"},
      {"Cache-Control", "no-store"},
  };
  if (text) response.body = std::move(*text);
  return response;
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto& state = *static_cast<ApplicationState*>(data);
  const std::string prefix = std::string(ASSET_SCHEME) + "://localhost/";
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  // Only the one private origin serves files; another host finds nothing.
  const std::string path =
      uri.rfind(prefix, 0) == 0 ? std::string(webkit_uri_scheme_request_get_path(request)) : "";
  AssetResponse response;
  bool large_reply = false;
  // What follows the prefix is the name under which the bridge stored the text. A miss gives 404
  // and releases nothing large, so only status 200 selects the destructor that also trims the
  // heap.
  if (std::string_view(path).starts_with(LARGE_REPLY_PATH)) {
    response = serve_large_reply(state, std::string_view(path).substr(LARGE_REPLY_PATH.size()));
    large_reply = response.status == 200;
  } else {
    response = serve_asset(state.context.assets, state.context.content_security_policy, path);
  }

  // On the heap because the stream may be read after this function returns; the bytes below point
  // into this string without copying it.
  auto* body = new std::string(std::move(response.body));
  const GDestroyNotify free_body = [](gpointer p) { delete static_cast<std::string*>(p); };
  const GDestroyNotify free_reply = [](gpointer p) {
    delete static_cast<std::string*>(p);
    large_reply_released();
  };
  // The string must stay unchanged from here on, since the bytes keep its address and length. Its
  // destructor runs when the last reference to the bytes goes.
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(), large_reply ? free_reply : free_body, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status),
                                        soup_status_get_phrase(static_cast<guint>(response.status)));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, reply);
  // These drop only our own references: the response keeps the stream and the stream keeps the
  // bytes.
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_asset_scheme(ApplicationState& state) {
  const std::string scheme(ASSET_SCHEME);
  // The state is passed as a bare pointer with no destroy notifier, so it must outlive every
  // request the context can still deliver.
  webkit_web_context_register_uri_scheme(state.web_context, scheme.c_str(), serve, &state, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(state.web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace tw
