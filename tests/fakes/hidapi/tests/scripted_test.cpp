// libhidapi_scripted.so as the end-to-end tests use it: loaded as a shared library, serving the
// devices of the script file named by VANTOREL_HID_SCRIPT and following every change of it.
#include <hidapi/hidapi.h>

#include "built_path.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The library's C functions, looked up in the loaded file (its copy of the stand-in is its own).
struct Api {
  decltype(&hid_init) init;
  decltype(&hid_enumerate) enumerate;
  decltype(&hid_free_enumeration) free_enumeration;
  decltype(&hid_open_path) open_path;
  decltype(&hid_read_timeout) read_timeout;
  decltype(&hid_close) close;
  decltype(&hid_error) error;
};

// Owns copies of the strings, so an entry stays valid after the library's list is freed. An empty
// optional means the library gave a null pointer, which differs from an empty text.
struct Listed {
  std::string path;
  unsigned short vendor_id, product_id, usage_page, usage;
  int interface_number;
  std::optional<std::wstring> serial, manufacturer, product;
};

class ScriptedHid : public ::testing::Test {
 protected:
  // The variable is set before the library is loaded, so the path is in place whenever the library
  // looks it up.
  void SetUp() override {
    ::setenv("VANTOREL_HID_SCRIPT", script_.c_str(), 1);
    // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a test, and
    // RTLD_LOCAL keeps the library's names out of the lookup for others.
    handle_ = ::dlopen(vantorel::testing::built_path(HIDAPI_SCRIPTED_FILE).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << ::dlerror();
    auto get = [&](const char* name) {
      void* symbol = ::dlsym(handle_, name);
      // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda has to
      // return the symbol.
      EXPECT_NE(symbol, nullptr) << name;
      return symbol;
    };
    api_.init = reinterpret_cast<decltype(api_.init)>(get("hid_init"));
    api_.enumerate = reinterpret_cast<decltype(api_.enumerate)>(get("hid_enumerate"));
    api_.free_enumeration = reinterpret_cast<decltype(api_.free_enumeration)>(get("hid_free_enumeration"));
    api_.open_path = reinterpret_cast<decltype(api_.open_path)>(get("hid_open_path"));
    api_.read_timeout = reinterpret_cast<decltype(api_.read_timeout)>(get("hid_read_timeout"));
    api_.close = reinterpret_cast<decltype(api_.close)>(get("hid_close"));
    api_.error = reinterpret_cast<decltype(api_.error)>(get("hid_error"));
    ASSERT_EQ(api_.init(), 0);
  }

  // Runs before the members are destroyed, so the folder is still there to take the last script.
  void TearDown() override {
    write_script(R"({"devices":[]})");
    list();  // unplugs what a test left, since the loaded library outlives the test
  }

  // As the end-to-end helpers do: a new file renamed over the old one.
  void write_script(const std::string& text) {
    const auto next = folder_ / "devices.json.next";
    // The stream is a temporary that is flushed and closed at the end of this statement, so the
    // text is complete before the rename. Both names lie in one folder, so a reader finds either
    // the whole old script or the whole new one.
    std::ofstream(next, std::ios::binary) << text;
    fs::rename(next, script_);
  }

  std::vector<Listed> list() {
    std::vector<Listed> out;
    // Zero for vendor and product matches every device.
    hid_device_info* head = api_.enumerate(0, 0);
    // Building a wstring from a null pointer is undefined, so null becomes nullopt first.
    auto text = [](const wchar_t* s) { return s ? std::optional<std::wstring>(s) : std::nullopt; };
    for (auto* p = head; p; p = p->next)
      out.push_back({p->path, p->vendor_id, p->product_id, p->usage_page, p->usage, p->interface_number,
                     text(p->serial_number), text(p->manufacturer_string), text(p->product_string)});
    // Everything needed from the list has been copied by now; its strings go with it.
    api_.free_enumeration(head);
    return out;
  }

  // The bytes of one read, or -1 and the error text.
  std::pair<int, std::vector<unsigned char>> read(hid_device* device, int timeout_ms) {
    std::vector<unsigned char> buffer(64);
    const int n = api_.read_timeout(device, buffer.data(), buffer.size(), timeout_ms);
    // Cuts the buffer to the bytes received, so that tests can compare the whole pair. A timeout
    // (0) and an error (-1) both leave it empty, and only the number tells them apart.
    buffer.resize(n > 0 ? n : 0);
    return {n, buffer};
  }

  // Declared before script_, whose initializer uses it.
  vantorel::testing::TempFolder folder_{"hidapi-scripted"};
  fs::path script_ = folder_ / "devices.json";
  void* handle_ = nullptr;
  Api api_{};
};

TEST_F(ScriptedHid, ListsTheScriptedDevicesInOrderWithOmittedFieldsAbsent) {
  // In the raw string the escapes reach the JSON parser undecoded. The last two are a surrogate
  // pair: 0x10000 + 0x34 * 0x400 + 0x11E = 0x1D11E, one wchar_t on Linux. Device 7 stands before
  // device 3, so sorting by path would show.
  write_script(R"({"devices":[
    {"path":"/dev/hidraw7","vendor_id":7504,"product_id":9,"serial_number":"A1","manufacturer":"Brellik",
     "product":"P\u00e9dale \u2603 \ud834\udd1e","usage_page":1,"usage":4,"interface_number":2},
    {"path":"/dev/hidraw3"}]})");
  const auto devices = list();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].path, "/dev/hidraw7");
  EXPECT_EQ(devices[0].vendor_id, 7504);
  EXPECT_EQ(devices[0].product_id, 9);
  EXPECT_EQ(devices[0].usage_page, 1);
  EXPECT_EQ(devices[0].usage, 4);
  EXPECT_EQ(devices[0].interface_number, 2);
  EXPECT_EQ(devices[0].serial, L"A1");
  EXPECT_EQ(devices[0].manufacturer, L"Brellik");
  EXPECT_EQ(devices[0].product, std::wstring(L"P\u00e9dale \u2603 \U0001D11E")) << "UTF-8 read as code points";
  EXPECT_EQ(devices[1].path, "/dev/hidraw3");
  // An omitted interface number reads as -1, since 0 is a valid interface; the numeric ids fall
  // back to 0.
  EXPECT_EQ(devices[1].interface_number, -1);
  EXPECT_EQ(devices[1].vendor_id, 0);
  EXPECT_FALSE(devices[1].serial || devices[1].manufacturer || devices[1].product);
}

