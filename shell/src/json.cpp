#include "shell/json.hpp"

#include "shell/utf8.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace shell {

namespace {

// The library parses and destroys a tree without recursing (its parser keeps its own stack, its
// destructor flattens the tree), but what is done with a tree afterwards recurses once per level:
// all_finite below, copying a value, comparing two, writing one (to_text, dump()). With nlohmann
// 3.11.2 a body of a million nested brackets parses and is freed, then crashes the first copy,
// comparison or dump. The bound keeps every such walk within the stack; one linear pass over the
// bytes checks it before the parser spends any work.
bool nesting_within(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > max_depth) return false;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return true;
}

// The shortest digits that read back as `value`, laid out in full: 1e300 as a one and 300
// zeros, 1e-7 as "0.0000001", and ".0" after a whole value.
std::string plain_decimal(double value) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc()) return "0.0";
  std::string_view text(buf, static_cast<std::size_t>(end - buf));  // [-]d[.ddd]e(+|-)xx
  std::string out;
  if (text.starts_with('-')) {
    out += '-';
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  std::string digits(1, text[0]);
  if (e > 1) digits += text.substr(2, e - 2);
  std::string_view exponent_text = text.substr(e + 1);
  if (exponent_text.starts_with('+')) exponent_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    return out + digits;
  }
  const auto whole_digits = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= whole_digits) {
    out += digits;
    out.append(whole_digits - digits.size(), '0');
    return out + ".0";
  }
  return out + digits.substr(0, whole_digits) + "." + digits.substr(whole_digits);
}

// The shortest text that reads back as this float, held as the double of that text, so the
// writer prints "0.1" rather than the float's exact binary expansion; none when not finite.
// (from_chars rounds as strtod does, without its locale.)
std::optional<double> float_as_double(float value) {
  if (!std::isfinite(value)) return std::nullopt;
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec != std::errc()) return std::nullopt;
  double nearest = 0;
  std::from_chars(buf, end, nearest);
  return nearest;
}

bool all_finite(const json& v) {
  if (v.is_number_float()) return std::isfinite(v.get<double>());
  if (v.is_structured())
    for (const auto& item : v)
      if (!all_finite(item)) return false;
  return true;
}

}  // namespace

std::expected<json, std::string> parse_json(std::string_view text, std::size_t max_depth) {
  if (!nesting_within(text, max_depth))
    return std::unexpected("JSON nested deeper than " + std::to_string(max_depth) + " levels");
  try {
    json value = json::parse(text.begin(), text.end());
    if (!all_finite(value)) return std::unexpected(std::string("JSON number out of range"));
    return value;
  } catch (const json::exception& e) {
    return std::unexpected(std::string("invalid JSON: ") + e.what());
  }
}

namespace {

// The library's own writer: the reference the texts below are held to, and the one that renders
// what they leave to it (binary values other than written texts).
std::string library_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// The binary subtype that marks JSON text written ahead ("JSON" in ASCII); no peer sees it, since
// to_text writes the text in its place.
constexpr std::uint64_t kWrittenTextSubtype = 0x4a534f4e;

void append_value(std::string& out, const json& value) {
  switch (value.type()) {
    case json::value_t::null: out.append("null"); return;
    case json::value_t::boolean: out.append(value.get<bool>() ? "true" : "false"); return;
    case json::value_t::number_integer: append_json_integer(out, value.get<std::int64_t>()); return;
    case json::value_t::number_unsigned: append_json_integer(out, value.get<std::uint64_t>()); return;
    case json::value_t::number_float: append_json_double(out, value.get<double>()); return;
    case json::value_t::string: append_json_string(out, value.get_ref<const std::string&>()); return;
    case json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : value.get_ref<const json::array_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        append_value(out, item);
      }
      out.push_back(']');
      return;
    }
    case json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : value.get_ref<const json::object_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        append_json_string(out, key);
        out.push_back(':');
        append_value(out, item);
      }
      out.push_back('}');
      return;
    }
    case json::value_t::binary:
      if (auto text = written_text(value)) {
        out.append(*text);
        return;
      }
      out.append(library_text(value));
      return;
    case json::value_t::discarded: out.append(library_text(value)); return;
  }
}

}  // namespace

