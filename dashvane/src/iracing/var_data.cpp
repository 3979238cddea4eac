// Typed reads of a snapshot's variables. Every read is checked against the copied buffer: a
// variable whose elements would reach past it reads as absent.
#include "dashvane/iracing/var_data.hpp"

#include <cstring>

#include "dashvane/windows_util.hpp"

namespace dashvane::iracing {
namespace {

// Copies the bytes out with memcpy because a variable's offset need not be aligned for T. The
// index is not checked: callers pass 0 or stay below `count`, and pick a T as wide as the
// variable's declared element.
template <class T>
T element(const VarSpan& var, std::int64_t index) {
  T value;
  std::memcpy(&value, var.bytes.data() + index * static_cast<std::int64_t>(sizeof(T)), sizeof(T));
  return value;
}

// T is the type stored in the buffer and Out the type handed back, so bytes can be read unsigned
// and then widened: 0xFF becomes 255 in an int32 vector.
template <class T, class Out = T>
std::vector<Out> elements(const VarSpan& var) {
  std::vector<Out> out;
  out.reserve(static_cast<std::size_t>(var.count));
  for (std::int64_t i = 0; i < var.count; ++i) out.push_back(static_cast<Out>(element<T>(var, i)));
  return out;
}

}  // namespace

// The one gate in front of the readers below. A result has at least one element and its bytes lie
// wholly inside the buffer, which is why they may read element 0 without a further check. The span
// points into the snapshot's data, so it must not outlive the snapshot.
std::optional<VarSpan> find_var(const IRacingSnapshot& snapshot, std::string_view name) {
  if (!snapshot.vars) return std::nullopt;
  auto found = snapshot.vars->find(name);
  if (found == snapshot.vars->end()) return std::nullopt;
  const IRacingVar& var = found->second;
  std::int64_t size = element_size(var.type);
  // count and offset come from int32 fields, so the product cannot overflow 64 bits.
  if (var.count <= 0 || var.offset < 0 || size == 0) return std::nullopt;
  // The range covers the whole array, not just its first element: four floats at offset 100 need
  // bytes 100 to 115, and a buffer of 112 bytes makes the variable absent.
  auto bytes =
      slice(snapshot.data, static_cast<std::uint64_t>(var.offset), static_cast<std::uint64_t>(var.count * size));
  if (!bytes) return std::nullopt;
  return VarSpan{var.type, *bytes, var.count};
}

std::optional<std::int32_t> read_var_i32(const IRacingSnapshot& snapshot, std::string_view name) {
  auto var = find_var(snapshot, name);
  if (!var) return std::nullopt;
  // iRacing declares its flag words ("SessionFlags", "CarIdxSessionFlags") as bitFields: the
  // same 32 bits as an int.
  if (var->type == VarType::Int || var->type == VarType::BitField) return element<std::int32_t>(*var, 0);
  // Read as unsigned before widening, so a byte of 0xFF gives 255 and not -1.
  if (var->type == VarType::Char) return static_cast<std::int32_t>(element<std::uint8_t>(*var, 0));
  return std::nullopt;
}

std::optional<float> read_var_f32(const IRacingSnapshot& snapshot, std::string_view name) {
  auto var = find_var(snapshot, name);
  if (!var || var->type != VarType::Float) return std::nullopt;
  return element<float>(*var, 0);
}

std::optional<double> read_var_f64(const IRacingSnapshot& snapshot, std::string_view name) {
  auto var = find_var(snapshot, name);
  if (!var) return std::nullopt;
  if (var->type == VarType::Double) return element<double>(*var, 0);
  if (var->type == VarType::Float) return static_cast<double>(element<float>(*var, 0));
  return std::nullopt;
}

// Nullopt means the variable is absent or out of bounds; an empty vector means it exists with
// another type. A float array that passes find_var has at least one element, so the two cannot be
// confused.
std::optional<std::vector<float>> read_var_f32_array(const IRacingSnapshot& snapshot, std::string_view name) {
  auto var = find_var(snapshot, name);
  if (!var) return std::nullopt;
  if (var->type != VarType::Float) return std::vector<float>{};
  return elements<float>(*var);
}

std::optional<std::vector<std::int32_t>> read_var_i32_array(const IRacingSnapshot& snapshot, std::string_view name) {
  auto var = find_var(snapshot, name);
  if (!var) return std::nullopt;
  if (var->type == VarType::Int || var->type == VarType::BitField) return elements<std::int32_t>(*var);
  if (var->type == VarType::Char) return elements<std::uint8_t, std::int32_t>(*var);
  return std::vector<std::int32_t>{};
}

// Unlike the numeric array readers, a wrong type gives nullopt here, not an empty vector. A
// nonzero byte of whatever value counts as true.
std::optional<std::vector<bool>> read_var_flags(const IRacingSnapshot& snapshot, std::string_view name) {
  auto var = find_var(snapshot, name);
  if (!var || (var->type != VarType::Char && var->type != VarType::Bool)) return std::nullopt;
  std::vector<bool> out;
  out.reserve(static_cast<std::size_t>(var->count));
  for (std::int64_t i = 0; i < var->count; ++i) out.push_back(element<std::uint8_t>(*var, i) != 0);
  return out;
}

// The alternative held follows the declared type, so callers can tell an Int (int32_t) from a
// BitField (uint32_t) though both are 32 bits wide. For arrays it gives the first element.
IRacingVarValue read_var_value(const IRacingSnapshot& snapshot, std::string_view name) {
  auto var = find_var(snapshot, name);
  if (!var) return std::monostate{};
  switch (var->type) {
    case VarType::Char: return element<std::uint8_t>(*var, 0);
    case VarType::Bool: return element<std::uint8_t>(*var, 0) != 0;
    case VarType::Int: return element<std::int32_t>(*var, 0);
    case VarType::BitField: return element<std::uint32_t>(*var, 0);
    case VarType::Float: return element<float>(*var, 0);
    case VarType::Double: return element<double>(*var, 0);
  }
  return std::monostate{};
}

IRacingVarValue read_car_left_right(const IRacingSnapshot& snapshot) {
  return read_var_value(snapshot, "CarLeftRight");
}

}  // namespace dashvane::iracing
