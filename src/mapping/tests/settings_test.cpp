/*
 * Runs JSON texts through the settings readers and compares what comes out: the exact error text,
 * the values read, or the debug form. The cases start from three valid texts, for the settings, an
 * axis and a button, and the helpers change one key at a time, so a rejection can be traced to
 * that key. Positional arrays are written out in full because the helpers edit objects by key. The
 * tests thereby pin the order in which errors are found, as well as which fields may be absent.
 */
#include "mapping/vjoy_settings.hpp"

#include <gtest/gtest.h>

namespace vantorel {
namespace {

// Must stay equal to a default-constructed VJoySettings, because a test below compares the two.
const char* kStartup =
    R"({"device_id":1,"deadzone":0,"max_travel":100,"curve":"linear","invert_axis":false,"output_axis":"axis1","axes":[],"buttons":[]})";

// Holds a value for each of the twelve fields, lock_limit included, so removing one key tests the
// absence of just that field.
const char* kAxis =
    R"({"id":"a1","label":"Throttle","input_byte":3,"input_16bit":true,"output_axis":"axis2","deadzone":5,"max_travel":90,"curve":"scurve","invert":true,"smoothing":0.25,"lock_limit":80,"enabled":true})";

const char* kButton =
    R"({"id":"b1","label":"Pit","input_byte":4,"input_bit":9,"output_type":"keyboard","output_id":65,"inverted":false,"enabled":true})";

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A text that does
// not parse marks the test as failed, and the caller goes on with an empty JSON value.
shell::json parse(std::string_view text) {
  auto v = shell::parse_json(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(shell::json());
}

// The settings object with one key replaced (or removed when `value` is empty).
std::string with(const std::string& key, const std::string& value, const std::string& base = kStartup) {
  auto v = parse(base);
  if (value.empty())
    v.erase(key);
  else
    v[key] = parse(value);
  return v.dump();
}

// The changed axis is the only element of the list and the settings around it are valid, so an
// error can come only from that axis.
std::string settings_with_axis(const std::string& key, const std::string& value) {
  return with("axes", "[" + with(key, value, kAxis) + "]");
}

std::string settings_with_button(const std::string& key, const std::string& value) {
  return with("buttons", "[" + with(key, value, kButton) + "]");
}

// The name is printed when a check fails, and the message must match to the last character,
// backquotes included.
struct Case {
  std::string name;
  std::string json;
  std::string message;
};

// Two rows show that errors have two orders. With device_id and curve both missing, device_id is
// named, as it is declared first. With curve and deadzone both of a wrong type, curve is named
// although it is declared later, because present keys are read in sorted order.
TEST(VJoySettingsReader, RejectsWithTheFrontEndsMessages) {
  const std::string axes_list = "one of `axis1`, `axis2`, `axis3`, `axis4`, `axis5`, `axis6`, `axis7`, `axis8`";
  // In the positional rows the reported length is the place of the first required element not
  // found. An axis of 10 elements is reported as 11: lock_limit, the eleventh, may be absent and
  // is passed over, and enabled, the twelfth, is then missing after 11 places. An axis of 11 fails
  // at the same place. A settings array of 5 lacks output_axis and is reported as 5.
  const Case cases[] = {
      {"not an object", "5", "invalid type: integer `5`, expected struct VJoySettings"},
      {"text", R"("x")", "invalid type: string \"x\", expected struct VJoySettings"},
      {"no curve", with("curve", ""), "missing field `curve`"},
      {"no device_id nor curve", with("device_id", "", with("curve", "")), "missing field `device_id`"},
      {"deadzone too large", with("deadzone", "300"), "invalid value: integer `300`, expected u8"},
      {"deadzone negative", with("deadzone", "-1"), "invalid value: integer `-1`, expected u8"},
      {"deadzone fraction", with("deadzone", "12.5"), "invalid type: floating point `12.5`, expected u8"},
      {"deadzone whole float", with("deadzone", "12.0"), "invalid type: floating point `12.0`, expected u8"},
      {"deadzone exponent", with("deadzone", "1e1"), "invalid type: floating point `10.0`, expected u8"},
      {"device_id beyond u32", with("device_id", "4294967296"), "invalid value: integer `4294967296`, expected u32"},
      {"curve sorts before deadzone", with("deadzone", R"("x")", with("curve", "5")),
       "invalid type: integer `5`, expected string or map"},
      {"capital axis", with("output_axis", R"("Axis1")"), "unknown variant `Axis1`, expected " + axes_list},
      {"axis as number", with("output_axis", "3"), "invalid type: integer `3`, expected string or map"},
      {"axis as map of two keys", with("output_axis", R"({"axis1":null,"axis2":null})"),
       "invalid value: map, expected map with a single key"},
      {"curve unknown", with("curve", R"("cubic")"),
       "unknown variant `cubic`, expected one of `linear`, `exponential`, `logarithmic`, `scurve`"},
      {"invert_axis text", with("invert_axis", R"("yes")"), "invalid type: string \"yes\", expected a boolean"},
      {"axes not a list", with("axes", "{}"), "invalid type: map, expected a sequence"},
      {"axis mapping not an object", with("axes", "[true]"),
       "invalid type: boolean `true`, expected struct AxisMapping"},
      {"axis without enabled", settings_with_axis("enabled", ""), "missing field `enabled`"},
      {"axis label number", settings_with_axis("label", "7"), "invalid type: integer `7`, expected a string"},
      {"axis smoothing text", settings_with_axis("smoothing", R"("0.5")"),
       "invalid type: string \"0.5\", expected f32"},
      {"axis lock_limit text", settings_with_axis("lock_limit", R"("10")"), "invalid type: string \"10\", expected u8"},
      {"axis input_byte negative", settings_with_axis("input_byte", "-2"), "invalid value: integer `-2`, expected u64"},
      {"button unknown output type", settings_with_button("output_type", R"("mouse")"),
       "unknown variant `mouse`, expected `vjoy-button` or `keyboard`"},
      {"button without inverted", settings_with_button("inverted", ""), "missing field `inverted`"},
      {"button output_id too large", settings_with_button("output_id", "256"),
       "invalid value: integer `256`, expected u8"},
      {"positional too short", R"([1,0,100,"linear",false])",
       "invalid length 5, expected struct VJoySettings with 8 elements"},
      {"positional too long", R"([1,0,100,"linear",false,"axis1",[],[],0])",
       "invalid length 9, expected fewer elements in array"},
      {"positional axis of 10",
       R"({"device_id":1,"deadzone":0,"max_travel":100,"curve":"linear","invert_axis":false,"output_axis":"axis1","axes":[["a","b",0,false,"axis1",0,100,"linear",false,1]]})",
       "invalid length 11, expected struct AxisMapping with 12 elements"},
      {"positional axis of 11",
       R"({"device_id":1,"deadzone":0,"max_travel":100,"curve":"linear","invert_axis":false,"output_axis":"axis1","axes":[["a","b",0,false,"axis1",0,100,"linear",false,1,null]]})",
       "invalid length 11, expected struct AxisMapping with 12 elements"},
      {"positional button of 3",
       R"({"device_id":1,"deadzone":0,"max_travel":100,"curve":"linear","invert_axis":false,"output_axis":"axis1","buttons":[["a","b",0]]})",
       "invalid length 3, expected struct ButtonMapping with 8 elements"},
  };
  for (const auto& c : cases) {
    auto result = read_vjoy_settings(parse(c.json));
    // Has to stop the test, since error() may not be called on a result that holds a value.
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.message) << c.name;
  }
}

TEST(VJoySettingsReader, ReadsTheStartupSettingsAndTheirDebugForm) {
  auto result = read_vjoy_settings(parse(kStartup));
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, VJoySettings{});
  EXPECT_EQ(debug_form(*result),
            "VJoySettings { device_id: 1, deadzone: 0, max_travel: 100, curve: Linear, invert_axis: false, "
            "output_axis: Axis1, axes: [], buttons: [] }");
}

// An array of 6 or 7 elements is enough because the two lists come last and are optional. A
// deadzone of 150 passes since only the fit into 8 bits is checked: 300 is rejected above, and the
// shaping has to cope with percentages over 100.
TEST(VJoySettingsReader, AcceptsWhatMayBeLeftOutOrIsUnknown) {
  struct Accepted {
    std::string name;
    std::string json;
  };
  const Accepted cases[] = {
      {"no lists", with("axes", "", with("buttons", ""))},
      {"camelCase extras ignored", with("deviceId", "7")},
      {"enum as single-key map", with("curve", R"({"exponential":null})")},
      {"positional of 6", R"([1,0,100,"linear",false,"axis1"])"},
      {"positional of 7", R"([1,0,100,"linear",false,"axis1",[]])"},
      {"range is not checked", with("deadzone", "150")},
  };
  for (const auto& c : cases) {
    auto result = read_vjoy_settings(parse(c.json));
    EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error();
  }
  // The loop shows only that the texts are accepted; these checks look at the values that were
  // stored.
  auto read = read_vjoy_settings(parse(with("axes", "", with("buttons", ""))));
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->axes.empty());
  EXPECT_TRUE(read->buttons.empty());
  EXPECT_EQ(read_vjoy_settings(parse(with("curve", R"({"exponential":null})")))->curve, ResponseCurve::Exponential);
  EXPECT_EQ(read_vjoy_settings(parse(with("deadzone", "150")))->deadzone, 150);
}

