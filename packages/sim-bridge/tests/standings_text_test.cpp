// Every record is written as text directly. The page depends on its exact text, so it is checked
// against the JSON tree of the same values printed by the library's writer: no cars, one, a full
// grid of 64, and random records of every kind, with fields absent, floats that are not finite or
// of any bit pattern, integer limits, and texts that need escapes or are not UTF-8. (The keys and
// their order are the fixtures' business: records_json_test.cpp.)
#include "sim_bridge/json.hpp"

#include "shell/json.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>
#include <random>

namespace {

using namespace sim_bridge;
using shell::json;
using shell::detail::is_array;
using shell::detail::is_optional;
using shell::detail::is_text_map;
using shell::detail::is_vector;

// ---- the records as a tree, printed by the library's writer -----------------------------------------

template <class V>
json tree(const V& value);

// The visitor that adds one record's members to its object.
template <class T>
struct TreeMembers {
  json& object;
  const T& record;

  // Goes through tree() again, so a record or list nests below its key and an empty optional is
  // kept as null.
  template <class M>
  void field(std::string_view key, M T::*member) {
    object[std::string(key)] = tree(record.*member);
  }
  // An unset member adds no key at all, unlike field(), where an empty optional prints as null.
  template <class M>
  void field_when_set(std::string_view key, M T::*member) {
    if (shell::detail::is_set(record.*member)) field(key, member);
  }
  // The inner visitor writes to the same object, so the member's fields land beside the outer
  // record's own and not under a key.
  template <class M>
  void fields_of(M T::*member) {
    TreeMembers<M> inner{object, record.*member};
    shell::JsonRecord<M>::fields(inner);
  }
  void tag(std::string_view key, std::string_view text) { object[std::string(key)] = text; }
};

// Picks the JSON form from the static type, and the order of the tests matters: bool is also an
// unsigned integral type, so it is taken first or true would print as 1. What no test takes is
// walked as a list, which covers vectors and fixed arrays.
template <class V>
json tree(const V& value) {
  if constexpr (std::is_same_v<V, bool> || std::is_same_v<V, std::string>) {
    return value;
  } else if constexpr (shell::json_enum<V>) {
    return std::string(shell::json_enum_text(value));
  } else if constexpr (std::is_integral_v<V> && std::is_signed_v<V>) {
    return static_cast<std::int64_t>(value);
  } else if constexpr (std::is_integral_v<V>) {
    return static_cast<std::uint64_t>(value);
  } else if constexpr (std::is_same_v<V, float>) {
    // A float has its own path: 0.1f widened to double is 0.10000000149011612, not the short text
    // of the float.
    return shell::json_float(value);
  } else if constexpr (std::is_same_v<V, double>) {
    return shell::json_double(value);
  } else if constexpr (is_optional<V>) {
    return value ? tree(*value) : json(nullptr);
  } else if constexpr (shell::json_record<V>) {
    json object = json::object();
    TreeMembers<V> members{object, value};
    shell::JsonRecord<V>::fields(members);
    return object;
  } else if constexpr (shell::json_union<V>) {
    return std::visit([](const auto& alternative) { return tree(alternative); }, value);
  } else if constexpr (is_text_map<V>) {
    json object = json::object();
    for (const auto& [key, item] : value) object[key] = tree(item);
    return object;
  } else {
    // Starts as an array so that an empty list prints [] and not null.
    json array = json::array();
    for (const auto& item : value) array.push_back(tree(item));
    return array;
  }
}

// Compact, with UTF-8 left unescaped. Bytes that are not UTF-8 become U+FFFD, where the library's
// default handler would throw.
template <class T>
std::string tree_text(const T& record) {
  return tree(record).dump(-1, ' ', false, json::error_handler_t::replace);
}

// ---- varied records -------------------------------------------------------------------------------

// Names as a game or a hand-edited file may hold them.
const std::vector<std::string> kTexts = {
    "Driver Number 7",
    "",
    "Ann \"Quick\" Lee \\ left",
    "tab\there\nnew line\r\x01\x1f\x7f/",
    "p\xc3\xa9rez \xe2\x82\xac \xf0\x9f\x8f\x8e",
    "lone \xff byte",
    "cut \xe2\x82",
    "overlong \xc0\xaf",
    "surrogate \xed\xa0\x80",
    std::string("nul\0inside", 10),
};

// The seed is fixed, so a failing case number names the same record on the next run. All draws
// share one sequence: adding or removing one changes the values after it.
struct Random {
  std::mt19937_64 rng{27};