TEST_F(ScriptedHid, ADeviceSendsItsReportAtItsRateAndTheNewOneAfterAChange) {
  write_script(R"({"devices":[{"path":"/dev/hidraw1"}]})");
  // This one handle stays open through the script changes below, so each new report has to reach a
  // device that is already open.
  hid_device* device = api_.open_path("/dev/hidraw1");
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(read(device, 0).first, 0) << "without a report the device is silent";
  EXPECT_EQ(std::wstring(api_.error(device)), L"Success");

  // A rate far slower than the test: the first report comes at once, the next is not due.
  write_script(R"({"devices":[{"path":"/dev/hidraw1","report":[1,2,3],"interval_ms":600000}]})");
  // The interval is ten minutes, so a report that arrives within the one-second timeout can't have
  // waited for it.
  EXPECT_EQ(read(device, 1000), std::make_pair(3, std::vector<unsigned char>{1, 2, 3}));
  EXPECT_EQ(read(device, 0).first, 0) << "the next report is not due yet";

  // Without a rate a report is there whenever a read waits, and none for a read that does not.
  write_script(R"({"devices":[{"path":"/dev/hidraw1","report":[9,8]}]})");
  EXPECT_EQ(read(device, 1000), std::make_pair(2, std::vector<unsigned char>{9, 8}));
  // The second read gets the same bytes again with no change of the script between them.
  EXPECT_EQ(read(device, 1000), std::make_pair(2, std::vector<unsigned char>{9, 8}));
  EXPECT_EQ(read(device, 0).first, 0);
  api_.close(device);
}

