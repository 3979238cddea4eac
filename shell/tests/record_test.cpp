// A record's JSON form: the text written from it and the page's type made from it, over one small
// record that holds every kind of member a form may have.
#include "shell/record.hpp"
#include "shell/record_typescript.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <span>
#include <unordered_map>

// Named, not anonymous: the suite's files are compiled together.
namespace record_fixture {

enum class Light { off, amber, green };

struct Point {
  float x = 0;
  double y = 0;
};

struct Base {
  std::int8_t gear = 0;
  std::uint64_t stamp = 0;
};

struct Circle {
  float radius = 0;
};
struct Square {};
using Shape = std::variant<Circle, Square>;

struct Lap {
  Base base;
  std::string name;
  std::optional<std::int32_t> position;
  std::vector<Point> points;
  std::array<float, 2> pair{};
  std::map<std::string, std::string> notes;
  Light light = Light::off;
  std::optional<std::string> note;
  std::vector<std::string> tags;
  Shape shape;
};

// Written as [name, time].
struct Sector {
  std::string name;
  float time = 0;
};

// A record that views lists it does not own, as a message made per pass does.
struct Splits {
  std::span<const Point> points;
  std::optional<std::span<const std::int32_t>> laps;
  std::vector<Sector> sectors;
  std::unordered_map<std::string, std::int32_t> counts;
};

// A record read back: the keys of Base inlined.
struct Stint {
  Base base;
  std::string name;
  std::optional<std::int32_t> position;
};

// A positional record with no values yet.
struct Blank {};

// Keys on either side of the 60 characters a key's text is built in before it is appended.
struct LongKeys {
  std::int32_t first = 1;
  std::int32_t second = 2;
  std::int32_t third = 3;
};
inline constexpr std::string_view kKey61 = "keyOfSixtyOneCharactersWhichTheWriterAppendsAfterItsOwnBuffer";
inline constexpr std::string_view kKey60 = "keyOfSixtyCharactersWhichTheWriterStillBuildsInItsOwnBuffers";
inline constexpr std::string_view kKey83 =
    "aKeyFarLongerThanTheWritersBufferForAKeyWhichItAppendsPieceByPieceAfterTheSeparator";
static_assert(kKey61.size() == 61 && kKey60.size() == 60 && kKey83.size() == 83);

}  // namespace record_fixture

using namespace record_fixture;

template <>
struct shell::EnumText<Light> {
  static constexpr std::string_view name = "Light";
  static constexpr std::array<std::pair<Light, std::string_view>, 3> values{{
      {Light::off, "off"},
      {Light::amber, "amber"},
      {Light::green, "green"},
  }};
};

template <>
struct shell::JsonRecord<Point> {
  static constexpr std::string_view name = "Point";
  static constexpr void fields(auto& f) {
    f.field("x", &Point::x);
    f.field("y", &Point::y);
  }
};

template <>
struct shell::JsonRecord<Base> {
  static constexpr std::string_view name = "Base";
  static constexpr void fields(auto& f) {
    f.field("gear", &Base::gear);
    f.field("stamp", &Base::stamp);
  }
};

template <>
struct shell::JsonRecord<Circle> {
  static constexpr std::string_view name = "Circle";
  static constexpr void fields(auto& f) {
    f.tag("kind", "circle");
    f.field("radius", &Circle::radius);
  }
};

template <>
struct shell::JsonRecord<Square> {
  static constexpr std::string_view name = "Square";
  static constexpr void fields(auto& f) { f.tag("kind", "square"); }
};

template <>
struct shell::JsonUnion<Shape> {
  static constexpr std::string_view name = "Shape";
};

template <>
struct shell::JsonRecord<Lap> {
  static constexpr std::string_view name = "Lap";
  static constexpr void fields(auto& f) {
    f.fields_of(&Lap::base);
    f.field("name", &Lap::name);
    f.field("position", &Lap::position);
    f.field("points", &Lap::points);
    f.field("pair", &Lap::pair);
    f.field("notes", &Lap::notes);
    f.field("light", &Lap::light);
    f.field_when_set("note", &Lap::note);
    f.field_when_set("tags", &Lap::tags);
    f.field("shape", &Lap::shape);
  }
};

