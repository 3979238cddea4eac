// The session document: yaml-cpp's event parser feeding our own immutable value tree, with
// scalars typed once at parse time.
#include "dashvane/iracing/session_info.hpp"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <fmt/format.h>

#include <charconv>
#include <map>
#include <sstream>

namespace dashvane::iracing {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::optional<std::int64_t> parse_decimal_integer(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
  }
  // from_chars takes no leading "+".
  std::string_view number = s.front() == '+' ? s.substr(1) : s;
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> parse_hex_integer(std::string_view s) {
  if (!s.starts_with("0x") || s.size() == 2) return std::nullopt;
  std::string_view digits = s.substr(2);
  for (char c : digits) {
    if (!is_hex_digit(c)) return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

// [+-] digits [. digits] [e [+-] digits], with at least a fraction or an exponent; ".5" too.
std::optional<double> parse_real(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t int_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  bool fraction = false;
  std::size_t frac_digits = 0;
  if (i < s.size() && s[i] == '.') {
    fraction = true;
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  bool exponent = false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
    exponent = true;
  }
  if (i != s.size() || !(fraction || exponent)) return std::nullopt;
  std::string_view number = s.front() == '+' ? s.substr(1) : s;
  double value = 0.0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

// ---- iRacing's own line format -------------------------------------------------------------
//
// iRacing writes its session string as YAML's block structure (indentation, "key:" lines, "- "
// list items) but its texts as they stand: a team called "[GER] Speedfreaks", "{ALT}
// Motorsport", "Redline: Academy", "*Fast* Racing", "'Ard Racing", "| Racing" or "Team #42
// Racing" is written unquoted, and a set-up name may even hold a line break. A YAML reader takes
// such a value for a flow list, an alias, a comment or a block text and rejects the document or
// cuts the value short. So before the structure is parsed, the value of every "key: value" line
// (and of every "- value" item) is quoted: the value is kept whole, the lines after it that are
// neither a key nor an item join it as its further lines, and a tag marks it as written plain,
// so that it is still typed by its form.

constexpr std::string_view kPlainTag = "!plain";

bool is_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// One line of the session string, split where iRacing's structure ends and its text begins.
struct Line {
  enum class Kind { Blank, Marker, Entry, Other } kind = Kind::Other;
  std::string_view structure;  // indentation, "- " and "key:", written as they are
  std::string_view value;      // the text after them, trimmed; empty for none
};

Line split_line(std::string_view line) {
  const std::string_view content = trim(line);
  if (content.empty()) return {Line::Kind::Blank, line, {}};
  if (content == "---" || content == "...") return {Line::Kind::Marker, line, {}};
  std::size_t at = line.find_first_not_of(' ');
  bool item = false;
  if (line[at] == '-' && (at + 1 == line.size() || line[at + 1] == ' ' || line[at + 1] == '\t')) {
    item = true;
    at = line.find_first_not_of(" \t", at + 1);
    if (at == std::string_view::npos) return {Line::Kind::Entry, line, {}};
  }
  std::size_t key_end = at;
  while (key_end < line.size() && is_key_char(line[key_end])) ++key_end;
  const bool key = key_end > at && key_end < line.size() && line[key_end] == ':' &&
                   (key_end + 1 == line.size() || line[key_end + 1] == ' ' || line[key_end + 1] == '\t');
  if (key) return {Line::Kind::Entry, line.substr(0, key_end + 1), trim(line.substr(key_end + 1))};
  if (item) return {Line::Kind::Entry, line.substr(0, at), trim(line.substr(at))};
  return {Line::Kind::Other, line, {}};
}

void append_double_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (byte < 0x20 || byte == 0x7F) {
      out += fmt::format("\\x{:02X}", byte);
    } else {
      out += c;
    }
  }
  out += '"';
}

// A value iRacing quoted itself ("7") is a text: what stands between its quotes, unescaped.
std::optional<std::string_view> quoted_text(std::string_view value) {
  if (value.size() < 2 || (value.front() != '"' && value.front() != '\'') || value.back() != value.front())
    return std::nullopt;
  const std::string_view inner = value.substr(1, value.size() - 2);
  if (inner.find(value.front()) != std::string_view::npos) return std::nullopt;
  return inner;
}

void append_value(std::string& out, std::string_view structure, std::string_view value) {
  out += structure;
  if (value.empty()) return;
  out += ' ';
  if (auto text = quoted_text(value)) {
    append_double_quoted(out, *text);
    return;
  }
  out += kPlainTag;
  out += ' ';
  append_double_quoted(out, value);
}

std::string quote_iracing_values(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  // The entry whose value may still go on over the lines that follow it.
  std::optional<std::pair<std::string_view, std::string>> pending;
  std::size_t blank_lines = 0;  // blank lines met since the pending entry
  const auto flush = [&] {
    if (pending) {
      append_value(out, pending->first, trim(pending->second));
      out += '\n';
      pending.reset();
    }
    out.append(blank_lines, '\n');
    blank_lines = 0;
  };
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(start, end - start);
    start = end + 1;
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    const Line line = split_line(raw);
    switch (line.kind) {
      case Line::Kind::Blank:
        if (pending) {
          ++blank_lines;
        } else {
          out += '\n';
        }
        break;
      case Line::Kind::Other:
        if (pending && !pending->second.empty()) {
          pending->second.append(blank_lines + 1, '\n');
          pending->second += trim(raw);
          blank_lines = 0;
          break;
        }
        flush();
        out += raw;
        out += '\n';
        break;
      case Line::Kind::Marker:
        flush();
        out += raw;
        out += '\n';
        break;
      case Line::Kind::Entry:
        flush();
        pending.emplace(line.structure, std::string(line.value));
        break;
    }
  }
  flush();
  return out;
}

// Builds the first document's tree from the parser's events. Map content arrives as
// alternating keys and values.
class TreeBuilder : public YAML::EventHandler {
 public:
  explicit TreeBuilder(std::size_t node_limit) : node_limit_(node_limit) {}

