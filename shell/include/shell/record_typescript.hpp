// The page's TypeScript types of the records, made from their JSON forms (shell/record.hpp) by a
// build step, so that the page's code is checked against what the native side writes.
//
// Each record becomes an interface of the same name (an inlined record becomes its base, a
// positional one a tuple), each enum a union of its texts, each tagged union a union of its
// records. A key is optional ("?") only where the writer may leave it out. Floats are
// `number | null`: a value that is not finite is written as null.
#pragma once

#include "shell/record.hpp"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

namespace shell {

class TypeScriptTypes {
 public:
  // T's type as the page writes it; the first use of a record, enum or union declares it (after
  // what it refers to).
  template <class V>
  std::string type() {
    if constexpr (std::is_same_v<V, bool>) {
      return "boolean";
    } else if constexpr (json_enum<V>) {
      declare_enum<V>();
      return std::string(EnumText<V>::name);
    } else if constexpr (std::is_integral_v<V>) {
      return "number";
    } else if constexpr (std::is_floating_point_v<V>) {
      return "number | null";
    } else if constexpr (std::is_same_v<V, std::string>) {
      return "string";
    } else if constexpr (detail::is_optional<V>) {
      return nullable(type<typename V::value_type>());
    } else if constexpr (json_positional<V>) {
      declare_positions<V>();
      return std::string(JsonRecord<V>::name);
    } else if constexpr (json_record<V>) {
      declare_record<V>();
      return std::string(JsonRecord<V>::name);
    } else if constexpr (json_union<V>) {
      declare_union<V>(static_cast<V*>(nullptr));
      return std::string(JsonUnion<V>::name);
    } else if constexpr (detail::is_text_map<V>) {
      return "Record<string, " + type<typename V::mapped_type>() + ">";
    } else if constexpr (detail::is_array<V>) {
      const std::string item = type<typename V::value_type>();
      std::string out = "[";
      for (std::size_t i = 0; i < std::tuple_size_v<V>; ++i) out += (i ? ", " : "") + item;
      return out + "]";
    } else if constexpr (detail::is_list<V>) {
      return element(type<typename V::value_type>()) + "[]";
    } else {
      static_assert(detail::no_json_form<V>, "this type has no JSON form");
    }
  }

  // Every declaration so far, in order.
  const std::string& text() const { return text_; }

 private:
  static std::string nullable(std::string type) { return type.ends_with(" | null") ? type : type + " | null"; }
  static std::string element(const std::string& type) {
    return type.find(' ') == std::string::npos ? type : "(" + type + ")";
  }

  // True the first time a name is seen; a name declared twice would be two types in one.
  bool first_use(std::string_view name) { return names_.emplace(name).second; }

  template <class E>
  void declare_enum() {
    if (!first_use(EnumText<E>::name)) return;
    std::string out = "export type " + std::string(EnumText<E>::name) + " =";
    for (const auto& [value, text] : EnumText<E>::values) out += "\n  | \"" + std::string(text) + "\"";
    text_ += out + ";\n\n";
  }

  template <class V, class... A>
  void declare_union(std::variant<A...>*) {
    if (!first_use(JsonUnion<V>::name)) return;
    std::vector<std::string> alternatives{type<A>()...};
    std::string out = "export type " + std::string(JsonUnion<V>::name) + " =";
    for (const auto& a : alternatives) out += "\n  | " + a;
    text_ += out + ";\n\n";
  }

  // The visitor that lists one record's members.
  template <class T>
  struct Members {
    TypeScriptTypes& types;
    std::vector<std::string> bases;
    std::string lines;

    template <class M>
    void field(std::string_view key, M T::*) {
      lines += "  " + std::string(key) + ": " + types.type<M>() + ";\n";
    }
    // Left out while it holds nothing, so the key is optional and, when there, holds something.
    template <class M>
    void field_when_set(std::string_view key, M T::*) {
      if constexpr (detail::is_optional<M>)
        lines += "  " + std::string(key) + "?: " + types.type<typename M::value_type>() + ";\n";
      else
        lines += "  " + std::string(key) + "?: " + types.type<M>() + ";\n";
    }
    template <class M>
    void fields_of(M T::*) {
      bases.push_back(types.type<M>());
    }
    void tag(std::string_view key, std::string_view text) {
      lines += "  " + std::string(key) + ": \"" + std::string(text) + "\";\n";
    }
  };

  template <class T>
  void declare_record() {
    const std::string_view name = JsonRecord<T>::name;
    if (!first_use(name)) return;
    Members<T> members{*this, {}, {}};
    JsonRecord<T>::fields(members);
    std::string out = "export interface " + std::string(name);
    for (std::size_t i = 0; i < members.bases.size(); ++i) out += (i ? ", " : " extends ") + members.bases[i];
    text_ += out + " {\n" + members.lines + "}\n\n";
  }

  // The visitor that lists a positional record's values.
  template <class T>
  struct Positions {
    TypeScriptTypes& types;
    std::vector<std::string> items;

    template <class M>
    void field(std::string_view, M T::*) {
      items.push_back(types.type<M>());
    }
  };

  template <class T>
  void declare_positions() {
    const std::string_view name = JsonRecord<T>::name;
    if (!first_use(name)) return;
    Positions<T> positions{*this, {}};
    JsonRecord<T>::fields(positions);
    std::string out = "export type " + std::string(name) + " = [";
    for (std::size_t i = 0; i < positions.items.size(); ++i) out += (i ? ", " : "") + positions.items[i];
    text_ += out + "];\n\n";
  }

  std::string text_;
  std::set<std::string, std::less<>> names_;
};

// The module of the records `Roots` (a std::tuple of record types) and what they refer to.
template <class Roots>
std::string typescript_module(std::string_view about) {
  TypeScriptTypes types;
  [&]<class... R>(std::tuple<R...>*) { (types.type<R>(), ...); }(static_cast<Roots*>(nullptr));
  std::string text =
      "// " + std::string(about) +
      ", as the native side writes them.\n// Generated by the build from the records' JSON forms: do not "
      "edit.\n\n" +
      types.text();
  text.pop_back();  // one newline at the end
  return text;
}

// Writes the module to `path` only when its text changed (so the page is not built again for
// nothing), through a file renamed into place: the build folders share the page's tree.
inline int write_typescript_module(const std::filesystem::path& path, const std::string& text) {
  {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream old;
    old << in.rdbuf();
    if (in && old.str() == text) return 0;
  }
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  auto temporary = path;
  temporary += ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      std::cerr << "cannot write " << temporary.string() << "\n";
      return 1;
    }
  }
  std::filesystem::rename(temporary, path, ec);
  if (ec) {
    std::cerr << "cannot write " << path.string() << ": " << ec.message() << "\n";
    std::filesystem::remove(temporary, ec);
    return 1;
  }
  return 0;
}

// The generator's main: `<program> <output .ts>`.
template <class Roots>
int typescript_main(int argc, char** argv, std::string_view about) {
  if (argc != 2) {
    std::cerr << "usage: " << (argc > 0 ? argv[0] : "record_types") << " <output .ts>\n";
    return 2;
  }
  return write_typescript_module(argv[1], typescript_module<Roots>(about));
}

}  // namespace shell