// Every reply and message passes through here. It writes what the library's dump() writes, byte
// for byte, with the leaves the records' writer (shell/record.hpp) uses, so a tree and a record
// print a value alike. It is not dump() itself for two reasons: a reply may hold text written
// ahead (json_text), which dump() would print as a binary value, and dump() escapes each key and
// string a character at a time where this copies plain texts whole.
std::string to_text(const json& value) {
  std::string out;
  append_value(out, value);
  return out;
}

json json_text(std::string_view text) {
  return json::binary(json::binary_t::container_type(text.begin(), text.end()), kWrittenTextSubtype);
}

std::optional<std::string_view> written_text(const json& value) {
  if (!value.is_binary()) return std::nullopt;
  const auto& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kWrittenTextSubtype) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

json as_tree(const json& value) {
  auto text = written_text(value);
  if (!text) return value;
  auto tree = parse_json(*text);
  return tree ? std::move(*tree) : json(tree.error());
}

void append_json_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  // The library's own routine (Grisu2 and its layout), so a double reads exactly as dump() writes
  // it. std::to_chars would not do: Grisu2 does not always find the shortest digits, and about one
  // double in 700 comes out otherwise (1.7237868295411263e+149 as 1.7237868295411264e+149). The
  // routine's only public way in is dump(), which costs a string for each number.
  char digits[64];
  out.append(digits, nlohmann::detail::to_chars(digits, digits + sizeof digits, value));
}

void append_json_float(std::string& out, float value) {
  if (auto nearest = float_as_double(value))
    append_json_double(out, *nearest);
  else
    out.append("null");
}

void append_json_string(std::string& out, std::string_view text) {
  bool plain = true;  // nothing to escape
  bool ascii = true;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == '"' || c == '\\') plain = false;
    if (c >= 0x80) ascii = false;
  }
  // Each maximal bad subpart becomes U+FFFD, the program's one rule, which is also the one the
  // library's writer follows.
  if (!ascii && !valid_utf8(text)) {
    append_json_string(out, utf8_lossy(text));
    return;
  }
  out.push_back('"');
  if (plain) {
    out.append(text);  // multi-byte sequences are valid: copied as they are
    out.push_back('"');
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default:
        if (c < 0x20) {
          const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
          out.append(escape, sizeof escape);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

json json_float(float value) {
  if (auto nearest = float_as_double(value)) return *nearest;
  return nullptr;
}

json json_float(std::optional<float> value) { return value ? json_float(*value) : json(nullptr); }

json json_double(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

json json_double(std::optional<double> value) { return value ? json_double(*value) : json(nullptr); }

std::string describe_value(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case json::value_t::number_float: {
      const double value = v.get<double>();
      return "floating point `" + (std::isfinite(value) ? plain_decimal(value) : to_text(v)) + "`";
    }
    case json::value_t::string: return "string " + to_text(v);
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type(const json& found, std::string_view expected) {
  return "invalid type: " + describe_value(found) + ", expected " + std::string(expected);
}

namespace detail {
std::string invalid_integer_value(const json& v, std::string_view expected) {
  return "invalid value: " + describe_value(v) + ", expected " + std::string(expected);
}
}  // namespace detail

std::string unknown_variant(std::string_view found, const std::vector<std::string_view>& names) {
  std::string out = "unknown variant `" + std::string(found) + "`, ";
  if (names.empty()) return out + "there are no variants";
  if (names.size() == 1) return out + "expected `" + std::string(names[0]) + "`";
  if (names.size() == 2) return out + "expected `" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  out += "expected one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += "`" + std::string(names[i]) + "`";
  }
  return out;
}

}  // namespace shell
