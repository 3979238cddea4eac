// JSON at the seam between the page and the native side.
//
// Everything that reads JSON from outside goes through parse_json (bounded, never throws) and
// every record is read with Record<T>, whose messages are the texts the front end relies on:
// "missing field `x`", "invalid type: string \"a\", expected a boolean", and so on. An object's
// keys are examined in ascending byte order, so the first bad key in that order decides the
// message; unknown keys are ignored; missing required keys are reported after every present
// key was read, in the record's field order.
#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "shell/try.hpp"

namespace shell {

using json = nlohmann::ordered_json;

inline constexpr std::size_t kMaxJsonDepth = 128;

// Parses untrusted text. Rejects (never crashes on) deep nesting, invalid UTF-8 and numbers
// that do not fit a double.
std::expected<json, std::string> parse_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// The compact text, byte for byte what the library's writer prints, written without ever throwing:
// invalid UTF-8 in strings (device names, game texts) is replaced by U+FFFD instead of aborting
// the reply.
std::string to_text(const json& value);

// JSON text already written, carried as a value: a hot reply (the standings of a full grid) writes
// its text directly and still travels as a Reply. It is a binary value of a subtype of our own;
// to_text copies it out as it is, wherever it sits in a tree, and equality compares the texts.
// `text` must be one complete JSON value.
json json_text(std::string_view text);
// The text of a value made by json_text; none for any other value.
std::optional<std::string_view> written_text(const json& value);
// The value as a tree: a written text parsed back (a harness reading a reply), any other value as it
// is. A written text that does not parse becomes its parser's message as a string.
json as_tree(const json& value);

// The pieces to_text writes with, for a hot writer (the polling message, the standings reply) that
// composes its text in a buffer without building a JSON value. Each appends exactly what to_text
// writes for the same value.
void append_json_string(std::string& out, std::string_view text);
// Inline: a message of a few hundred small numbers (the polling message) pays a call for each.
template <class Integer>
requires std::integral<Integer>
void append_json_integer(std::string& out, Integer value) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}
inline void append_json_unsigned(std::string& out, std::uint64_t value) { append_json_integer(out, value); }
// The library's shortest round-trip form; null when not finite.
void append_json_double(std::string& out, double value);
// As json_float(value) is written.
void append_json_float(std::string& out, float value);

// A 32-bit float in its shortest decimal form ("0.1", not "0.10000000149011612"); a value that
// is not finite becomes null.
json json_float(float value);
json json_float(std::optional<float> value);
// A 64-bit float as it is; a value that is not finite, or none, becomes null.
json json_double(double value);
json json_double(std::optional<double> value);

// A record's object, written key by key in its final order. An ordered object copies every member
// it already holds each time its storage grows (the keys are const, so they cannot move), and
// operator[] first searches the keys present; this one reserves the record's size once and
// appends each member without a search. Each key is given once.
class ObjectBuilder {
 public:
  explicit ObjectBuilder(std::size_t keys) : value_(json::object()) { members().reserve(keys); }
  json& operator[](std::string_view key) { return members().emplace_back(key, nullptr).second; }
  json build() && { return std::move(value_); }

 private:
  json::object_t& members() { return value_.get_ref<json::object_t&>(); }
  json value_;
};

// An optional value as JSON, null when there is none.
template <class T>
json json_or_null(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

// How a reader names what it found: `string "abc"`, "integer `5`", "floating point `1.5`",
// "boolean `true`", "null", "map", "sequence".
std::string describe_value(const json& value);
// "invalid type: <found>, expected <expected>"
std::string invalid_type(const json& found, std::string_view expected);

// ---------------------------------------------------------------------------------------------
// Value readers. Readable<T>::read(json) gives T or the reader's message. Specialise Readable for
// an enum (see EnumText) or a record (see Record) to make it readable everywhere.

template <class T>
struct Readable;

template <class T>
std::expected<T, std::string> read_value(const json& value) {
  return Readable<T>::read(value);
}

template <>
struct Readable<bool> {
  static std::expected<bool, std::string> read(const json& v) {
    if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
    return v.get<bool>();
  }
};

template <>
struct Readable<std::string> {
  static std::expected<std::string, std::string> read(const json& v) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    return v.get<std::string>();
  }
};

