// A record's JSON form, declared once: its keys in order, each bound to a member. The record's
// text (append_json_value, record_json) and its TypeScript type (shell/record_typescript.hpp) are
// both made from that declaration, so the page's types cannot drift from what is written.
//
//   template <>
//   struct shell::JsonRecord<CameraEntry> {
//     using R = CameraEntry;
//     static constexpr std::string_view name = "CameraEntry";  // its name in the page's types
//     static constexpr void fields(auto& f) {
//       f.field("id", &R::id);
//       f.field("name", &R::name);
//     }
//   };
//
// `fields` tells a visitor the keys in order: `field(key, member)` for a key always written (null
// standing for no value), `field_when_set(key, member)` for one left out while the member holds
// nothing (an optional without a value, an empty list), `fields_of(member)` for the keys of
// another record written at this level (an extended record carrying the keys of the one it
// extends), `tag(key, text)` for a constant key, the tag that names which record of a tagged
// union this is.
//
// How a member is written follows from its type: a 32-bit float in its shortest form, a 64-bit
// float as the library writes it, either one null when not finite; an optional null when it holds
// nothing; an enum as its text (EnumText); a nested record as an object; a list or fixed array as
// an array; a map of texts as an object. A tagged union (a std::variant of records, each beginning
// with its tag; JsonUnion) is written as the record it holds.
//
// A record whose table says `static constexpr bool positional = true;` is written as an array of
// its values in field order (["steer",40]), the keys naming the positions only; its table has
// only `field`s. A list member may be a span: a record that views another's lists (a message made
// per pass from state it does not own) is written like any other, and has no reader.
#pragma once

#include "shell/json.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

namespace shell {

// Specialise with `name` and `fields` (above).
template <class T>
struct JsonRecord;

// Specialise for a std::variant of tagged records with `static constexpr std::string_view name`.
template <class V>
struct JsonUnion;

template <class T>
concept json_record = requires {
  JsonRecord<T>::name;
};
template <class V>
concept json_union = requires {
  JsonUnion<V>::name;
};
template <class E>
concept json_enum = std::is_enum_v<E> && requires {
  EnumText<E>::values;
};
template <class T>
concept json_positional = json_record<T> && requires {
  requires JsonRecord<T>::positional;
};

namespace detail {
template <class M>
inline constexpr bool is_optional = false;
template <class X>
inline constexpr bool is_optional<std::optional<X>> = true;

template <class M>
inline constexpr bool is_vector = false;
template <class X, class A>
inline constexpr bool is_vector<std::vector<X, A>> = true;

template <class M>
inline constexpr bool is_array = false;
template <class X, std::size_t N>
inline constexpr bool is_array<std::array<X, N>> = true;

template <class M>
inline constexpr bool is_span = false;
template <class X>
inline constexpr bool is_span<std::span<X>> = true;

// Written as a JSON array of its items.
template <class M>
inline constexpr bool is_list = is_vector<M> || is_span<M>;

template <class M>
inline constexpr bool is_text_map = false;
template <class X, class C, class A>
inline constexpr bool is_text_map<std::map<std::string, X, C, A>> = true;
// Written in its own order, as it iterates.
template <class X, class H, class E, class A>
inline constexpr bool is_text_map<std::unordered_map<std::string, X, H, E, A>> = true;

template <class>
inline constexpr bool no_json_form = false;

// Whether a `field_when_set` member holds something to write.
template <class M>
bool is_set(const M& member) {
  static_assert(is_optional<M> || is_list<M>, "only an optional or a list can hold nothing");
  if constexpr (is_optional<M>)
    return member.has_value();
  else
    return !member.empty();
}
}  // namespace detail

// An enum's text as it is written. A value outside its table is written as the text of the
// table's `fallback` where it names one, else as its first text, rather than as an empty one.
template <class E>
std::string_view json_enum_text(E value) {
  const std::string_view text = enum_text(value);
  if (!text.empty()) return text;
  if constexpr (requires { EnumText<E>::fallback; })
    return enum_text(EnumText<E>::fallback);
  else
    return EnumText<E>::values.front().second;
}

// ---- the text ---------------------------------------------------------------------------------

template <class V>
void append_json_value(std::string& out, const V& value);

namespace detail {

class ObjectText {
 public:
  explicit ObjectText(std::string& out) : out_(out) {}
  // Names are plain ASCII: nothing to escape. The separator, the quoted name and the colon go in
  // as one append, as a hand-written writer appends a constant ",\"name\":".
  std::string& key(std::string_view name) {
    char prefix[kMaxKey + 4];
    prefix[0] = first_ ? '{' : ',';
    first_ = false;
    prefix[1] = '"';
    if (name.size() > kMaxKey) {
      out_.append(prefix, 2).append(name).append("\":", 2);
      return out_;
    }
    std::copy(name.begin(), name.end(), prefix + 2);
    prefix[name.size() + 2] = '"';
    prefix[name.size() + 3] = ':';
    out_.append(prefix, name.size() + 4);
    return out_;
  }
  // A key that is data (a map's), escaped as any text is.
  std::string& text_key(std::string_view name) {
    out_.push_back(first_ ? '{' : ',');
    first_ = false;
    append_json_string(out_, name);
    out_.push_back(':');
    return out_;
  }
  void close() { out_.append(first_ ? "{}" : "}"); }