  bool chance(int in) { return rng() % in == 0; }

  // A quarter of the draws give the type's minimum, a quarter its maximum, and the rest -100 to
  // 100, or 0 to 200 when unsigned; both ranges fit in 8 bits.
  template <class I>
  I integer() {
    switch (rng() % 4) {
      case 0: return std::numeric_limits<I>::min();
      case 1: return std::numeric_limits<I>::max();
      default:
        if constexpr (std::is_signed_v<I>)
          return static_cast<I>(static_cast<std::int64_t>(rng() % 201) - 100);
        else
          return static_cast<I>(rng() % 201);
    }
  }
  // Six equally likely kinds; the two plain ranges are 0 to 999.99 in hundredths and 0 to 0.999 in
  // thousandths.
  float f32() {
    switch (rng() % 6) {
      case 0: return std::numeric_limits<float>::quiet_NaN();
      case 1: return rng() % 2 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
      case 2: return std::bit_cast<float>(static_cast<std::uint32_t>(rng()));  // any bit pattern
      case 3: return static_cast<float>(rng() % 100000) / 100.0f;
      case 4: return 0.1f;
      default: return static_cast<float>(rng() % 1000) / 1000.0f;
    }
  }
  double f64() {
    switch (rng() % 5) {
      case 0: return std::numeric_limits<double>::quiet_NaN();
      case 1: return -std::numeric_limits<double>::infinity();
      case 2: return std::bit_cast<double>(rng());  // any bit pattern
      case 3: return 1e-7;
      default: return static_cast<double>(rng() % 10000000) / 1000.0;
    }
  }

  // A value of any type a record holds; lists hold up to `items` entries.
  template <class V>
  V any(std::size_t items = 3) {
    V value{};
    if constexpr (std::is_same_v<V, bool>) {
      value = chance(2);
    } else if constexpr (shell::json_enum<V>) {
      const auto& values = shell::EnumText<V>::values;
      value = values[rng() % values.size()].first;
    } else if constexpr (std::is_integral_v<V>) {
      value = integer<V>();
    } else if constexpr (std::is_same_v<V, float>) {
      value = f32();
    } else if constexpr (std::is_same_v<V, double>) {
      value = f64();
    } else if constexpr (std::is_same_v<V, std::string>) {
      value = kTexts[rng() % kTexts.size()];
    } else if constexpr (is_optional<V>) {
      if (!chance(3)) value = any<typename V::value_type>(items);
    } else if constexpr (shell::json_record<V>) {
      Filler<V> filler{*this, value, items};
      shell::JsonRecord<V>::fields(filler);
    } else if constexpr (shell::json_union<V>) {
      value = alternative<V>(rng() % std::variant_size_v<V>);
    } else if constexpr (is_text_map<V>) {
      // Keys come from kTexts and may repeat, the later value replacing the earlier, so the map
      // can end up with fewer than n entries. A limit of 0 gives rng() % 1, thus an empty map.
      for (std::size_t n = rng() % (items + 1); n > 0; --n) value[any<std::string>()] = any<typename V::mapped_type>();
    } else if constexpr (is_array<V>) {
      for (auto& item : value) item = any<typename V::value_type>(items);
    } else {
      static_assert(is_vector<V>);
      // The limit is not handed on: entries of a list fall back to 3 for their own lists, while
      // optionals, nested records and arrays pass it down.
      for (std::size_t n = rng() % (items + 1); n > 0; --n) value.push_back(any<typename V::value_type>());
    }
    return value;
  }

  // The visitor that gives each member of one record a value.
  template <class T>
  struct Filler {
    Random& random;
    T& record;
    std::size_t items;

