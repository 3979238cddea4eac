/*
 * Drives the free window functions against both backends and checks what callers can observe. The
 * desktop case resets to the default backend first; the others hold a ScopedRecording, whose
 * destructor restores the desktop one, so no state passes between tests. Within a recording, the
 * test plays the system's part by adding windows, handling messages and switching failures on,
 * then reads the log back.
 */
#include "platform/window.hpp"

#include <gtest/gtest.h>

namespace platform::window {
namespace {

TEST(WindowDesktop, HasNoWindowsAndRegistersNames) {
  reset_backend();
  EXPECT_FALSE(has_windows());
  EXPECT_TRUE(top_level_windows().empty());
  EXPECT_FALSE(send_command(0x1234, kIdOk));
  auto first = register_message("IRSDK_BROADCASTMSG");
  ASSERT_TRUE(first.has_value());
  EXPECT_GE(*first, 0xC000u);
  // The same name must give the same id, since separate callers find each other's messages by it.
  EXPECT_EQ(register_message("IRSDK_BROADCASTMSG"), first);
  EXPECT_NE(register_message("OTHER_MESSAGE"), first);
  EXPECT_FALSE(register_message("").has_value());
  EXPECT_TRUE(broadcast(*first, 1, 2).has_value());
}

TEST(WindowRecording, ListsByClassTopmostFirst) {
  ScopedRecording recording;
  EXPECT_TRUE(has_windows());
  Handle dialog = recording->add_window("#32770", "vJoy - Warning");
  Handle game = recording->add_window("SimWindow", "Race");
  Handle other_dialog = recording->add_window("#32770", "");

  auto dialogs = top_level_windows("#32770");
  ASSERT_EQ(dialogs.size(), 2u);
  // The dialog added last comes first, and the game window between them is filtered out.
  EXPECT_EQ(dialogs[0].handle, other_dialog);
  EXPECT_EQ(dialogs[1].handle, dialog);
  EXPECT_EQ(dialogs[1].title, "vJoy - Warning");
  EXPECT_EQ(top_level_windows().size(), 3u);

  recording->remove_window(game);
  EXPECT_EQ(top_level_windows().size(), 2u);
}

TEST(WindowRecording, CommandReachesOnlyExistingWindows) {
  ScopedRecording recording;
  Handle dialog = recording->add_window("#32770", "vJoy");
  // A dialog that closes on its OK command, as a real one does.
  recording->on_message([&](const Message& m) {
    // Removes the window from inside the handler, which would deadlock if send still held its
    // lock.
    if (m.id == kWmCommand && m.wparam == kIdOk) recording->remove_window(m.target);
  });

  EXPECT_TRUE(send_command(dialog, kIdOk));
  EXPECT_TRUE(top_level_windows().empty());
  // The first command closed the dialog, so the same handle now fails and the log stays at one
  // entry.
  EXPECT_FALSE(send_command(dialog, kIdOk));
  ASSERT_EQ(recording->sent().size(), 1u);
  EXPECT_EQ(recording->sent()[0], (Message{dialog, kWmCommand, kIdOk, 0}));
}

TEST(WindowRecording, BroadcastsAreRecordedAndFailuresReported) {
  ScopedRecording recording;
  auto id = register_message("IRSDK_BROADCASTMSG");
  ASSERT_TRUE(id.has_value());
  ASSERT_TRUE(broadcast(*id, 0x00010003, 0).has_value());
  ASSERT_EQ(recording->broadcasts().size(), 1u);
  EXPECT_EQ(recording->broadcasts()[0], (Message{kBroadcast, *id, 0x00010003, 0}));

  recording->fail_broadcast(true);
  EXPECT_FALSE(broadcast(*id, 1, 0).has_value());
  recording->fail_registration(true);
  EXPECT_FALSE(register_message("IRSDK_BROADCASTMSG").has_value());
  // Still one: the broadcast refused above was not logged.
  EXPECT_EQ(recording->broadcasts().size(), 1u);

  recording->clear_sent();
  EXPECT_TRUE(recording->sent().empty());
}

}  // namespace
}  // namespace platform::window