TEST(AxisMappingReader, LockLimitAndSmoothingForms) {
  auto lock_of = [](const std::string& value) {
    auto m = read_axis_mapping(parse(with("lock_limit", value, kAxis)));
    EXPECT_TRUE(m.has_value()) << value;
    // The fallback of 255 equals none of the expected results, so a failed read cannot pass for an
    // absent lock.
    return m ? m->lock_limit : std::optional<std::uint8_t>(255);
  };
  // Null and a missing key both mean no lock, whereas 0 is a real lock that holds the axis at 0.
  // The two must not be merged.
  EXPECT_EQ(lock_of("null"), std::nullopt);
  EXPECT_EQ(lock_of(""), std::nullopt);
  EXPECT_EQ(lock_of("0"), std::optional<std::uint8_t>(0));

  // A whole number is accepted for a float field, though a whole float such as 12.0 is rejected
  // for an integer field.
  auto m = read_axis_mapping(parse(with("smoothing", "1", kAxis)));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->smoothing, 1.0f);
}

TEST(AxisMappingReader, DebugFormShowsEveryField) {
  auto axis = read_axis_mapping(parse(kAxis));
  ASSERT_TRUE(axis.has_value()) << axis.error();
  EXPECT_EQ(debug_form(*axis),
            "AxisMapping { id: \"a1\", label: \"Throttle\", input_byte: 3, input_16bit: true, output_axis: Axis2, "
            "deadzone: 5, max_travel: 90, curve: SCurve, invert: true, smoothing: 0.25, lock_limit: Some(80), "
            "enabled: true }");
  // The same axis is changed in place to reach the other branches of the form: a whole float that
  // needs ".0", an absent lock, and a label whose quotes and newline must appear escaped.
  axis->smoothing = 1.0f;
  axis->lock_limit.reset();
  axis->label = "say \"hi\"\n";
  auto text = debug_form(*axis);
  EXPECT_NE(text.find("smoothing: 1.0, lock_limit: None"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(label: "say \"hi\"\n")"), std::string::npos) << text;

  auto button = read_button_mapping(parse(kButton));
  ASSERT_TRUE(button.has_value()) << button.error();
  EXPECT_EQ(debug_form(*button),
            "ButtonMapping { id: \"b1\", label: \"Pit\", input_byte: 4, input_bit: 9, output_type: Keyboard, "
            "output_id: 65, inverted: false, enabled: true }");
}

}  // namespace
}  // namespace vantorel