 private:
  static constexpr std::size_t kMaxKey = 60;
  std::string& out_;
  bool first_ = true;
};

// The visitor that writes one record's members.
template <class T>
struct MemberText {
  ObjectText& object;
  const T& record;

  template <class M>
  void field(std::string_view key, M T::*member) {
    append_json_value(object.key(key), record.*member);
  }
  template <class M>
  void field_when_set(std::string_view key, M T::*member) {
    if (is_set(record.*member)) append_json_value(object.key(key), record.*member);
  }
  template <class M>
  void fields_of(M T::*member) {
    MemberText<M> inner{object, record.*member};
    JsonRecord<M>::fields(inner);
  }
  void tag(std::string_view key, std::string_view text) { append_json_string(object.key(key), text); }
};

// The visitor that writes a positional record's values.
template <class T>
struct PositionText {
  std::string& out;
  const T& record;
  bool first = true;

  template <class M>
  void field(std::string_view, M T::*member) {
    out.push_back(first ? '[' : ',');
    first = false;
    append_json_value(out, record.*member);
  }
};

// What a value's text typically takes, to size the buffer once. Lists count as empty here:
// size_hint measures those of the record itself.
template <class V>
constexpr std::size_t typical_size();

template <class T>
struct TypicalSize {
  std::size_t bytes = 0;
  template <class M>
  constexpr void field(std::string_view key, M T::*) {
    bytes += key.size() + 4 + typical_size<M>();
  }
  template <class M>
  constexpr void field_when_set(std::string_view key, M T::*member) {
    field(key, member);
  }
  template <class M>
  constexpr void fields_of(M T::*) {
    bytes += typical_size<M>();
  }
  constexpr void tag(std::string_view key, std::string_view text) { bytes += key.size() + text.size() + 6; }
};

template <class V>
constexpr std::size_t typical_size() {
  if constexpr (std::is_same_v<V, bool>) {
    return 5;
  } else if constexpr (std::is_enum_v<V>) {
    return 14;
  } else if constexpr (std::is_arithmetic_v<V>) {
    return 10;
  } else if constexpr (std::is_same_v<V, std::string>) {
    return 18;
  } else if constexpr (is_optional<V>) {
    return typical_size<typename V::value_type>();
  } else if constexpr (json_record<V>) {
    TypicalSize<V> size;
    JsonRecord<V>::fields(size);
    return size.bytes + 2;
  } else if constexpr (json_union<V>) {
    return []<class... A>(std::variant<A...>*) { return std::max({typical_size<A>()...}); }(static_cast<V*>(nullptr));
  } else if constexpr (is_array<V>) {
    return 2 + std::tuple_size_v<V> * (typical_size<typename V::value_type>() + 1);
  } else {
    return 2;
  }
}

template <class V>
std::size_t size_hint(const V& value);

template <class T>
struct ListSizes {
  const T& record;
  std::size_t bytes = 0;
  template <class M>
  void field(std::string_view, M T::*member) {
    if constexpr (is_list<M>) bytes += size_hint(record.*member);
  }
  template <class M>
  void field_when_set(std::string_view key, M T::*member) {
    field(key, member);
  }
  template <class M>
  void fields_of(M T::*) {}
  void tag(std::string_view, std::string_view) {}
};

template <class V>
std::size_t size_hint(const V& value) {
  if constexpr (is_list<V>) {
    return 2 + value.size() * (typical_size<typename V::value_type>() + 1);
  } else if constexpr (json_record<V>) {
    ListSizes<V> lists{value};
    JsonRecord<V>::fields(lists);
    return typical_size<V>() + lists.bytes;
  } else {
    return typical_size<V>();
  }
}

}  // namespace detail

// Appends exactly what to_text writes for the same value built as a tree.
template <class V>
void append_json_value(std::string& out, const V& value) {
  if constexpr (std::is_same_v<V, bool>) {
    out.append(value ? "true" : "false");
  } else if constexpr (json_enum<V>) {
    append_json_string(out, json_enum_text(value));
  } else if constexpr (std::is_integral_v<V>) {
    append_json_integer(out, value);
  } else if constexpr (std::is_same_v<V, float>) {
    append_json_float(out, value);
  } else if constexpr (std::is_same_v<V, double>) {
    append_json_double(out, value);
  } else if constexpr (std::is_same_v<V, std::string>) {
    append_json_string(out, value);
  } else if constexpr (detail::is_optional<V>) {
    if (value)
      append_json_value(out, *value);
    else
      out.append("null");
  } else if constexpr (json_positional<V>) {
    detail::PositionText<V> values{out, value};
    JsonRecord<V>::fields(values);
    out.append(values.first ? "[]" : "]");
  } else if constexpr (json_record<V>) {
    detail::ObjectText object(out);
    detail::MemberText<V> members{object, value};
    JsonRecord<V>::fields(members);
    object.close();
  } else if constexpr (json_union<V>) {
    std::visit([&](const auto& alternative) { append_json_value(out, alternative); }, value);
  } else if constexpr (detail::is_text_map<V>) {
    detail::ObjectText object(out);
    for (const auto& [key, item] : value) append_json_value(object.text_key(key), item);
    object.close();
  } else if constexpr (detail::is_list<V> || detail::is_array<V>) {
    out.push_back('[');
    bool first = true;
    for (const auto& item : value) {
      if (!first) out.push_back(',');
      first = false;
      append_json_value(out, item);
    }
    out.push_back(']');
  } else {
    static_assert(detail::no_json_form<V>, "this type has no JSON form");
  }
}

// What record_json writes: a record, a tagged union, or a list of either.
template <class V>
concept json_text_form = json_record<V> || json_union<V> ||
    (detail::is_vector<V> && (json_record<typename V::value_type> || json_union<typename V::value_type>));

// A record (or a list of records) as its text, carried as a JSON value (json_text).
template <class V>
requires json_text_form<V> json record_json(const V& value) {
  std::string text;
  text.reserve(detail::size_hint(value));
  append_json_value(text, value);
  return json_text(text);
}

// ---- the tree ---------------------------------------------------------------------------------

// A value as a JSON tree, for a reply that is handed on or looked into as a tree: the tree to_text
// writes as append_json_value writes the value.
template <class V>
json json_tree(const V& value);

namespace detail {

template <class T>
struct MemberCount {
  std::size_t keys = 0;
  template <class M>
  constexpr void field(std::string_view, M T::*) {
    ++keys;
  }
  template <class M>
  constexpr void field_when_set(std::string_view, M T::*) {
    ++keys;
  }
  template <class M>
  constexpr void fields_of(M T::*) {
    MemberCount<M> inner;
    JsonRecord<M>::fields(inner);
    keys += inner.keys;
  }
  constexpr void tag(std::string_view, std::string_view) { ++keys; }
};

// The visitor that puts one record's members into its object.
template <class T>
struct MemberTree {
  ObjectBuilder& object;
  const T& record;

