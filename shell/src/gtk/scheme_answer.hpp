// What the app's URI scheme answers for a path of the embedded front end. WebKit neither asks a
// custom scheme for a coding nor decodes one, so files go out decoded, straight from the table's
// copy. Its memory cache keeps them by their validators and asks with If-None-Match on a reload.
#pragma once

#include "shell/assets.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell::gtk {

struct SchemeAnswer {
  bool not_modified = false;  // 304: the page's copy is current, and no body goes
  std::string_view body;      // the table's own bytes, which outlive every answer
  std::string mime_type;
  std::vector<std::pair<std::string, std::string>> headers;  // ETag, Cache-Control, the table's own
};

// None when the table has no such file (or there is no table). `if_none_match` is null when the
// request has no such header.
std::optional<SchemeAnswer> scheme_answer(const Assets* assets, std::string_view path, const char* if_none_match);

}  // namespace shell::gtk