// hidraw queues 63 reports per open descriptor and drops the new ones when the queue is full: a
// reader that fell behind reads the old reports first, however long ago the device changed.
TEST_F(ScriptedHid, ReportsQueueUpPerHandleAndANewOneIsDroppedWhenTheQueueIsFull) {
  write_script(R"({"devices":[{"path":"/dev/hidraw1","report":[1],"interval_ms":1}]})");
  hid_device* device = api_.open_path("/dev/hidraw1");
  ASSERT_NE(device, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // 150 reports sent: the queue is full
  write_script(R"({"devices":[{"path":"/dev/hidraw1","report":[2],"interval_ms":1}]})");
  // A zero timeout takes only what is already queued. Reports of the new value can enter as these
  // reads make room, but they line up behind the 63 old ones.
  for (int i = 0; i < 63; ++i) ASSERT_EQ(read(device, 0), std::make_pair(1, std::vector<unsigned char>{1})) << i;
  // The 64th read already gives the new value: the old reports beyond 63 were dropped, not kept
  // for later. It may wait, as the next report may not have been sent yet.
  EXPECT_EQ(read(device, 1000), std::make_pair(1, std::vector<unsigned char>{2}));
  api_.close(device);
}

TEST_F(ScriptedHid, AnOnChangeDeviceSendsEachNewReportOnceAndIsSilentBetween) {
  write_script(R"({"devices":[{"path":"/dev/hidraw1","report":[0],"on_change":true}]})");
  hid_device* device = api_.open_path("/dev/hidraw1");
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(read(device, 0).first, 0) << "what it sent before the open is not queued";
  write_script(R"({"devices":[{"path":"/dev/hidraw1","report":[4],"on_change":true}]})");
  EXPECT_EQ(read(device, 1000), std::make_pair(1, std::vector<unsigned char>{4}));
  // Waits 50 ms instead of polling, to give a wrongly repeated report time to show up.
  EXPECT_EQ(read(device, 50).first, 0);
  // The script differs only in the product name, so a change of the file alone must not trigger a
  // report.
  write_script(R"({"devices":[{"path":"/dev/hidraw1","report":[4],"on_change":true,"product":"Box"}]})");
  EXPECT_EQ(read(device, 50).first, 0) << "the same report is not sent again";
  // Returns to the value from before the open. It counts as new because it differs from the last
  // report, even though the device had it earlier.
  write_script(R"({"devices":[{"path":"/dev/hidraw1","report":[0],"on_change":true}]})");
  EXPECT_EQ(read(device, 1000), std::make_pair(1, std::vector<unsigned char>{0}));
  api_.close(device);
}

TEST_F(ScriptedHid, UnpluggedDevicesFailAndComeBackAsNewDevices) {
  const std::string plugged = R"({"devices":[{"path":"/dev/hidraw2","report":[5],"interval_ms":1}]})";
  write_script(plugged);
  hid_device* old_handle = api_.open_path("/dev/hidraw2");
  ASSERT_NE(old_handle, nullptr);
  // Shows that the handle works while the device is plugged in, so the failure below comes from
  // the unplugging.
  EXPECT_EQ(read(old_handle, 1000).first, 1);
  // At one report per millisecond about 20 pile up, which gives the hang-up something to overtake.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // reports wait in the queue

  write_script(R"({"devices":[]})");
  EXPECT_TRUE(list().empty());
  EXPECT_EQ(read(old_handle, 1000).first, -1) << "the hang-up comes before the queued reports";
  EXPECT_EQ(std::wstring(api_.error(old_handle)), L"hid_read_timeout: unexpected poll error (device disconnected)");
  EXPECT_EQ(api_.open_path("/dev/hidraw2"), nullptr);
  // A failed open leaves no handle to ask, so its error is read with a null device.
  EXPECT_EQ(std::wstring(api_.error(nullptr)),
            L"Failed to open a device with path '/dev/hidraw2': No such file or directory");

  write_script(plugged);
  ASSERT_EQ(list().size(), 1u);
  // The path is back in the list, but the handle belongs to the device that was removed and not to
  // the path.
  EXPECT_EQ(read(old_handle, 1000).first, -1) << "a handle of the removed device stays dead";
  hid_device* new_handle = api_.open_path("/dev/hidraw2");
  ASSERT_NE(new_handle, nullptr);
  EXPECT_EQ(read(new_handle, 1000), std::make_pair(1, std::vector<unsigned char>{5}));
  // A handle whose device is gone still has to be closed by its owner.
  api_.close(old_handle);
  api_.close(new_handle);
}

TEST_F(ScriptedHid, AMissingFileIsAScriptWithoutDevices) {
  write_script(R"({"devices":[{"path":"/dev/hidraw4"}]})");
  // Makes sure the device was there, so the empty list below is the effect of removing the file.
  ASSERT_EQ(list().size(), 1u);
  fs::remove(script_);
  EXPECT_TRUE(list().empty());
}

TEST_F(ScriptedHid, AScriptThatDoesNotParseLeavesTheDevicesAndSaysWhy) {
  // Each script breaks one rule, and the reason names the place by index and key. The numbers sit
  // just outside their ranges: 65536 after 65535, -2 before -1, and 256 after the largest byte.
  const struct {
    const char* script;
    const char* reason;
  } cases[] = {
      {"{", "not JSON"},
      {R"({"devices":{}})", "an object with a list \"devices\" expected"},
      {R"({"devices":[7]})", "devices[0]: an object expected"},
      {R"({"devices":[{"vendor_id":1}]})", "devices[0].path: a non-empty text expected"},
      {R"({"devices":[{"path":"/a"},{"path":"/a"}]})", "devices[1].path: listed twice"},
      {R"({"devices":[{"path":"/a","vendor_id":65536}]})", "devices[0].vendor_id: an integer from 0 to 65535 expected"},
      {R"({"devices":[{"path":"/a","interface_number":-2}]})",
       "devices[0].interface_number: an integer from -1 to 2147483647 expected"},
      {R"({"devices":[{"path":"/a","product":5}]})", "devices[0].product: a text expected"},
      {R"({"devices":[{"path":"/a","report":[1,256]}]})", "devices[0].report: a list of bytes expected"},
      {R"({"devices":[{"path":"/a","interval_ms":1.5}]})",
       "devices[0].interval_ms: an integer from 0 to 3600000 expected"},
      {R"({"devices":[{"path":"/a","on_change":1}]})", "devices[0].on_change: true or false expected"},
  };
  // The valid script that every case falls back on. No bad script may replace its device, so the
  // cases don't depend on their order.
  write_script(R"({"devices":[{"path":"/dev/hidraw5","product":"Kept"}]})");
  ASSERT_EQ(list().size(), 1u);
  for (const auto& c : cases) {
    write_script(c.script);
    ::testing::internal::CaptureStderr();
    // The listing runs inside the capture because the message is expected while it takes in the
    // new script.
    const auto devices = list();
    const auto said = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(devices.size(), 1u) << c.script;
    EXPECT_EQ(devices[0].product, L"Kept") << c.script;
    // Compares the whole output, so an additional line would fail as well as a wrong reason.
    EXPECT_EQ(said, "hidapi_scripted: " + script_.string() + ": " + c.reason + "; the devices stay as they were\n")
        << c.script;
  }
}

}  // namespace