namespace detail {
template <class I>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<I, std::uint8_t>)
    return "u8";
  else if constexpr (std::is_same_v<I, std::uint16_t>)
    return "u16";
  else if constexpr (std::is_same_v<I, std::uint32_t>)
    return "u32";
  else if constexpr (std::is_same_v<I, std::uint64_t>)
    return "u64";
  else if constexpr (std::is_same_v<I, std::int8_t>)
    return "i8";
  else if constexpr (std::is_same_v<I, std::int16_t>)
    return "i16";
  else if constexpr (std::is_same_v<I, std::int32_t>)
    return "i32";
  else
    return "i64";
}
std::string invalid_integer_value(const json& v, std::string_view expected);
}  // namespace detail

template <class I>
requires(std::integral<I> && !std::is_same_v<I, bool>) struct Readable<I> {
  static std::expected<I, std::string> read(const json& v) {
    constexpr auto name = detail::integer_name<I>();
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
        return std::unexpected(detail::invalid_integer_value(v, name));
      return static_cast<I>(u);
    }
    if (v.is_number_integer()) {
      auto s = v.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<I>) {
        if (s < 0 || static_cast<std::uint64_t>(s) > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
          return std::unexpected(detail::invalid_integer_value(v, name));
        return static_cast<I>(s);
      } else {
        if (s < std::numeric_limits<I>::min() || s > std::numeric_limits<I>::max())
          return std::unexpected(detail::invalid_integer_value(v, name));
        return static_cast<I>(s);
      }
    }
    return std::unexpected(invalid_type(v, name));
  }
};

template <class F>
requires std::floating_point<F>
struct Readable<F> {
  static std::expected<F, std::string> read(const json& v) {
    if (!v.is_number()) return std::unexpected(invalid_type(v, std::is_same_v<F, float> ? "f32" : "f64"));
    return static_cast<F>(v.get<double>());
  }
};

template <class T>
struct Readable<std::optional<T>> {
  static std::expected<std::optional<T>, std::string> read(const json& v) {
    if (v.is_null()) return std::optional<T>{};
    auto inner = VANTOREL_TRY(Readable<T>::read(v));
    return std::optional<T>{std::move(inner)};
  }
};

template <class T>
struct Readable<std::vector<T>> {
  static std::expected<std::vector<T>, std::string> read(const json& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) {
      auto x = VANTOREL_TRY(Readable<T>::read(item));
      out.push_back(std::move(x));
    }
    return out;
  }
};

template <>
struct Readable<json> {
  static std::expected<json, std::string> read(const json& v) { return v; }
};

// ---------------------------------------------------------------------------------------------
// Enums travel as their texts. Specialise EnumText<E> with `name` and `values`, then
// `template <> struct shell::Readable<E> : shell::EnumReader<E> {};`.

template <class E>
struct EnumText;  // static constexpr std::string_view name; static constexpr std::array<std::pair<E, std::string_view>,
                  // N> values;

// "unknown variant `x`, expected one of `a`, `b`, `c`" (or "expected `a` or `b`").
std::string unknown_variant(std::string_view found, const std::vector<std::string_view>& names);

template <class E>
std::string_view enum_text(E value) {
  for (const auto& [v, text] : EnumText<E>::values)
    if (v == value) return text;
  return {};
}

template <class E>
std::optional<E> enum_from_text(std::string_view text) {
  for (const auto& [v, t] : EnumText<E>::values)
    if (t == text) return v;
  return std::nullopt;
}

// A text as a value of E, or the unknown-variant message listing E's texts.
template <class E>
std::expected<E, std::string> enum_from_json_text(std::string_view text) {
  if (auto e = enum_from_text<E>(text)) return *e;
  std::vector<std::string_view> names;
  for (const auto& [value, t] : EnumText<E>::values) names.push_back(t);
  return std::unexpected(unknown_variant(text, names));
}

// The JSON reader's generic form of a unit variant: its text, or an object whose only key is the
// text and whose value is null. `from_text` gives the value of a text or the unknown-variant
// message, so that an enum with a name table of its own reads the same way.
template <class E, class FromText>
std::expected<E, std::string> read_unit_variant(const json& value, FromText&& from_text) {
  if (value.is_string()) return from_text(value.get_ref<const std::string&>());
  if (!value.is_object()) return std::unexpected(invalid_type(value, "string or map"));
  if (value.size() != 1) return std::unexpected(std::string("invalid value: map, expected map with a single key"));
  auto entry = value.begin();
  std::expected<E, std::string> variant = from_text(entry.key());
  VANTOREL_TRY(variant);
  // A unit variant carries no content.
  if (!entry.value().is_null()) return std::unexpected(invalid_type(entry.value(), "unit variant"));
  return variant;
}

