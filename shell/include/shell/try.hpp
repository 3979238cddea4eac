// The one way a failed std::expected is handed up to the caller.
#pragma once

#include <expected>
#include <type_traits>
#include <utility>

namespace shell::detail {

// What VANTOREL_TRY yields once the result is known to hold a value: the value of a temporary
// (moved out; nothing for std::expected<void, E>), nothing for a named result, which keeps it.
template <class Result>
auto try_value(Result&& result) {
  if constexpr (!std::is_lvalue_reference_v<Result>) return *std::move(result);
}

}  // namespace shell::detail

// VANTOREL_TRY(result): when `result` (a std::expected) holds an error, the enclosing function
// returns that error; otherwise it goes on. Given a call, the macro's value is the call's value:
//   auto stmt = VANTOREL_TRY(query(db, sql));   // a Statement, not a Result<Statement>
//   VANTOREL_TRY(tx->commit());
// given a named result it only checks it (`VANTOREL_TRY(row);`), and the name keeps its value.
// The operand is evaluated once. It is a macro because only a macro can return from its caller,
// and a GNU statement expression (g++ and clang both take it; __extension__ keeps -pedantic
// quiet) so that it can have a value. Use it as a whole statement or a whole initializer: when it
// returns from inside a larger expression, which of that expression's other parts have run is
// unspecified.
#define VANTOREL_TRY(...)                                                                               \
  __extension__({                                                                                       \
    auto&& vantorel_try_result = (__VA_ARGS__);                                                         \
    if (!vantorel_try_result)                                                                           \
      return std::unexpected(std::forward<decltype(vantorel_try_result)>(vantorel_try_result).error()); \
    ::shell::detail::try_value(std::forward<decltype(vantorel_try_result)>(vantorel_try_result));       \
  })
