// The session document: yaml-cpp's event parser feeding our own immutable value tree, with
// scalars typed once at parse time.
#include "dashvane/iracing/session_info.hpp"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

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
    // yaml-cpp tags a plain scalar "?"; quoted scalars and explicit tags stay text.
    add(tag == "?" ? YamlValue::plain_scalar(value) : YamlValue::text(value), anchor);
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
    std::istringstream stream{std::string(text)};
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
