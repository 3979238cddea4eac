/*
 * Checks JSON text on its way in, through parse_json and the record and enum readers, and on its
 * way out, through to_text and the append_json writers. Writers are mainly compared with the JSON
 * library's own dump, over a shared list of awkward strings and over random values from a fixed
 * seed, so a failing run can be repeated exactly. Readers are checked by the exact wording of
 * their errors, which makes those messages part of the contract. The Curve specialisations sit
 * between the tests because they must be declared before sample_reader, which two of the Record
 * tests share.
 */
#include "shell/json.hpp"
#include "shell/utf8.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>

namespace {

using shell::json;

TEST(ParseJson, RejectsHostileInputWithoutCrashing) {
  struct Case {
    std::string text;
    const char* error_start;
  };
  // A run of '{' is already bad syntax at the second brace, yet 129 of them must give the depth
  // message, so the nesting bound takes precedence over the grammar error.
  const std::vector<Case> cases = {
      {std::string(100000, '['), "JSON nested deeper than 128 levels"},
      {std::string(129, '{'), "JSON nested deeper than 128 levels"},
      {"{\"a\": \"\xff\xfe\"}", "invalid JSON: "},
      {"[1e999]", ""},  // either a parse error or out of range; never a crash or an infinite value
      {"{\"a\": 1,}", "invalid JSON: "},
      {"", "invalid JSON: "},
  };
  for (const auto& c : cases) {
    auto parsed = shell::parse_json(c.text);
    // Only the first 20 characters are printed, or a failure would dump 100000 brackets.
    ASSERT_FALSE(parsed) << c.text.substr(0, 20);
    // rfind with position 0 can match only at the start, so this is a prefix test. An empty
    // error_start matches any message, which is how the 1e999 case accepts either error.
    EXPECT_EQ(parsed.error().rfind(c.error_start, 0), 0u) << parsed.error();
  }
}

TEST(ParseJson, AcceptsNestingUpToTheBoundAndBracketsInStrings) {
  // 128 levels is the last depth accepted; the test above refuses 129.
  EXPECT_TRUE(shell::parse_json(std::string(128, '[') + std::string(128, ']')));
  // Brackets inside a string are text, so 500 of them add nothing to the depth of 1.
  EXPECT_TRUE(shell::parse_json("{\"a\": \"" + std::string(500, '[') + "\"}"));
  EXPECT_TRUE(shell::parse_json("{\"a\": \"\\\"[[[\"}"));
}

TEST(JsonFloat, ShortestFormAndNonFiniteAsNull) {
  // Widened to double, 0.1f would print as 0.10000000149011612; the digits must be chosen for the
  // float itself.
  EXPECT_EQ(shell::to_text(shell::json_float(0.1f)), "0.1");
  EXPECT_EQ(shell::to_text(shell::json_float(123.456f)), "123.456");
  EXPECT_EQ(shell::to_text(shell::json_float(-2.5f)), "-2.5");
  // JSON has no spelling for NaN or infinity, so both become null, as does an empty optional.
  EXPECT_EQ(shell::to_text(shell::json_float(std::numeric_limits<float>::quiet_NaN())), "null");
  EXPECT_EQ(shell::to_text(shell::json_float(std::numeric_limits<float>::infinity())), "null");
  EXPECT_EQ(shell::to_text(shell::json_float(std::optional<float>{})), "null");
}

TEST(ToText, ReplacesInvalidUtf8InsteadOfThrowing) {
  // The byte 0xff occurs nowhere in UTF-8. The library's dump throws on it by default; here it
  // becomes U+FFFD, the bytes EF BF BD, and the text around it is kept.
  json v = std::string("bad \xff name");
  EXPECT_EQ(shell::to_text(v), "\"bad \xEF\xBF\xBD name\"");
}

// Strings that need escaping, are not UTF-8, or sit on the edges of either.
const std::vector<std::string>& awkward_texts() {
  // The literal "p\xc3\xa9" is split from "dale" because a hex escape takes every hex digit that
  // follows, and would swallow the d and the a. The NUL case passes its length explicitly, since
  // construction from a plain literal would stop at the first NUL.
  static const std::vector<std::string> texts = {
      "",
      "plain",
      "quote \" backslash \\ slash /",
      "\b\f\n\r\t \x01\x1f \x7f",
      std::string("nul\0in", 7),
      "p\xc3\xa9"
      "dale \xe2\x82\xac \xf0\x9f\x8f\x8e",
      "lone \xff byte",
      "cut \xe2\x82",
      "overlong \xc0\xaf",
      "surrogate \xed\xa0\x80",
  };
  return texts;
}

// Draws one value and recurses for containers. At depth 0 the modulus falls from 9 to 7, which
// rules out arrays and objects and so ends the recursion. The generator is passed by reference so
// that nested calls continue one sequence.
json random_value(std::mt19937_64& rng, int depth) {
  const auto& texts = awkward_texts();
  switch (rng() % (depth > 0 ? 9 : 7)) {
    case 0: return nullptr;
    case 1: return rng() % 2 == 0;
    case 2: return static_cast<std::int64_t>(rng());
    // Kept unsigned, so about half of these values lie above INT64_MAX and exercise the unsigned
    // path, which the signed case above cannot reach.
    case 3: return rng();
    case 4: {
      // Any finite double, from its bits; some of them are integral or tiny.
      double x = 0;
      // A pattern whose exponent bits are all ones is NaN or infinity, about one draw in 2048, and
      // is drawn again.
      do {
        const auto bits = rng();
        std::memcpy(&x, &bits, sizeof x);
      } while (!std::isfinite(x));
      return x;
    }
    case 5: {
      // Values random bits would hardly ever hit: both zeros, short decimals, the smallest
      // subnormal 5e-324, and 0.0001 next to 0.00001, between which the library changes to
      // exponent form. NaN and infinity come in here, since the case above excludes them.
      static const double kDoubles[] = {
          0.0,  -0.0, 0.1,    1.0,     -2.5,         1e300,   1e-7, 5e-324, 123456789012345678.0,
          1e15, 1e16, 0.0001, 0.00001, std::nan(""), HUGE_VAL};
      return kDoubles[rng() % std::size(kDoubles)];
    }
    case 6: return texts[rng() % texts.size()];
    case 7: {
      json a = json::array();
      // The count is 0 to 4, so empty arrays occur too.
      for (auto n = rng() % 5; n > 0; --n) a.push_back(random_value(rng, depth - 1));
      return a;
    }
    default: {
      json o = json::object();
      // n ends each key and differs on every pass, so drawing the same text twice still gives two
      // keys instead of overwriting one.
      for (auto n = rng() % 5; n > 0; --n)
        o[texts[rng() % texts.size()] + std::to_string(n)] = random_value(rng, depth - 1);
      return o;
    }
  }
}

// Every reply goes out through to_text: it must print what the library's writer prints.
TEST(ToText, SameTextAsTheLibrarysWriter) {
  std::vector<json> values = {json::object(),   json::array(), json(INT64_MIN),
                              json(UINT64_MAX), json(-0.0),    json::binary({1, 2, 3})};
  // Each text is used as key and as value, because object keys need the same escaping and
  // replacement.
  for (const auto& t : awkward_texts()) values.push_back({{t, t}});
  std::mt19937_64 rng(27);
  for (int i = 0; i < 2000; ++i) values.push_back(random_value(rng, 3));
  // The arguments ask for no indentation, non-ASCII characters left unescaped, and U+FFFD in place
  // of invalid bytes. to_text must match all three choices.
  for (const auto& v : values) ASSERT_EQ(shell::to_text(v), v.dump(-1, ' ', false, json::error_handler_t::replace));
}

// Texts written straight into a buffer read exactly as the library's writer prints them, escapes
// and replacement characters included; the validity column is the store's and the writer's rule.
TEST(AppendJsonString, SameTextAsToTextAndAppendedAfterWhatIsThere) {
  struct Case {
    std::string text;
    bool valid;
  };
  // The invalid rows each break a different rule: a byte that cannot occur, a sequence cut short,
  // overlong forms of '/', a surrogate (U+D800), a code point past the end (U+110000) and a
  // continuation byte with no lead.
  const std::vector<Case> cases = {
      {"", true},
      {"axis-1765843200000-0", true},
      {"quote \" backslash \\ slash /", true},
      // One kind of escape alone: a text with nothing else to escape is never copied as it is.
      {"C:\\Games\\acs.exe", true},
      {"say \"box\"", true},
      {"\b\f\n\r\t \x01\x1f \x7f", true},
      {std::string("nul\0in", 7), true},
      {"p\xc3\xa9"
       "dale \xe2\x82\xac \xf0\x9f\x8f\x8e",
       true},
      {"lone \xff byte", false},
      {"cut \xe2\x82", false},
      {"overlong \xc0\xaf and \xe0\x80\xaf", false},
      {"surrogate \xed\xa0\x80", false},
      {"past U+10FFFF \xf4\x90\x80\x80", false},
      {"continuation alone \x80", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::valid_utf8(c.text), c.valid) << c.text;
    // Starting from a non-empty buffer shows that the writer appends and leaves earlier content
    // alone.
    std::string out = "[1,";
    shell::append_json_string(out, c.text);
    EXPECT_EQ(out, "[1," + json(c.text).dump(-1, ' ', false, json::error_handler_t::replace)) << c.text;
  }
}

// A reply written as text travels as a value: to_text copies it out in its place wherever it sits,
// while a binary value of any other kind is still written as the library writes it.
TEST(JsonText, CopiedOutAsItIsAndReadBackAsItsTree) {
  // updatedAt is 2^64 - 1, which a double cannot hold exactly, so reading it back also proves that
  // the integer stayed an integer.
  const std::string text = R"({"drivers":[{"name":"A \"b\""}],"updatedAt":18446744073709551615})";
  const json written = shell::json_text(text);
  // Must hold before the result is dereferenced on the next line.
  ASSERT_TRUE(shell::written_text(written));
  EXPECT_EQ(*shell::written_text(written), text);
  EXPECT_EQ(shell::to_text(written), text);
  // The text goes in unquoted: escaped as a string it would reach the reader as one string instead
  // of an object.
  EXPECT_EQ(shell::to_text(json{{"ok", written}}), "{\"ok\":" + text + "}");
  EXPECT_EQ(shell::to_text(json::array({1, written, shell::json_text("[]")})), "[1," + text + ",[]]");
  EXPECT_EQ(written, shell::json_text(text));
  EXPECT_NE(written, shell::json_text("{}"));

  const json tree = shell::as_tree(written);
  EXPECT_EQ(tree["drivers"][0]["name"], "A \"b\"");
  EXPECT_EQ(tree["updatedAt"], UINT64_MAX);
  // The extra parentheses keep the macro from splitting its argument at the comma inside the
  // braces.
  EXPECT_EQ(shell::as_tree(json{{"a", 1}}), (json{{"a", 1}}));  // a tree as it is

  const json bytes = json::binary({1, 2, 3});
  EXPECT_FALSE(shell::written_text(bytes));
  // The bytes {} are valid JSON text, yet subtype 7 is not recognised: the kind of the binary
  // value decides, not its content.
  EXPECT_FALSE(shell::written_text(json::binary({'{', '}'}, 7)));
  EXPECT_EQ(shell::to_text(bytes), bytes.dump());
  EXPECT_FALSE(shell::written_text(json("text")));
}

