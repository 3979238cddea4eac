/*
 * Builds small in-memory snapshots and checks what the typed readers return for matching types,
 * mismatched types, empty variables, absent names and ranges that leave the buffer. `add` packs
 * values and records where they landed, `raw` records a range without storing bytes, and `build`
 * joins the bytes and the table into a snapshot. The first test covers the type rules, the second
 * the bounds.
 */
#include "dashvane/iracing/var_data.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace dashvane::iracing {
namespace {

// A snapshot with hand-placed variables.
class SnapshotBuilder {
 public:
  // The width of T must match what the readers use for `type`, since nothing here compares the
  // two. Char and Bool are both stored as one uint8_t per element.
  template <class T>
  SnapshotBuilder& add(std::string name, VarType type, std::vector<T> values) {
    // Taken before the values are appended, so it points at the first element. In the first test
    // Int fills bytes 0 to 7, so Char starts at 8, Bool at 10 and Bits at 12.
    std::int64_t offset = static_cast<std::int64_t>(data_.size());
    for (T v : values) {
      auto at = data_.size();
      data_.resize(at + sizeof(T));
      std::memcpy(data_.data() + at, &v, sizeof(T));
    }
    vars_[name] = IRacingVar{name, "", "", type, offset, static_cast<std::int64_t>(values.size()), false};
    return *this;
  }
  // Stores no bytes, which lets a test describe a range that the buffer does not hold.
  SnapshotBuilder& raw(std::string name, VarType type, std::int64_t offset, std::int64_t count) {
    vars_[name] = IRacingVar{name, "", "", type, offset, count, false};
    return *this;
  }
  IRacingSnapshot build() const { return IRacingSnapshot{data_, std::make_shared<const VarTable>(vars_), nullptr}; }

 private:
  std::vector<std::byte> data_;
  VarTable vars_;
};

TEST(VarData, TypedReadersAcceptTheirTypes) {
  auto snap = SnapshotBuilder()
                  .add<std::int32_t>("Int", VarType::Int, {-7, 9})
                  .add<std::uint8_t>("Char", VarType::Char, {0xFF, 3})
                  .add<std::uint8_t>("Bool", VarType::Bool, {1, 0})
                  .add<std::uint32_t>("Bits", VarType::BitField, {0x8000'0001u})
                  .add<float>("Float", VarType::Float, {1.5f, -2.0f})
                  .add<double>("Double", VarType::Double, {2.25})
                  .add<std::int32_t>("Empty", VarType::Int, {})
                  .build();

  EXPECT_EQ(read_var_i32(snap, "Int"), -7);
  EXPECT_EQ(read_var_i32(snap, "Char"), 255);
  EXPECT_EQ(read_var_i32(snap, "Bool"), std::nullopt);
  EXPECT_EQ(read_var_i32(snap, "Bits"), static_cast<std::int32_t>(0x8000'0001u)) << "a bitField is its 32 bits";
  EXPECT_EQ(read_var_i32(snap, "Empty"), std::nullopt);
  EXPECT_EQ(read_var_i32(snap, "Absent"), std::nullopt);

  EXPECT_EQ(read_var_f32(snap, "Float"), 1.5f);
  // A double is not narrowed to float, while the read of "Float" as f64 below is accepted because
  // widening loses nothing.
  EXPECT_EQ(read_var_f32(snap, "Double"), std::nullopt);
  EXPECT_EQ(read_var_f64(snap, "Double"), 2.25);
  EXPECT_EQ(read_var_f64(snap, "Float"), 1.5);
  EXPECT_EQ(read_var_f64(snap, "Int"), std::nullopt);

  EXPECT_EQ(read_var_f32_array(snap, "Float"), (std::vector<float>{1.5f, -2.0f}));
  // The array readers tell a wrong type (an empty vector) from an absent variable (nullopt).
  EXPECT_EQ(read_var_f32_array(snap, "Int"), std::vector<float>{});
  EXPECT_EQ(read_var_f32_array(snap, "Absent"), std::nullopt);
  EXPECT_EQ(read_var_i32_array(snap, "Char"), (std::vector<std::int32_t>{255, 3}));
  EXPECT_EQ(read_var_i32_array(snap, "Int"), (std::vector<std::int32_t>{-7, 9}));
  EXPECT_EQ(read_var_i32_array(snap, "Bits"), (std::vector<std::int32_t>{static_cast<std::int32_t>(0x8000'0001u)}));
  EXPECT_EQ(read_var_i32_array(snap, "Float"), std::vector<std::int32_t>{});
  EXPECT_EQ(read_var_flags(snap, "Bool"), (std::vector<bool>{true, false}));
  EXPECT_EQ(read_var_flags(snap, "Int"), std::nullopt);

  EXPECT_EQ(std::get<std::int32_t>(read_var_value(snap, "Int")), -7);
  EXPECT_EQ(std::get<float>(read_var_value(snap, "Float")), 1.5f);
  EXPECT_EQ(std::get<bool>(read_var_value(snap, "Bool")), true);
  EXPECT_EQ(std::get<std::uint32_t>(read_var_value(snap, "Bits")), 0x8000'0001u);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(read_car_left_right(snap)));
}

TEST(VarData, ElementsPastTheBufferReadAsAbsent) {
  auto snap = SnapshotBuilder()
                  .add<float>("Fits", VarType::Float, {1.0f, 2.0f})
                  .raw("PastEnd", VarType::Float, 4, 2)
                  .raw("Negative", VarType::Int, -4, 1)
                  .raw("Huge", VarType::Double, 0, INT32_MAX)
                  .build();
  EXPECT_EQ(read_var_f32(snap, "Fits"), 1.0f);
  // The buffer is 8 bytes long; two floats from offset 4 would end at 12.
  EXPECT_EQ(read_var_f32(snap, "PastEnd"), std::nullopt);
  EXPECT_EQ(read_var_f32_array(snap, "PastEnd"), std::nullopt);
  EXPECT_EQ(read_var_i32(snap, "Negative"), std::nullopt);
  // The first double alone would fit, but the whole declared range has to, so even a read of one
  // element is refused.
  EXPECT_EQ(read_var_f64(snap, "Huge"), std::nullopt);
}

}  // namespace
}  // namespace dashvane::iracing