template <>
struct shell::JsonRecord<Sector> {
  static constexpr std::string_view name = "Sector";
  static constexpr bool positional = true;
  static constexpr void fields(auto& f) {
    f.field("name", &Sector::name);
    f.field("time", &Sector::time);
  }
};

template <>
struct shell::JsonRecord<Splits> {
  static constexpr std::string_view name = "Splits";
  static constexpr void fields(auto& f) {
    f.field("points", &Splits::points);
    f.field_when_set("laps", &Splits::laps);
    f.field("sectors", &Splits::sectors);
    f.field("counts", &Splits::counts);
  }
};

template <>
struct shell::JsonRecord<Stint> {
  static constexpr std::string_view name = "Stint";
  static constexpr void fields(auto& f) {
    f.fields_of(&Stint::base);
    f.field("name", &Stint::name);
    f.field("position", &Stint::position);
  }
};

template <>
struct shell::JsonRecord<Blank> {
  static constexpr std::string_view name = "Blank";
  static constexpr bool positional = true;
  static constexpr void fields(auto&) {}
};

template <>
struct shell::JsonRecord<LongKeys> {
  static constexpr std::string_view name = "LongKeys";
  static constexpr void fields(auto& f) {
    f.field(kKey61, &LongKeys::first);
    f.field(kKey60, &LongKeys::second);
    f.field(kKey83, &LongKeys::third);
  }
};

namespace {

std::string text_of(const Lap& lap) { return std::string(*shell::written_text(shell::record_json(lap))); }

TEST(RecordText, EveryKeyInOrderWithNullForNoneAndTheSetOnlyKeysLeftOut) {
  EXPECT_EQ(text_of(Lap{}),
            R"({"gear":0,"stamp":0,"name":"","position":null,"points":[],"pair":[0.0,0.0],"notes":{},"light":"off",)"
            R"("shape":{"kind":"circle","radius":0.0}})");

  Lap lap;
  lap.base = {-128, std::numeric_limits<std::uint64_t>::max()};
  lap.name = "Ann \"Quick\"\n";
  lap.position = 3;
  lap.points = {{0.1f, 0.1}, {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<double>::infinity()}};
  lap.pair = {1.5f, std::numeric_limits<float>::infinity()};
  lap.notes = {{"b", "two"}, {"a\"", "one"}};
  lap.light = Light::green;
  lap.note = "wet";
  lap.tags = {"x"};
  lap.shape = Square{};
  EXPECT_EQ(text_of(lap), R"({"gear":-128,"stamp":18446744073709551615,"name":"Ann \"Quick\"\n","position":3,)"
                          R"("points":[{"x":0.1,"y":0.1},{"x":null,"y":null}],"pair":[1.5,null],)"
                          R"("notes":{"a\"":"one","b":"two"},"light":"green","note":"wet","tags":["x"],)"
                          R"("shape":{"kind":"square"}})");

  // A list of records, and an enum value outside its table.
  lap.light = static_cast<Light>(7);
  lap.note.reset();
  lap.tags.clear();
  const auto list = shell::to_text(shell::record_json(std::vector<Point>{{1, 2}, {}}));
  EXPECT_EQ(list, R"([{"x":1.0,"y":2.0},{"x":0.0,"y":0.0}])");
  EXPECT_NE(text_of(lap).find(R"("light":"off","shape")"), std::string::npos) << text_of(lap);
}

// A positional record is an array of its values; a span is a list; a list left out while unset is
// there, empty, once set. The tree made from a form is written as the text made from it.
TEST(RecordText, PositionsSpansAndTheTreeOfTheSameForm) {
  const std::vector<Point> points = {{0.1f, 2}};
  const std::vector<std::int32_t> laps = {3, -1};
  const std::vector<std::int32_t> no_laps;
  struct Case {
    Splits splits;
    const char* text;
  };
  const std::vector<Case> cases = {
      {Splits{}, R"({"points":[],"sectors":[],"counts":{}})"},
      {Splits{points, laps, {{"S1", 31.5f}, {"", std::numeric_limits<float>::quiet_NaN()}}, {{"pits", 2}}},
       R"({"points":[{"x":0.1,"y":2.0}],"laps":[3,-1],"sectors":[["S1",31.5],["",null]],"counts":{"pits":2}})"},
      {Splits{{}, no_laps, {}, {}}, R"({"points":[],"laps":[],"sectors":[],"counts":{}})"},
  };
  for (const auto& c : cases) {
    std::string text;
    shell::append_json_value(text, c.splits);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(shell::to_text(shell::json_tree(c.splits)), c.text);
  }

  Lap lap;
  lap.points = {{0.1f, 0.1}};
  lap.notes = {{"b", "two"}, {"a", "one"}};
  lap.note = "wet";
  lap.shape = Square{};
  for (const auto& l : {Lap{}, lap}) EXPECT_EQ(shell::to_text(shell::json_tree(l)), text_of(l));
}