  template <class M>
  void field(std::string_view key, M T::*member) {
    object[key] = json_tree(record.*member);
  }
  template <class M>
  void field_when_set(std::string_view key, M T::*member) {
    if (is_set(record.*member)) object[key] = json_tree(record.*member);
  }
  template <class M>
  void fields_of(M T::*member) {
    MemberTree<M> inner{object, record.*member};
    JsonRecord<M>::fields(inner);
  }
  void tag(std::string_view key, std::string_view text) { object[key] = std::string(text); }
};

template <class T>
struct PositionTree {
  json& array;
  const T& record;
  template <class M>
  void field(std::string_view, M T::*member) {
    array.push_back(json_tree(record.*member));
  }
};

}  // namespace detail

template <class V>
json json_tree(const V& value) {
  if constexpr (std::is_same_v<V, bool> || std::is_integral_v<V> || std::is_same_v<V, std::string>) {
    return value;
  } else if constexpr (json_enum<V>) {
    return std::string(json_enum_text(value));
  } else if constexpr (std::is_same_v<V, float>) {
    return json_float(value);
  } else if constexpr (std::is_same_v<V, double>) {
    return json_double(value);
  } else if constexpr (detail::is_optional<V>) {
    return value ? json_tree(*value) : json(nullptr);
  } else if constexpr (json_positional<V>) {
    json array = json::array();
    detail::PositionTree<V> values{array, value};
    JsonRecord<V>::fields(values);
    return array;
  } else if constexpr (json_record<V>) {
    detail::MemberCount<V> count;
    JsonRecord<V>::fields(count);
    ObjectBuilder object(count.keys);
    detail::MemberTree<V> members{object, value};
    JsonRecord<V>::fields(members);
    return std::move(object).build();
  } else if constexpr (json_union<V>) {
    return std::visit([](const auto& alternative) { return json_tree(alternative); }, value);
  } else if constexpr (detail::is_text_map<V>) {
    ObjectBuilder object(value.size());
    for (const auto& [key, item] : value) object[key] = json_tree(item);
    return std::move(object).build();
  } else if constexpr (detail::is_list<V> || detail::is_array<V>) {
    json array = json::array();
    for (const auto& item : value) array.push_back(json_tree(item));
    return array;
  } else {
    static_assert(detail::no_json_form<V>, "this type has no JSON form");
  }
}

// ---- the reader -------------------------------------------------------------------------------

namespace detail {

// The visitor that gives a Record<T> its keys: a key may be missing where its member is an
// optional (or is written only while set); a tag is not read. `Outer` reaches the record whose
// keys are inlined into T's.
template <class T, class Outer = T>
struct RecordKeys {
  Record<Outer>& record;
  T Outer::*within = nullptr;  // none: T is Outer