// The number writers a text writer composes with read as the library writes the same values.
TEST(AppendJsonNumber, SameTextAsTheValuesTree) {
  std::mt19937_64 rng(27);
  std::vector<double> doubles = {0.0, -0.0, 1e-7, 1e300, 0.1, -1.5, std::nan(""), INFINITY, -INFINITY};
  std::vector<float> floats = {0.0f, 0.1f, 1e-7f, 3.4e38f, -2.25f, std::nanf(""), -INFINITY};
  for (int i = 0; i < 2000; ++i) {
    // Raw bit patterns are used unfiltered, unlike in random_value, so NaNs and infinities may
    // turn up and must be written just as the tree writes them.
    doubles.push_back(std::bit_cast<double>(rng()));
    floats.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(rng())));
  }
  for (const double d : doubles) {
    std::string out;
    shell::append_json_double(out, d);
    ASSERT_EQ(out, shell::json_double(d).dump()) << d;
  }
  for (const float f : floats) {
    std::string out;
    shell::append_json_float(out, f);
    ASSERT_EQ(out, shell::json_float(f).dump()) << f;
  }
  // The casts give every element one type, which a braced list in a range-for needs.
  for (const std::int64_t i : {INT64_MIN, std::int64_t{-1}, std::int64_t{0}, INT64_MAX}) {
    std::string out;
    shell::append_json_integer(out, i);
    EXPECT_EQ(out, json(i).dump());
  }
  std::string out;
  // UINT64_MAX does not fit the signed writer, hence a writer of its own.
  shell::append_json_unsigned(out, UINT64_MAX);
  EXPECT_EQ(out, json(UINT64_MAX).dump());
}