// A positional record of no values is an empty array: alone, in a list, and as its tree.
TEST(RecordText, APositionalRecordOfNoValuesIsAnEmptyArray) {
  std::string alone;
  shell::append_json_value(alone, Blank{});
  EXPECT_EQ(alone, "[]");
  std::string listed;
  shell::append_json_value(listed, std::vector<Blank>(2));
  EXPECT_EQ(listed, "[[],[]]");
  EXPECT_EQ(shell::to_text(shell::json_tree(Blank{})), "[]");
}

// A key longer than the writer builds in place is written whole, quoted and followed by its colon,
// as the first key and after another.
TEST(RecordText, AKeyLongerThanTheWritersBufferKeepsItsQuotesAndColon) {
  const std::string expected =
      "{\"" + std::string(kKey61) + "\":1,\"" + std::string(kKey60) + "\":2,\"" + std::string(kKey83) + "\":3}";
  std::string text;
  shell::append_json_value(text, LongKeys{});
  EXPECT_EQ(text, expected);
  EXPECT_EQ(shell::to_text(shell::json_tree(LongKeys{})), expected);
}

TEST(RecordReader, ReadsWhatTheTextHoldsWithTheRecordsMessages) {
  Stint stint{{-3, 42}, "Anna", 7};
  auto back = shell::read_value<Stint>(shell::as_tree(shell::record_json(stint)));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->base.gear, -3);
  EXPECT_EQ(back->base.stamp, 42u);
  EXPECT_EQ(back->name, "Anna");
  EXPECT_EQ(back->position, 7);

  struct Case {
    const char* text;
    const char* message;  // none: read
  };
  for (const Case& c : {
           Case{R"({"gear":1,"stamp":2,"name":"x"})", nullptr},  // an optional key may be missing
           Case{R"({"gear":1,"name":"x"})", "missing field `stamp`"},
           Case{R"({"gear":300,"stamp":2,"name":"x"})", "invalid value: integer `300`, expected i8"},
           Case{R"([1,2,"x"])", nullptr},
           Case{R"("x")", "invalid type: string \"x\", expected struct Stint"},
       }) {
    auto read = shell::read_value<Stint>(*shell::parse_json(c.text));
    if (c.message)
      EXPECT_EQ(read ? std::string("read") : read.error(), c.message) << c.text;
    else
      EXPECT_TRUE(read) << c.text << ": " << read.error();
  }
}

TEST(RecordTypes, EachRecordOnceAfterWhatItHolds) {
  using Roots = std::tuple<Lap, Point>;
  EXPECT_EQ(shell::typescript_module<Roots>("Test records"),
            R"(// Test records, as the native side writes them.
// Generated by the build from the records' JSON forms: do not edit.

export interface Base {
  gear: number;
  stamp: number;
}

export interface Point {
  x: number | null;
  y: number | null;
}

export type Light =
  | "off"
  | "amber"
  | "green";

export interface Circle {
  kind: "circle";
  radius: number | null;
}

export interface Square {
  kind: "square";
}

export type Shape =
  | Circle
  | Square;

export interface Lap extends Base {
  name: string;
  position: number | null;
  points: Point[];
  pair: [number | null, number | null];
  notes: Record<string, string>;
  light: Light;
  note?: string;
  tags?: string[];
  shape: Shape;
}
)");
}

TEST(RecordTypes, PositionalRecordIsATupleAndASpanAList) {
  EXPECT_EQ(shell::typescript_module<std::tuple<Splits>>("Test records"),
            R"(// Test records, as the native side writes them.
// Generated by the build from the records' JSON forms: do not edit.

export interface Point {
  x: number | null;
  y: number | null;
}

export type Sector = [string, number | null];

export interface Splits {
  points: Point[];
  laps?: number[];
  sectors: Sector[];
  counts: Record<string, number>;
}
)");
}

}  // namespace