  template <class M>
  void field(std::string_view key, M T::*member) {
    add(key, member, is_optional<M> ? Presence::optional : Presence::required);
  }
  template <class M>
  void field_when_set(std::string_view key, M T::*member) {
    add(key, member, Presence::optional);
  }
  template <class M>
  void fields_of(M T::*member) {
    static_assert(std::is_same_v<T, Outer>, "keys are inlined one level deep");
    RecordKeys<M, Outer> inner{record, member};
    JsonRecord<M>::fields(inner);
  }
  void tag(std::string_view, std::string_view) {}

 private:
  template <class M>
  void add(std::string_view key, M T::*member, Presence presence) {
    if constexpr (std::is_same_v<T, Outer>) {
      record.field(std::string(key), member, presence);
    } else {
      record.custom(std::string(key), presence,
                    [within = within, member](const json& v, Outer& out) -> std::optional<std::string> {
                      auto x = Readable<M>::read(v);
                      if (!x) return x.error();
                      (out.*within).*member = std::move(*x);
                      return std::nullopt;
                    });
    }
  }
};

}  // namespace detail

// A record is read by its form, with the Record<T> rules (json.hpp): its name in the messages,
// its positional form by its `positions` where it names them.
template <class T>
requires json_record<T>
struct Readable<T> {
  static std::expected<T, std::string> read(const json& v) {
    static const Record<T> record = [] {
      Positions positions = Positions::optional_may_be_missing;
      if constexpr (requires { JsonRecord<T>::positions; }) positions = JsonRecord<T>::positions;
      Record<T> r(std::string(JsonRecord<T>::name), positions);
      detail::RecordKeys<T> keys{r};
      JsonRecord<T>::fields(keys);
      return r;
    }();
    return record.read(v);
  }
};

}  // namespace shell
