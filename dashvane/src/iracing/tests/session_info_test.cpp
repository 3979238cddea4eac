/*
 * Checks how session text becomes a tree of typed values, how that tree is walked and which texts
 * are refused. Parsing gives a document or an error. Lookups on a document don't fail: a missing
 * step gives an empty result that can be indexed further, and the typed readers answer only for a
 * value of their own kind. Much of what YAML treats as syntax is plain text here.
 */
#include "dashvane/iracing/session_info.hpp"

#include <gtest/gtest.h>

namespace dashvane::iracing {
namespace {

TEST(SessionInfo, ScalarsAreTypedByTheirForm) {
  // A number has to fill the whole value, so "5.51 km" and a bare "0x" are text, and quotes make
  // text of any digits. The twenty nines don't fit in 64 bits and stay text rather than wrap or
  // lose digits.
  struct Case {
    const char* yaml;
    YamlValue::Kind kind;
  } cases[] = {
      {"V: 17", YamlValue::Kind::Int},        {"V: -3", YamlValue::Kind::Int},
      {"V: 0xffda59", YamlValue::Kind::Int},  {"V: 1.5", YamlValue::Kind::Real},
      {"V: 1e3", YamlValue::Kind::Real},      {"V: -0.25", YamlValue::Kind::Real},
      {"V: 5.51 km", YamlValue::Kind::Text},  {"V: '17'", YamlValue::Kind::Text},
      {"V: \"0x10\"", YamlValue::Kind::Text}, {"V: unlimited", YamlValue::Kind::Text},
      {"V: 0x", YamlValue::Kind::Text},       {"V: 99999999999999999999", YamlValue::Kind::Text},
      {"V:", YamlValue::Kind::Null},
  };
  for (const auto& c : cases) {
    auto doc = SessionDoc::parse(c.yaml);
    ASSERT_TRUE(doc.has_value()) << c.yaml;
    // A key without a value must still be found, as Null, which differs from a missing key. The
    // check also guards the dereference that follows.
    ASSERT_TRUE((*doc)["V"]) << c.yaml;
    EXPECT_EQ((*doc)["V"].get()->kind(), c.kind) << c.yaml;
  }
  auto doc = SessionDoc::parse("A: 0xffda59\nB: '17'\nC: 2.5\n");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ((*doc)["A"].integer(), 0xffda59);
  EXPECT_EQ((*doc)["B"].text(), "17");
  EXPECT_EQ((*doc)["B"].integer(), std::nullopt);  // another kind counts as absent
  EXPECT_EQ((*doc)["C"].real(), 2.5);
}

TEST(SessionInfo, PathsThroughMapsAndLists) {
  // The list items stand at the same indentation as their key Drivers and still belong to it. The
  // "..." line ends the document, so Second is not part of it.
  auto doc = SessionDoc::parse(R"(---
WeekendInfo:
 TrackDisplayName: Spa
 WeekendOptions:
  IncidentLimit: 17
DriverInfo:
 Drivers:
 - CarIdx: 0
   UserName: Pace Car
 - CarIdx: 5
   UserName: Anna
...
---
Second: ignored
)");
  ASSERT_TRUE(doc.has_value()) << doc.error();
  EXPECT_EQ((*doc)["WeekendInfo"]["TrackDisplayName"].text(), "Spa");
  EXPECT_EQ((*doc)["WeekendInfo"]["WeekendOptions"]["IncidentLimit"].integer(), 17);
  EXPECT_EQ((*doc)["DriverInfo"]["Drivers"][1]["UserName"].text(), "Anna");
  // Three ways to miss, none of which throws: an index past the two items, a number used on a map,
  // and keys below a missing key.
  EXPECT_FALSE((*doc)["DriverInfo"]["Drivers"][2]);
  EXPECT_FALSE((*doc)["WeekendInfo"][0]);
  EXPECT_FALSE((*doc)["Missing"]["Deeper"]["Still"]);
  EXPECT_FALSE((*doc)["Second"]);
  ASSERT_NE((*doc)["DriverInfo"]["Drivers"].list(), nullptr);
  EXPECT_EQ((*doc)["DriverInfo"]["Drivers"].list()->size(), 2u);
}

// iRacing's texts stand unquoted after their keys: each is one value, kept whole and typed by
// its form, over the lines that continue it; a value iRacing quoted itself is its text.
TEST(SessionInfo, ValuesAreReadAsIRacingWritesThem) {
  auto doc = SessionDoc::parse(
      "DriverInfo:\r\n"
      " DriverSetupName: wet\r\n"
      "monza.sto\r\n"
      " DriverSetupIsModified: 0\r\n"
      " Drivers:\r\n"
      " - CarIdx: 3\r\n"
      "   TeamName: Team #42 Racing  \r\n"
      "   UserName: Redline: Academy\r\n"
      "   CarNumber: \"042\"\r\n"
      "   CarClassColor: 0xffda59\r\n"
      "   CarClassMaxFuelPct: 1.000 %\r\n"
      " - CarIdx: 4\r\n"
      "   TeamName: [GER] Speedfreaks\r\n"
      "   AbbrevName: \r\n"
      " - [GER] a list item\r\n"
      "WeekendInfo:\r\n"
      " WeekendOptions:\r\n"
      "  IncidentLimit: 17\r\n");
  ASSERT_TRUE(doc.has_value()) << doc.error();
  const auto driver = (*doc)["DriverInfo"];
  // The line "monza.sto" has no key, so it continues the value above although it isn't indented.
  // The parts are joined by a line feed, and the carriage return is dropped.
  EXPECT_EQ(driver["DriverSetupName"].text(), "wet\nmonza.sto");
  EXPECT_EQ(driver["DriverSetupIsModified"].integer(), 0);
  EXPECT_EQ(driver["Drivers"][0]["CarIdx"].integer(), 3);
  // The two spaces at the end are cut, but " #42" stays, as it starts no comment here.
  EXPECT_EQ(driver["Drivers"][0]["TeamName"].text(), "Team #42 Racing");
  EXPECT_EQ(driver["Drivers"][0]["UserName"].text(), "Redline: Academy");
  // The quotes keep the leading zero, because the value is text and not a number.
  EXPECT_EQ(driver["Drivers"][0]["CarNumber"].text(), "042");
  EXPECT_EQ(driver["Drivers"][0]["CarClassColor"].integer(), 0xffda59);
  EXPECT_EQ(driver["Drivers"][0]["CarClassMaxFuelPct"].text(), "1.000 %");
  EXPECT_EQ(driver["Drivers"][1]["TeamName"].text(), "[GER] Speedfreaks");
  // A space after the colon doesn't count as a value: the key is there and holds Null, not an
  // empty text.
  EXPECT_EQ(driver["Drivers"][1]["AbbrevName"].get()->kind(), YamlValue::Kind::Null);
  EXPECT_EQ(driver["Drivers"][2].text(), "[GER] a list item");
  EXPECT_EQ((*doc)["WeekendInfo"]["WeekendOptions"]["IncidentLimit"].integer(), 17);
}

TEST(SessionInfo, RejectsWhatHoldsNoUsableDocument) {
  // No document at all; a key more indented under a value; a list item among map keys.
  for (const char* text : {"", "A: 1\n  B: 2\n", "A:\n B: 1\n - C: 2\n"}) {
    EXPECT_FALSE(SessionDoc::parse(text).has_value()) << text;
  }
  // What YAML would take for anchors and aliases is iRacing's text: nothing can expand.
  auto doc = SessionDoc::parse("a: &a [1,1,1,1,1,1,1,1]\nb: [*a,*a,*a,*a,*a,*a,*a,*a]\nc: &x {K: 1}\n");
  ASSERT_TRUE(doc.has_value()) << doc.error();
  // As YAML aliases these would be eight copies of an eight-item list, 64 values in all; here they
  // stay one text.
  EXPECT_EQ((*doc)["b"].text(), "[*a,*a,*a,*a,*a,*a,*a,*a]");
  EXPECT_EQ((*doc)["c"].text(), "&x {K: 1}");
}

}  // namespace
}  // namespace dashvane::iracing
