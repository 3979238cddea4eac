// The machine identifier and the token commands, against a sealed-file store in a temporary
// folder (the desktop store's fallback, which needs no session bus).
#include "account/account.hpp"
#include "commands/app_commands.hpp"
#include "commands/bodies.hpp"
#include "digest/sha256.hpp"

#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using shell::json;

bool is_lower_hex(const std::string& s) {
  // An empty text passes too, so the length is checked separately.
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

TEST(HardwareId, IsASaltedHashThatNeverShowsTheMachineId) {
  const std::string a = "0123456789abcdef0123456789abcdef", b = "fedcba9876543210fedcba9876543210";
  const auto id = vantorel::account::hardware_id_of(a);
  EXPECT_EQ(id.size(), 64u);
  EXPECT_TRUE(is_lower_hex(id)) << id;
  EXPECT_EQ(id, vantorel::account::hardware_id_of(a)) << "stable across calls";
  EXPECT_NE(id, vantorel::account::hardware_id_of(b));
  // The sample id is itself 32 lower-case hex digits, so it could sit inside the 64 digits of the
  // answer and still pass the hex check; this search rules that out.
  EXPECT_EQ(id.find(a), std::string::npos);
  // Not the plain hash of the id, which any program that reads the id could work out.
  EXPECT_NE(id, vantorel::sha256_hex(a));
}

TEST(HardwareId, TheCommandAnswersTheSameIdentifierEveryTime) {
  auto first = vantorel::commands::get_machine_id();
  auto second = vantorel::commands::get_machine_id();
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);
  const auto text = first->get<std::string>();
  EXPECT_EQ(text.size(), 64u);
  // Compares with the raw id only where the system gives one; otherwise the checks above stand
  // alone.
  if (auto raw = platform::credentials::system_machine_id()) {
    EXPECT_EQ(text, vantorel::account::hardware_id_of(*raw));
    EXPECT_EQ(text.find(*raw), std::string::npos);
  }
}

struct TokenCommands : ::testing::Test {
  // Declared before `vault`, whose initializer uses the path; members are destroyed in reverse, so
  // the folder outlasts the fixture's hold on the store.
  vantorel::testing::TempFolder folder{"vantorel-account"};
  vantorel::commands::Vault vault = std::make_shared<vantorel::account::TokenVault>(
      platform::credentials::encrypted_file_store(folder / "secrets", "app.test"));
  // A success becomes a text that no expected refusal equals, so the comparison fails instead of
  // reading an error that is not there.
  std::string rejection(const shell::Reply& reply) { return reply ? "<resolved>" : reply.error().get<std::string>(); }
};

TEST_F(TokenCommands, StoreReadAndClear) {
  using namespace vantorel::commands;
  // A reply equals a JSON value only when it succeeded, so this also proves that an empty store is
  // no error.
  EXPECT_EQ(auth_token_load(vault), json(nullptr));
  ASSERT_EQ(auth_token_save("tok-123", vault), json(nullptr));
  EXPECT_EQ(auth_token_load(vault), json("tok-123"));
  ASSERT_EQ(auth_token_save("tok-456", vault), json(nullptr));
  EXPECT_EQ(auth_token_load(vault), json("tok-456"));
  ASSERT_EQ(auth_token_clear(vault), json(nullptr));
  EXPECT_EQ(auth_token_load(vault), json(nullptr));
  EXPECT_EQ(auth_token_clear(vault), json(nullptr)) << "clearing when signed out succeeds";
}

TEST_F(TokenCommands, RefusalsNeverCarryTheToken) {
  using namespace vantorel::commands;
  EXPECT_EQ(rejection(auth_token_save("", vault)), "The sign-in token is empty");
  EXPECT_EQ(rejection(auth_token_save(std::string(vantorel::account::kMaxTokenBytes + 1, 't'), vault)),
            "The sign-in token is too long");

  // Tests that the reply is a success, not its JSON value, which is null.
  ASSERT_TRUE(auth_token_save("secret-token-value", vault));
  // The temporary stream closes at the end of this statement, so the damage is written before the
  // load reads the file.
  std::ofstream(folder / "secrets" / "session-token.secret", std::ios::trunc) << "damaged";
  const auto text = rejection(auth_token_load(vault));
  EXPECT_TRUE(text.starts_with("Failed to read the sign-in token: ")) << text;
  EXPECT_EQ(text.find("secret-token-value"), std::string::npos);
}

TEST(TokenCommandTable, ReadsTheTokenArgument) {
  auto call = [](std::string name, json payload) {
    std::optional<shell::Reply> answer;
    shell::Invocation inv;
    inv.command = std::move(name);
    inv.payload = std::move(payload);
    inv.responder = shell::Responder([&](shell::Reply r) { answer = std::move(r); });
    EXPECT_TRUE(vantorel::commands::app_invoke_handler(std::move(inv)));
    // `answer` is filled through a reference to this local, so the handler must respond before it
    // returns; `value()` throws if it has not.
    return answer.value().error().get<std::string>();
  };
  EXPECT_EQ(call("auth_token_save", json::object()),
            "invalid args `token` for command `auth_token_save`: command auth_token_save missing required key token");
  EXPECT_EQ(call("auth_token_save", json{{"token", 7}}),
            "invalid args `token` for command `auth_token_save`: invalid type: integer `7`, expected a string");
  // No invocation here carries a vault, yet the two saves above report the token: the argument is
  // checked before the state.
  EXPECT_EQ(call("auth_token_load", json::object()),
            "state not managed for field `vault` on command `auth_token_load`. You must call `.manage()` before using "
            "this command");
}

}  // namespace
