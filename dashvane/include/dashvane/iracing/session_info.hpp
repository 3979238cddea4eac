// iRacing's session information: the YAML text of the page, as an immutable value tree.
//
// iRacing writes the values of its "key: value" lines as they stand, never quoted: each is read
// whole, as one text (see quote_iracing_values in the source). Values it did not quote (plain
// scalars) are typed by their form: a decimal integer, or hexadecimal digits after "0x",
// is an integer (64-bit); a decimal number with a fraction or an exponent is a real; anything
// else, and every quoted scalar, is text. Values are found by map key and list index; a missing
// key or a value of another kind than the one asked for is absent.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dashvane::iracing {

class YamlValue {
 public:
  enum class Kind : std::uint8_t { Null, Int, Real, Text, List, Map };

  Kind kind() const { return kind_; }

  static YamlValue null() { return {}; }
  static YamlValue integer(std::int64_t v);
  static YamlValue real(double v);
  static YamlValue text(std::string v);
  static YamlValue list();
  static YamlValue map();

  // Classifies a plain (unquoted) scalar by its form.
  static YamlValue plain_scalar(std::string_view text);

  // Only on a list or a map; map keys keep their order, the first of equal keys wins lookups.
  void push(YamlValue item);
  void insert(std::string key, YamlValue value);

  // Children, or nullptr when this is not a map or list or the child is missing.
  const YamlValue* find(std::string_view key) const;
  const YamlValue* at(std::size_t index) const;

  std::optional<std::int64_t> as_int() const;
  std::optional<double> as_real() const;
  const std::string* as_text() const;
  const std::vector<YamlValue>* as_list() const;

  // Number of values in this tree (this one included).
  std::size_t node_count() const;

 private:
  Kind kind_ = Kind::Null;
  std::int64_t int_ = 0;
  double real_ = 0.0;
  std::string text_;
  std::vector<YamlValue> items_;   // list elements or map values
  std::vector<std::string> keys_;  // map keys, parallel to items_
};

// A null-safe path into the tree: `doc["WeekendInfo"]["TrackLength"].text()`.
class YamlRef {
 public:
  YamlRef() = default;
  explicit YamlRef(const YamlValue* value) : value_(value) {}

  YamlRef operator[](std::string_view key) const { return YamlRef(value_ ? value_->find(key) : nullptr); }
  YamlRef operator[](std::size_t index) const { return YamlRef(value_ ? value_->at(index) : nullptr); }

  explicit operator bool() const { return value_ != nullptr; }
  const YamlValue* get() const { return value_; }

  std::optional<std::int64_t> integer() const { return value_ ? value_->as_int() : std::nullopt; }
  std::optional<double> real() const { return value_ ? value_->as_real() : std::nullopt; }
  std::optional<std::string_view> text() const;
  // The elements when this is a list (empty span-like view otherwise).
  const std::vector<YamlValue>* list() const { return value_ ? value_->as_list() : nullptr; }

 private:
  const YamlValue* value_ = nullptr;
};

// The parsed session document.
class SessionDoc {
 public:
  explicit SessionDoc(YamlValue root) : root_(std::move(root)) {}

  // Parses the first document of `text`, iRacing's session string; further documents are not
  // read. An error for text whose structure the YAML reader rejects, text that holds no
  // document, or a tree that aliases would blow up past the size of the text itself.
  static std::expected<SessionDoc, std::string> parse(std::string_view text);

  YamlRef root() const { return YamlRef(&root_); }
  YamlRef operator[](std::string_view key) const { return root()[key]; }

 private:
  YamlValue root_;
};

}  // namespace dashvane::iracing
