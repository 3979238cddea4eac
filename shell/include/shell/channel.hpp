// Channels: a per-call message path from the native side to the web view that passed it.
#pragma once

#include "shell/json.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace shell {

// Where channel messages and events go; a backend implements it.
class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // `message` is the message's compact JSON text, carried to the page as it is. False when that
  // web view is gone.
  virtual bool deliver(const std::string& webview, std::uint32_t channel, std::string_view message) = 0;
};

inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// "__CHANNEL__:" followed by an optional "+" and decimal digits that fit 32 bits; anything else
// gives the invalid-channel message quoting the text received.
std::expected<std::uint32_t, std::string> parse_channel_id(std::string_view text);

class Channel {
 public:
  Channel(std::weak_ptr<MessageSink> sink, std::string webview, std::uint32_t id)
      : sink_(std::move(sink)), webview_(std::move(webview)), id_(id) {}

  // Messages of one channel arrive in the order they were sent.
  std::expected<void, std::string> send(const json& message) const;
  // A message already written as compact JSON text (a hot sender writes it into a buffer of its
  // own rather than building a JSON tree): sent as it is, in the same order as send's.
  std::expected<void, std::string> send_text(std::string_view message) const;
  std::uint32_t id() const { return id_; }
  const std::string& webview() const { return webview_; }

 private:
  std::weak_ptr<MessageSink> sink_;
  std::string webview_;
  std::uint32_t id_;
};

}  // namespace shell
