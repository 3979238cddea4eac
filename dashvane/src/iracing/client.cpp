// The iRacing reader's connect and read loop.
//
// The page belongs to another program: every header field is read from the view through a
// bounds check, every count, offset and length is checked against the view's size in 64-bit
// arithmetic, and a header that does not fit gives no snapshot for that pass.
#include "dashvane/iracing/client.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "dashvane/iracing/layout.hpp"

namespace dashvane::iracing {
namespace {

namespace L = layout;

std::int32_t header_i32(const MappedView& view, std::uint64_t offset) {
  // The view is at least a header long (checked at connect); only a page cut short since reads
  // as 0, and then its status has no connected bit, which ends the connection.
  return view.read<std::int32_t>(offset).value_or(0);
}

bool deadline_passed(const OpenLimit& limit) {
  return limit.stop.stop_requested() || (limit.deadline && std::chrono::steady_clock::now() >= *limit.deadline);
}

bool page_connected(const MappedView& view) {
  return view.size() >= L::kHeaderSize && (header_i32(view, L::kStatus) & L::kStatusConnected) != 0;
}

ConnectError abandoned() { return ConnectError{ConnectError::Kind::Abandoned, "iRacing is not running"}; }

}  // namespace

VarTable build_var_table(const MappedView& view, std::int32_t buf_len) {
  VarTable table;
  std::int32_t num_vars = header_i32(view, L::kNumVars);
  std::int32_t header_offset = header_i32(view, L::kVarHeaderOffset);
  if (num_vars <= 0 || header_offset < 0) return table;
  for (std::uint64_t i = 0; i < static_cast<std::uint64_t>(num_vars); ++i) {
    std::uint64_t at = static_cast<std::uint64_t>(header_offset) + L::kVarHeaderSize * i;
    // Headers are consecutive: once one falls outside the view, so do the rest.
    if (!view.contains(at, L::kVarHeaderSize)) break;
    std::int32_t type = header_i32(view, at + L::kVarType);
    if (type < 0 || type > static_cast<std::int32_t>(VarType::Double)) continue;
    IRacingVar var;
    var.type = static_cast<VarType>(type);
    var.offset = header_i32(view, at + L::kVarOffset);
    var.count = header_i32(view, at + L::kVarCount);
    var.count_as_time = view.read<std::uint8_t>(at + L::kVarCountAsTime).value_or(0) != 0;
    if (var.offset < 0 || var.count < 0) continue;
    if (var.count > 0 &&
        (buf_len <= 0 || !fits(static_cast<std::uint64_t>(buf_len), static_cast<std::uint64_t>(var.offset),
                               static_cast<std::uint64_t>(var.count * element_size(var.type))))) {
      continue;
    }
    var.name = view.read_cp1252(at + L::kVarName, L::kVarNameLen).value_or("");
    var.desc = view.read_cp1252(at + L::kVarDesc, L::kVarDescLen).value_or("");
    var.unit = view.read_cp1252(at + L::kVarUnit, L::kVarUnitLen).value_or("");
    std::string name = var.name;
    table.insert_or_assign(std::move(name), std::move(var));
  }
  return table;
}

std::expected<IRacingClient, ConnectError> IRacingClient::connect(const OpenLimit& limit, ClientOptions options) {
  auto view = shm_open_view(L::kMemMapName, options.retry_interval, limit);
  if (!view) return std::unexpected(abandoned());

  std::optional<platform::shm::Event> event;
  while (true) {
    // Linux bridges publish the page without its event: that event's waits only time out.
    auto opened = platform::shm::Event::open(L::kDataValidEventName, L::kMemMapName);
    if (opened) {
      event = std::move(*opened);
      break;
    }
    if (!pause_within(options.retry_interval, limit)) return std::unexpected(abandoned());
  }

  while (!page_connected(*view)) {
    if (deadline_passed(limit)) return std::unexpected(abandoned());
    auto wait = options.retry_interval;
    if (limit.deadline) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*limit.deadline - std::chrono::steady_clock::now());
      wait = std::clamp(left, std::chrono::milliseconds(0), wait);
    }
    event->wait(wait);
  }

  std::int32_t version = header_i32(*view, L::kVer);
  if (version != L::kVersion) {
    return std::unexpected(
        ConnectError{ConnectError::Kind::VersionMismatch,
                     fmt::format("iRacing SDK version mismatch: expected {}, received {}", L::kVersion, version)});
  }
  return IRacingClient(std::move(*view), std::move(*event), std::move(options));
}

IRacingClient::IRacingClient(MappedView mapping, platform::shm::Event event, ClientOptions options)
    : mapping_(std::move(mapping)), event_(std::move(event)), options_(std::move(options)) {}

bool IRacingClient::connected_bit() const { return page_connected(mapping_); }

bool IRacingClient::silent_too_long() const {
  if (!last_data_time_) return false;
  return options_.clock() - *last_data_time_ >= options_.silence_limit;
}

