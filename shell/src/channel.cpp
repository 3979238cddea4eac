/*
 * Reads a page's channel value into its numeric id, and sends messages to the page under that id
 * for as long as the sink behind the channel lives.
 */
#include "shell/channel.hpp"

#include <charconv>

namespace shell {

std::expected<std::uint32_t, std::string> parse_channel_id(std::string_view text) {
  auto invalid = [&] {
    return std::unexpected("invalid channel value `" + std::string(text) + "`, expected a string in the `" +
                           std::string(kChannelPrefix) + "ID` format");
  };
  if (!text.starts_with(kChannelPrefix)) return invalid();
  auto digits = text.substr(kChannelPrefix.size());
  // One plus sign is allowed: `+7` after the prefix gives 7, while `++7` fails in the digit loop.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return invalid();
  for (char c : digits)
    if (c < '0' || c > '9') return invalid();
  std::uint32_t id = 0;
  // Digits alone may still not fit: 4294967296 is out of range and refused.
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return invalid();
  return id;
}

std::expected<void, std::string> Channel::send(const json& message) const { return send_text(to_text(message)); }

std::expected<void, std::string> Channel::send_text(std::string_view message) const {
  // Holding the locked pointer keeps the sink alive until deliver returns.
  auto sink = sink_.lock();
  if (!sink) return std::unexpected(std::string("the app has stopped"));
  if (!sink->deliver(webview_, id_, message))
    return std::unexpected("webview `" + webview_ + "` is gone; channel " + std::to_string(id_) + " closed");
  return {};
}

}  // namespace shell