    template <class M>
    void field(std::string_view, M T::*member) {
      record.*member = random.any<M>(items);
    }
    template <class M>
    void field_when_set(std::string_view key, M T::*member) {
      field(key, member);
    }
    template <class M>
    void fields_of(M T::*member) {
      field({}, member);
    }
    void tag(std::string_view, std::string_view) {}
  };

  template <class V, std::size_t I = 0>
  V alternative(std::size_t index) {
    if constexpr (I + 1 < std::variant_size_v<V>)
      if (index != I) return alternative<V, I + 1>(index);
    return V{any<std::variant_alternative_t<I, V>>()};
  }

  Standings standings(std::size_t cars) {
    // A limit of 0 leaves both lists empty here, so the loop alone decides their length and each
    // gets exactly `cars` entries.
    Standings s = any<Standings>(0);
    for (std::size_t i = 0; i < cars; ++i) {
      s.drivers.push_back(any<DriverInfo>());
      s.standings.push_back(any<StandingEntry>());
    }
    return s;
  }
};

// Demands that the value is held as finished text and not as a tree. Otherwise the failure is
// recorded, and the empty string returned fails the comparison too, since no JSON text is empty.
std::string text_of(const json& value) {
  auto text = shell::written_text(value);
  EXPECT_TRUE(text) << "not written as text";
  return text ? std::string(*text) : std::string();
}

TEST(StandingsText, IsTheJsonTreesTextByteForByte) {
  Random random;
  std::vector<Standings> cases;
  cases.push_back(Standings{});          // nothing at all
  cases.push_back(random.standings(0));  // no cars
  cases.push_back(random.standings(1));  // one
  Standings bare_driver;                 // every optional field absent
  bare_driver.drivers.push_back(DriverInfo{});
  bare_driver.standings.push_back(StandingEntry{});
  cases.push_back(bare_driver);
  for (int i = 0; i < 40; ++i) cases.push_back(random.standings(random.rng() % 8));
  for (int i = 0; i < 10; ++i) cases.push_back(random.standings(64));  // a full grid

  // The index in a failure message tells the case: 0 to 3 are the single ones above, 4 to 43 have
  // up to 7 cars, 44 to 53 are full grids.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& s = cases[i];
    ASSERT_EQ(text_of(to_json(s)), tree_text(s)) << "standings " << i;
    // The text travels inside replies as it is.
    ASSERT_EQ(shell::to_text(json{{"ok", to_json(s)}}), "{\"ok\":" + tree_text(s) + "}") << "standings " << i;
    for (const auto& d : s.drivers) {
      ASSERT_EQ(text_of(to_json(d)), tree_text(d)) << "standings " << i;
      if (d.meta) {
        ASSERT_EQ(text_of(to_json(*d.meta)), tree_text(*d.meta));
      }
    }
  }
}

template <class T>
std::string_view name_of() {
  if constexpr (is_vector<T>)
    return "a list";
  else if constexpr (shell::json_union<T>)
    return shell::JsonUnion<T>::name;
  else
    return shell::JsonRecord<T>::name;
}

// ASSERT_EQ returns from this function alone, so a type stops at its first bad record and the
// caller still goes on to the next type.
template <class T>
void expect_texts_are_trees(Random& random) {
  EXPECT_EQ(text_of(to_json(T{})), tree_text(T{})) << name_of<T>() << " as it starts";
  for (int i = 0; i < 200; ++i) {
    const T record = random.any<T>();
    ASSERT_EQ(text_of(to_json(record)), tree_text(record)) << name_of<T>() << " " << i;
  }
}

TEST(RecordsText, EveryReplyIsItsJsonTreesTextByteForByte) {
  Random random;
  // The null pointer only carries the tuple's types so that R can be deduced; it is not
  // dereferenced. The fold runs the types in tuple order on one Random, so reordering them changes
  // the records drawn.
  [&]<class... R>(std::tuple<R...>*) { (expect_texts_are_trees<R>(random), ...); }(static_cast<ReplyRecords*>(nullptr));
  expect_texts_are_trees<std::vector<ConnectionStatus>>(random);
  expect_texts_are_trees<std::vector<CameraGroup>>(random);
}

}  // namespace
