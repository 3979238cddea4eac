// iRacing's telemetry variables: the variable table built from the page's variable headers,
// the immutable snapshot of one variable buffer, and the typed reads by name.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "dashvane/iracing/session_info.hpp"

namespace dashvane::iracing {

enum class VarType : std::int32_t { Char = 0, Bool = 1, Int = 2, BitField = 3, Float = 4, Double = 5 };

// Bytes per element; the known types only.
constexpr std::int64_t element_size(VarType type) {
  switch (type) {
    case VarType::Char:
    case VarType::Bool: return 1;
    case VarType::Int:
    case VarType::BitField:
    case VarType::Float: return 4;
    case VarType::Double: return 8;
  }
  return 0;
}

struct IRacingVar {
  std::string name;
  std::string desc;
  std::string unit;
  VarType type = VarType::Int;
  std::int64_t offset = 0;  // of the first element inside a variable buffer
  std::int64_t count = 0;
  bool count_as_time = false;
};

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// By exact, case-sensitive name. Immutable once built; shared by the client and its snapshots.
using VarTable = std::unordered_map<std::string, IRacingVar, StringHash, std::equal_to<>>;

// One reading of the page: a copy of the latest variable buffer with the table and the session
// document that were current. Immutable and shared.
struct IRacingSnapshot {
  std::vector<std::byte> data;
  std::shared_ptr<const VarTable> vars;
  std::shared_ptr<const SessionDoc> session_info;

  // The document, or an empty one.
  YamlRef session() const { return session_info ? session_info->root() : YamlRef(); }
};

// One element in its own type: char (unsigned 8-bit), bool, int, bitField, float, double.
using IRacingVarValue = std::variant<std::monostate, std::uint8_t, bool, std::int32_t, std::uint32_t, float, double>;

// The variable's elements inside the snapshot's buffer, when it has at least one and all of
// them lie inside the buffer.
struct VarSpan {
  VarType type;
  std::span<const std::byte> bytes;
  std::int64_t count;
};
std::optional<VarSpan> find_var(const IRacingSnapshot& snapshot, std::string_view name);

// int or bitField: the first element; char: the first byte as an unsigned value.
std::optional<std::int32_t> read_var_i32(const IRacingSnapshot& snapshot, std::string_view name);
// float: the first element.
std::optional<float> read_var_f32(const IRacingSnapshot& snapshot, std::string_view name);
// double: the first element; float: the first element widened.
std::optional<double> read_var_f64(const IRacingSnapshot& snapshot, std::string_view name);
// float: every element; another type: an empty list.
std::optional<std::vector<float>> read_var_f32_array(const IRacingSnapshot& snapshot, std::string_view name);
// int or bitField: every element; char: every byte as an unsigned value; another type: an
// empty list.
std::optional<std::vector<std::int32_t>> read_var_i32_array(const IRacingSnapshot& snapshot, std::string_view name);
// char or bool: each element's byte is not zero; another type or no element: nothing.
std::optional<std::vector<bool>> read_var_flags(const IRacingSnapshot& snapshot, std::string_view name);
// The first element of "CarLeftRight" in its own type.
IRacingVarValue read_car_left_right(const IRacingSnapshot& snapshot);
IRacingVarValue read_var_value(const IRacingSnapshot& snapshot, std::string_view name);

}  // namespace dashvane::iracing
