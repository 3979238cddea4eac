// Real snapshots for the record tests: a synthetic page in a temporary shm folder, read back
// through the dashvane client.
#pragma once

#include <stdexcept>

#include "dashvane/iracing/client.hpp"
#include "page_fixture.hpp"
#include "platform/shm_testing.hpp"

namespace sim_bridge::iracing::testing {

using dashvane::iracing::testing::PageFixture;

class SnapshotSource {
 public:
  explicit SnapshotSource(
      std::vector<dashvane::iracing::testing::FixtureVar> vars = dashvane::iracing::testing::adapter_vars())
      : page_(std::move(vars)) {
    page_.set_session_yaml("{}");
  }

  PageFixture& page() { return page_; }

  // Publishes the staged values (and `yaml` when given) and reads them back as a snapshot.
  std::shared_ptr<const dashvane::iracing::IRacingSnapshot> read(std::optional<std::string_view> yaml = std::nullopt) {
    if (yaml) page_.set_session_yaml(*yaml);
    if (!client_) {
      dashvane::iracing::ClientOptions options;
      options.retry_interval = std::chrono::milliseconds(5);
      auto client = dashvane::iracing::IRacingClient::connect(
          dashvane::OpenLimit{{}, std::chrono::steady_clock::now() + std::chrono::seconds(2)}, options);
      if (!client) throw std::runtime_error(client.error().message);
      client_.emplace(std::move(*client));
      client_->poll();
    }
    page_.publish();
    auto next = client_->poll();
    if (!next.snapshot) throw std::runtime_error("the fixture's tick gave no snapshot");
    return next.snapshot;
  }

 private:
  platform::shm::ScopedFolder folder_;
  PageFixture page_;
  std::optional<dashvane::iracing::IRacingClient> client_;
};

}  // namespace sim_bridge::iracing::testing
