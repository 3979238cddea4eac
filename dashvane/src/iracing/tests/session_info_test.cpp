#include "dashvane/iracing/session_info.hpp"

#include <gtest/gtest.h>

namespace dashvane::iracing {
namespace {

TEST(SessionInfo, ScalarsAreTypedByTheirForm) {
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
  EXPECT_FALSE((*doc)["DriverInfo"]["Drivers"][2]);
  EXPECT_FALSE((*doc)["WeekendInfo"][0]);
  EXPECT_FALSE((*doc)["Missing"]["Deeper"]["Still"]);
  EXPECT_FALSE((*doc)["Second"]);
  ASSERT_NE((*doc)["DriverInfo"]["Drivers"].list(), nullptr);
  EXPECT_EQ((*doc)["DriverInfo"]["Drivers"].list()->size(), 2u);
}

TEST(SessionInfo, RejectsWhatHoldsNoUsableDocument) {
  for (const char* text : {"", "Key: [unclosed",
                           "a: &a [1,1,1,1,1,1,1,1]\nb: &b [*a,*a,*a,*a,*a,*a,*a,*a]\n"
                           "c: &c [*b,*b,*b,*b,*b,*b,*b,*b]\nd: &d [*c,*c,*c,*c,*c,*c,*c,*c]\n"
                           "e: [*d,*d,*d,*d,*d,*d,*d,*d]\n"}) {
    EXPECT_FALSE(SessionDoc::parse(text).has_value()) << text;
  }
  // A small alias is fine.
  auto doc = SessionDoc::parse("a: &x {K: 1}\nb: *x\n");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ((*doc)["b"]["K"].integer(), 1);
}

}  // namespace
}  // namespace dashvane::iracing