// Which forms an enum reads: its text only, or also the generic form of a unit variant.
enum class EnumForms { text, text_or_map };

template <class E, EnumForms forms = EnumForms::text>
struct EnumReader {
  static std::expected<E, std::string> read(const json& v) {
    if constexpr (forms == EnumForms::text_or_map) {
      return read_unit_variant<E>(v, [](std::string_view text) { return enum_from_json_text<E>(text); });
    } else {
      if (!v.is_string())
        return std::unexpected(invalid_type(v, std::string("enum ") + std::string(EnumText<E>::name)));
      return enum_from_json_text<E>(v.get_ref<const std::string&>());
    }
  }
};

// ---------------------------------------------------------------------------------------------
// Records. Fields start from T's own member initialisers; a field declared `optional` keeps
// that value when its key is missing, a `required` one fails with "missing field `key`".
// Both the object form and the positional (array) form are read; a short array fails with
// "invalid length <n>, ...", n being the position of the first field that may not be missing.

enum class Presence { required, optional };

// The positional form either lets optional fields be left out (the record's defaults fill them)
// or needs every position, optional ones included (null standing for none). In the second form a
// short array is refused before any element is read.
enum class Positions { optional_may_be_missing, all_required };

template <class T>
class Record {
 public:
  using FieldReader = std::function<std::optional<std::string>(const json&, T&)>;

  explicit Record(std::string name, Positions positions = Positions::optional_may_be_missing)
      : name_(std::move(name)), positions_(positions) {}

  template <class M>
  Record& field(std::string key, M T::*member, Presence presence = Presence::required) {
    return custom(std::move(key), presence, [member](const json& v, T& out) -> std::optional<std::string> {
      auto x = Readable<M>::read(v);
      if (!x) return x.error();
      out.*member = std::move(*x);
      return std::nullopt;
    });
  }

  Record& custom(std::string key, Presence presence, FieldReader reader) {
    fields_.push_back({std::move(key), presence, std::move(reader)});
    return *this;
  }

  std::expected<T, std::string> read(const json& value, T start = T{}) const {
    if (value.is_array()) return read_positional(value, std::move(start));
    if (!value.is_object()) return std::unexpected(invalid_type(value, "struct " + name_));
    // Ascending byte order of the keys present, as the front end's messages expect.
    std::vector<const std::string*> keys;
    keys.reserve(value.size());
    for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(&it.key());
    std::sort(keys.begin(), keys.end(), [](auto* a, auto* b) { return *a < *b; });
    std::vector<bool> seen(fields_.size(), false);
    for (const auto* key : keys) {
      for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i].key != *key) continue;
        seen[i] = true;
        if (auto err = fields_[i].reader(value.at(*key), start)) return std::unexpected(*err);
      }
    }
    for (std::size_t i = 0; i < fields_.size(); ++i)
      if (!seen[i] && fields_[i].presence == Presence::required)
        return std::unexpected("missing field `" + fields_[i].key + "`");
    return start;
  }

  const std::string& name() const { return name_; }

 private:
  struct Field {
    std::string key;
    Presence presence;
    FieldReader reader;
  };

  std::expected<T, std::string> read_positional(const json& arr, T start) const {
    if (positions_ == Positions::all_required && arr.size() < fields_.size()) return too_short(arr.size());
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (i >= arr.size()) {
        if (fields_[i].presence == Presence::optional) continue;
        return too_short(i);
      }
      if (auto err = fields_[i].reader(arr[i], start)) return std::unexpected(*err);
    }
    if (arr.size() > fields_.size())
      return std::unexpected("invalid length " + std::to_string(arr.size()) + ", expected fewer elements in array");
    return start;
  }

  std::unexpected<std::string> too_short(std::size_t position) const {
    return std::unexpected("invalid length " + std::to_string(position) + ", expected struct " + name_ + " with " +
                           std::to_string(fields_.size()) + " elements");
  }

  std::string name_;
  Positions positions_;
  std::vector<Field> fields_;
};

}  // namespace shell