enum class Curve { linear, smooth };

// The initialisers double as defaults: an optional field absent from the input keeps its value
// here, such as gain 1.0. The initialiser of id never stands in for input, because id is required.
struct Sample {
  std::uint8_t id = 1;
  std::string name;
  float gain = 1.0f;
  Curve curve = Curve::linear;
  std::optional<std::string> note;
  std::vector<std::int32_t> values;
};

}  // namespace

// A specialisation of a shell template cannot be declared inside the unnamed namespace, so that
// namespace is closed here and reopened below.
template <>
struct shell::EnumText<Curve> {
  static constexpr std::string_view name = "Curve";
  // The order here is the order in which error messages list the variants: `linear` or `smooth`.
  static constexpr std::array<std::pair<Curve, std::string_view>, 2> values{
      {{Curve::linear, "linear"}, {Curve::smooth, "smooth"}}};
};
template <>
struct shell::Readable<Curve> : shell::EnumReader<Curve> {};

namespace {

// The order of the field calls fixes the positions of the array form, id at 0 through values at 5,
// so reordering them changes which arrays are accepted.
const shell::Record<Sample>& sample_reader() {
  static const auto r = shell::Record<Sample>("Sample")
                            .field("id", &Sample::id)
                            .field("name", &Sample::name)
                            .field("gain", &Sample::gain, shell::Presence::optional)
                            .field("curve", &Sample::curve, shell::Presence::optional)
                            .field("note", &Sample::note, shell::Presence::optional)
                            .field("values", &Sample::values, shell::Presence::optional);
  return r;
}

TEST(Record, Messages) {
  struct Case {
    json input;
    const char* message;
  };
  // Messages are compared whole. For the array [1], id is filled and name at position 1 is the
  // first required one missing, hence "invalid length 1". A null name is a wrong type, not a
  // missing field.
  const std::vector<Case> cases = {
      {json{{"name", "a"}}, "missing field `id`"},
      {json{{"id", 1}}, "missing field `name`"},
      {json::object(), "missing field `id`"},
      {json{{"id", 300}, {"name", "a"}}, "invalid value: integer `300`, expected u8"},
      {json{{"id", -1}, {"name", "a"}}, "invalid value: integer `-1`, expected u8"},
      {json{{"id", 1.5}, {"name", "a"}}, "invalid type: floating point `1.5`, expected u8"},
      {json{{"id", 1}, {"name", nullptr}}, "invalid type: null, expected a string"},
      {json{{"id", 1}, {"name", "a"}, {"curve", "cubic"}}, "unknown variant `cubic`, expected `linear` or `smooth`"},
      {json{{"id", 1}, {"name", "a"}, {"curve", 2}}, "invalid type: integer `2`, expected enum Curve"},
      {json{{"id", 1}, {"name", "a"}, {"values", "x"}}, "invalid type: string \"x\", expected a sequence"},
      {json{{"id", 1}, {"name", "a"}, {"values", {1, "2"}}}, "invalid type: string \"2\", expected i32"},
      {json("text"), "invalid type: string \"text\", expected struct Sample"},
      {json::array({1}), "invalid length 1, expected struct Sample with 6 elements"},
      // Keys are examined in ascending byte order: "gain" comes before "id".
      {json{{"id", "x"}, {"gain", "y"}, {"name", "a"}}, "invalid type: string \"y\", expected f32"},
      // A bad value is reported before a missing key.
      {json{{"gain", "y"}}, "invalid type: string \"y\", expected f32"},
  };
  for (const auto& c : cases) {
    auto r = sample_reader().read(c.input);
    ASSERT_FALSE(r) << c.input.dump();
    EXPECT_EQ(r.error(), c.message) << c.input.dump();
  }
}

// A float is named by its shortest decimal digits written out in full: never an exponent, and
// ".0" after a whole value, as a front end that compares these texts expects.
TEST(DescribeValue, FloatInShortestPlainDecimalForm) {
  struct Case {
    double value;
    std::string text;
  };
  // The expected zeros follow from the exponent: 1.7976931348623157e308 has 17 digits and needs
  // 292 zeros to make 309 places, while 5e-324 needs 323 zeros before its 5.
  const std::vector<Case> cases = {
      {12.5, "12.5"},
      {12.0, "12.0"},
      {1e1, "10.0"},
      {0.1, "0.1"},
      {-0.5, "-0.5"},
      {-0.0, "-0.0"},
      {1e-7, "0.0000001"},
      {1.5e-10, "0.00000000015"},
      {123456.789, "123456.789"},
      {1e21, "1000000000000000000000.0"},
      {1e300, "1" + std::string(300, '0') + ".0"},
      {1.7976931348623157e308, "17976931348623157" + std::string(292, '0') + ".0"},
      {5e-324, "0." + std::string(323, '0') + "5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::describe_value(json(c.value)), "floating point `" + c.text + "`") << c.text;
  }
}

TEST(Record, ReadsObjectAndPositionalFormsWithDefaults) {
  // An unknown key is ignored, and null for an optional text reads as absent.
  auto a = sample_reader().read(json{{"id", 7}, {"name", "box"}, {"unknown", true}, {"note", nullptr}});
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->id, 7);
  EXPECT_EQ(a->name, "box");
  EXPECT_FLOAT_EQ(a->gain, 1.0f);
  EXPECT_EQ(a->curve, Curve::linear);
  EXPECT_FALSE(a->note);

  // The inner {1, 2} becomes an array, because the library makes an object only when every element
  // is a pair starting with a string.
  auto b = sample_reader().read(json::array({2, "pedals", 0.5, "smooth", "n", {1, 2}}));
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(b->id, 2);
  EXPECT_EQ(b->curve, Curve::smooth);
  EXPECT_EQ(b->note, "n");
  EXPECT_EQ(b->values, (std::vector<std::int32_t>{1, 2}));
}

TEST(EnumReader, GenericUnitVariantForm) {
  using Reader = shell::EnumReader<Curve, shell::EnumForms::text_or_map>;
  EXPECT_EQ(Reader::read(json("smooth")), Curve::smooth);
  EXPECT_EQ(Reader::read(json{{"smooth", nullptr}}), Curve::smooth);
  // A map must hold exactly one key with a null value. Zero and two keys give the same message,
  // and a number is answered with "string or map", where the default form says "enum Curve".
  const std::pair<json, const char*> refused[] = {
      {json(2), "invalid type: integer `2`, expected string or map"},
      {json::object(), "invalid value: map, expected map with a single key"},
      {json{{"linear", nullptr}, {"smooth", nullptr}}, "invalid value: map, expected map with a single key"},
      {json{{"cubic", nullptr}}, "unknown variant `cubic`, expected `linear` or `smooth`"},
      {json{{"smooth", 1}}, "invalid type: integer `1`, expected unit variant"},
  };
  for (const auto& [input, message] : refused) EXPECT_EQ(Reader::read(input).error(), message) << input.dump();
}

TEST(Record, ShortPositionalFormNamesTheFirstMissingPosition) {
  struct Pair {
    std::int32_t a = 0;
    std::optional<std::int32_t> b;
    std::int32_t c = 0;
  };
  // Takes the record by value and adds the same fields to each, so the two readers differ only in
  // their position rule.
  auto fields = [](shell::Record<Pair> r) {
    return r.field("a", &Pair::a).field("b", &Pair::b, shell::Presence::optional).field("c", &Pair::c);
  };
  const auto lenient = fields(shell::Record<Pair>("Pair"));
  const auto strict = fields(shell::Record<Pair>("Pair", shell::Positions::all_required));
  // Position 1 may be missing, so the first one that may not is 2.
  EXPECT_EQ(lenient.read(json::array({1})).error(), "invalid length 2, expected struct Pair with 3 elements");
  // Here b counts as missing although it is optional, so the first gap is position 1, not 2.
  EXPECT_EQ(strict.read(json::array({1})).error(), "invalid length 1, expected struct Pair with 3 elements");
  // Refused by its length before the bad element is read.
  EXPECT_EQ(strict.read(json::array({"x"})).error(), "invalid length 1, expected struct Pair with 3 elements");
  // Strict positions demand that b has a place, not a value: null fills it and leaves the optional
  // empty.
  auto full = strict.read(json::array({1, nullptr, 3}));
  ASSERT_TRUE(full) << full.error();
  EXPECT_FALSE(full->b);
  EXPECT_EQ(full->c, 3);
}

}  // namespace
