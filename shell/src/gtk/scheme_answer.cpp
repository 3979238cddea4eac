/*
 * Looks a path up in the asset table and gathers what the response needs, leaving WebKit's own
 * types to the caller.
 */
#include "gtk/scheme_answer.hpp"

namespace shell::gtk {

std::optional<SchemeAnswer> scheme_answer(const Assets* assets, std::string_view path, const char* if_none_match) {
  std::optional<Asset> asset;
  if (assets) asset = assets->get(path);
  if (!asset) return std::nullopt;
  SchemeAnswer answer;
  answer.not_modified = if_none_match && etag_matches(if_none_match, asset->etag);
  if (!answer.not_modified) answer.body = asset->body;
  answer.mime_type = std::move(asset->mime_type);
  // Moved out only now that the comparison above has read it. A 304 carries the same headers as a
  // full answer.
  if (!asset->etag.empty()) answer.headers.emplace_back("ETag", std::move(asset->etag));
  if (!asset->cache_control.empty()) answer.headers.emplace_back("Cache-Control", std::move(asset->cache_control));
  for (auto& header : asset->headers) answer.headers.push_back(std::move(header));
  return answer;
}

}  // namespace shell::gtk