void IRacingClient::rebuild_vars(std::int32_t buf_len) {
  vars_ = std::make_shared<const VarTable>(build_var_table(mapping_, buf_len));
  last_buf_len_ = buf_len;
}

// The current session document. A text that cannot be read leaves the last readable document
// in use (none before the first), is reported once, and is parsed again only once it changes.
std::shared_ptr<const SessionDoc> IRacingClient::session_document() {
  std::int32_t update = header_i32(mapping_, L::kSessionInfoUpdate);
  if (cached_session_doc_ && update == cached_session_update_) return cached_session_doc_;
  std::int32_t length = std::min(header_i32(mapping_, L::kSessionInfoLen), kMaxSessionInfoLen);
  std::int32_t offset = header_i32(mapping_, L::kSessionInfoOffset);
  if (length <= 0 || offset < 0) return cached_session_doc_;
  auto text = mapping_.read_cp1252(static_cast<std::uint64_t>(offset), static_cast<std::size_t>(length));
  if (!text) return cached_session_doc_;
  if (text == rejected_session_text_) return cached_session_doc_;
  auto doc = SessionDoc::parse(*text);
  if (!doc) {
    rejected_session_text_ = std::move(*text);
    if (options_.on_unreadable_session) options_.on_unreadable_session(doc.error());
    return cached_session_doc_;
  }
  rejected_session_text_.reset();
  cached_session_doc_ = std::make_shared<const SessionDoc>(std::move(*doc));
  cached_session_update_ = update;
  return cached_session_doc_;
}

IRacingClient::Poll::Result IRacingClient::pass(std::shared_ptr<const IRacingSnapshot>& out) {
  if (!connected_bit()) return Poll::Result::Ended;
  if (silent_too_long()) return Poll::Result::Ended;

  std::int32_t buf_len = header_i32(mapping_, L::kBufLen);
  if (buf_len != last_buf_len_) rebuild_vars(buf_len);

  if (!connected_bit()) {
    last_tick_ = INT32_MAX;
    return Poll::Result::NothingNew;
  }

  // Four descriptors exist; a count outside 1..4 is clamped to them.
  std::int32_t num_buf = std::clamp(header_i32(mapping_, L::kNumBuf), 1, L::kMaxBuffers);
  std::uint64_t chosen = L::kVarBuf;
  std::int32_t tick = header_i32(mapping_, chosen + L::kBufTickCount);
  for (std::int32_t i = 1; i < num_buf; ++i) {
    std::uint64_t at = L::kVarBuf + L::kBufDescriptorSize * static_cast<std::uint64_t>(i);
    std::int32_t candidate = header_i32(mapping_, at + L::kBufTickCount);
    if (candidate > tick) {
      tick = candidate;
      chosen = at;
    }
  }

  if (last_tick_ >= tick) {
    last_tick_ = tick;
    return Poll::Result::NothingNew;
  }
  last_tick_ = tick;
  last_data_time_ = options_.clock();
  if (!connected_bit() || silent_too_long()) return Poll::Result::NothingNew;

  auto doc = session_document();
  if (!doc) return Poll::Result::NothingNew;

  std::int32_t buf_offset = header_i32(mapping_, chosen + L::kBufOffset);
  // Checked before allocating: the copy is never larger than the page itself, nor than any
  // buffer of iRacing's.
  if (buf_len <= 0 || buf_len > kMaxBufLen || buf_offset < 0 ||
      !mapping_.contains(static_cast<std::uint64_t>(buf_offset), static_cast<std::uint64_t>(buf_len))) {
    return Poll::Result::NothingNew;
  }
  auto snapshot = std::make_shared<IRacingSnapshot>();
  snapshot->data.resize(static_cast<std::size_t>(buf_len));
  if (!mapping_.copy(static_cast<std::uint64_t>(buf_offset), snapshot->data)) return Poll::Result::NothingNew;
  snapshot->vars = vars_;
  snapshot->session_info = std::move(doc);
  out = std::move(snapshot);
  return Poll::Result::Snapshot;
}

IRacingClient::Poll IRacingClient::poll() {
  Poll poll{Poll::Result::NothingNew, nullptr};
  poll.result = pass(poll.snapshot);
  return poll;
}

IRacingClient::Poll IRacingClient::current() {
  last_tick_ = INT32_MIN;
  return poll();
}

std::optional<std::shared_ptr<const IRacingSnapshot>> IRacingClient::read_next(std::stop_token stop,
                                                                               const std::function<bool()>& gone) {
  while (!stop.stop_requested()) {
    Poll next = poll();
    if (next.result == Poll::Result::Snapshot) return std::move(next.snapshot);
    if (next.result == Poll::Result::Ended) return std::nullopt;
    if (gone && gone()) return std::nullopt;
    wait_for_data(options_.retry_interval);
  }
  return std::nullopt;
}

}  // namespace dashvane::iracing