  bool too_big() const { return too_big_; }
  std::optional<YamlValue>& result() { return result_; }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override { add(YamlValue::null(), anchor); }

  void OnAlias(const YAML::Mark&, YAML::anchor_t anchor) override {
    if (too_big_) return;
    auto found = anchors_.find(anchor);
    if (found == anchors_.end()) {
      add(YamlValue::null(), 0);
      return;
    }
    // Count before copying, so that nested aliases cannot make us copy an exploding tree.
    count(found->second.node_count());
    if (!too_big_) finish(YamlValue(found->second), 0);
  }

  void OnScalar(const YAML::Mark&, const std::string& tag, YAML::anchor_t anchor, const std::string& value) override {
    // yaml-cpp tags a plain scalar "?", and iRacing's texts come tagged as written plain;
    // quoted scalars and other tags stay text.
    add(tag == "?" || tag == kPlainTag ? YamlValue::plain_scalar(value) : YamlValue::text(value), anchor);
  }

  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(YamlValue::list(), anchor);
  }
  void OnSequenceEnd() override { close(); }

  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor, YAML::EmitterStyle::value) override {
    open(YamlValue::map(), anchor);
  }
  void OnMapEnd() override { close(); }

 private:
  struct Open {
    YamlValue value;
    YAML::anchor_t anchor = 0;
    std::optional<std::string> pending_key;  // for a map: the key whose value comes next
    bool key_is_usable = true;               // a non-scalar key: its value is dropped
    bool awaiting_key = true;
  };

  void count(std::size_t nodes) {
    nodes_ += nodes;
    if (nodes_ > node_limit_) too_big_ = true;
  }

  void open(YamlValue value, YAML::anchor_t anchor) {
    count(1);
    stack_.push_back(Open{std::move(value), anchor});
  }

  void close() {
    if (stack_.empty()) return;
    Open top = std::move(stack_.back());
    stack_.pop_back();
    finish(std::move(top.value), top.anchor);
  }

  void add(YamlValue value, YAML::anchor_t anchor) {
    count(value.node_count());
    finish(std::move(value), anchor);
  }

  void finish(YamlValue value, YAML::anchor_t anchor) {
    if (too_big_) return;
    if (anchor != 0) anchors_[anchor] = value;
    if (stack_.empty()) {
      if (!result_) result_ = std::move(value);
      return;
    }
    Open& parent = stack_.back();
    if (parent.value.kind() == YamlValue::Kind::List) {
      parent.value.push(std::move(value));
      return;
    }
    if (parent.awaiting_key) {
      const std::string* key = value.as_text();
      parent.key_is_usable = value.kind() != YamlValue::Kind::List && value.kind() != YamlValue::Kind::Map;
      parent.pending_key = key ? *key : scalar_key_text(value);
      parent.awaiting_key = false;
      return;
    }
    if (parent.key_is_usable && parent.pending_key)
      parent.value.insert(std::move(*parent.pending_key), std::move(value));
    parent.pending_key.reset();
    parent.awaiting_key = true;
  }

  // A key typed as a number keeps the text it was written as only through its value; write it
  // back in decimal so that it can still be looked up.
  static std::string scalar_key_text(const YamlValue& value) {
    if (auto i = value.as_int()) return std::to_string(*i);
    if (auto r = value.as_real()) {
      std::ostringstream out;
      out << *r;
      return out.str();
    }
    return {};
  }

  std::size_t node_limit_;
  std::size_t nodes_ = 0;
  bool too_big_ = false;
  std::vector<Open> stack_;
  std::map<YAML::anchor_t, YamlValue> anchors_;
  std::optional<YamlValue> result_;
};

}  // namespace

YamlValue YamlValue::integer(std::int64_t v) {
  YamlValue value;
  value.kind_ = Kind::Int;
  value.int_ = v;
  return value;
}

YamlValue YamlValue::real(double v) {
  YamlValue value;
  value.kind_ = Kind::Real;
  value.real_ = v;
  return value;
}

YamlValue YamlValue::text(std::string v) {
  YamlValue value;
  value.kind_ = Kind::Text;
  value.text_ = std::move(v);
  return value;
}

YamlValue YamlValue::list() {
  YamlValue value;
  value.kind_ = Kind::List;
  return value;
}

YamlValue YamlValue::map() {
  YamlValue value;
  value.kind_ = Kind::Map;
  return value;
}

YamlValue YamlValue::plain_scalar(std::string_view text) {
  if (!text.empty()) {
    if (auto i = parse_decimal_integer(text)) return integer(*i);
    if (auto h = parse_hex_integer(text)) return integer(*h);
    if (auto r = parse_real(text)) return real(*r);
  }
  return YamlValue::text(std::string(text));
}

void YamlValue::push(YamlValue item) {
  if (kind_ == Kind::List) items_.push_back(std::move(item));
}

void YamlValue::insert(std::string key, YamlValue value) {
  if (kind_ != Kind::Map) return;
  keys_.push_back(std::move(key));
  items_.push_back(std::move(value));
}

const YamlValue* YamlValue::find(std::string_view key) const {
  if (kind_ != Kind::Map) return nullptr;
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i] == key) return &items_[i];
  }
  return nullptr;
}

const YamlValue* YamlValue::at(std::size_t index) const {
  if (kind_ != Kind::List || index >= items_.size()) return nullptr;
  return &items_[index];
}

std::optional<std::int64_t> YamlValue::as_int() const {
  if (kind_ != Kind::Int) return std::nullopt;
  return int_;
}

std::optional<double> YamlValue::as_real() const {
  if (kind_ != Kind::Real) return std::nullopt;
  return real_;
}

const std::string* YamlValue::as_text() const { return kind_ == Kind::Text ? &text_ : nullptr; }

const std::vector<YamlValue>* YamlValue::as_list() const { return kind_ == Kind::List ? &items_ : nullptr; }

std::size_t YamlValue::node_count() const {
  std::size_t n = 1;
  for (const auto& item : items_) n += item.node_count();
  return n;
}

std::optional<std::string_view> YamlRef::text() const {
  if (const std::string* t = value_ ? value_->as_text() : nullptr) return std::string_view(*t);
  return std::nullopt;
}

std::expected<SessionDoc, std::string> SessionDoc::parse(std::string_view text) {
  // Without aliases every value takes at least one byte of text; more values than that means
  // aliases were expanding the tree.
  TreeBuilder builder(text.size() + 16);
  try {
    std::istringstream stream{quote_iracing_values(text)};
    YAML::Parser parser(stream);
    if (!parser.HandleNextDocument(builder)) return std::unexpected(std::string("no YAML document"));
  } catch (const YAML::Exception& e) {
    return std::unexpected(std::string("invalid YAML: ") + e.what());
  }
  if (builder.too_big()) return std::unexpected(std::string("YAML document too large"));
  if (!builder.result()) return std::unexpected(std::string("no YAML document"));
  return SessionDoc(std::move(*builder.result()));
}

}  // namespace dashvane::iracing
