// The adapter registry: every registered adapter, each behind its own fair read/write lock,
// and the index of the active one, whose data the data commands return. The registry itself
// is managed state behind another such lock (`ProviderState`).
//
// Lock order: an auto-connect's attempt lock first (`ProviderState::connect_attempts`), then
// the provider's lock, then at most one adapter's lock at a time, released adapter first. The
// locks are fair and not reentrant, so no path takes a lock it holds.
#pragma once

#include "sim_bridge/adapter.hpp"

#include "shell/runtime.hpp"

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace sim_bridge {

// One adapter behind its own lock. Under read() only the const (shared) operations are called.
using AdapterSlot = shell::RwLock<std::shared_ptr<SimAdapter>>;

// The iRacing adapter with its concrete interface, for the replay and camera commands.
struct IRacingHandle {
  std::shared_ptr<AdapterSlot> slot;  // the iRacing entry of `adapters`; its lock guards `adapter`
  std::shared_ptr<IRacingSimAdapter> adapter;
};

struct SimProvider {
  std::optional<std::size_t> active;                   // index into adapters; none until "auto_connect" sets it
  std::vector<std::shared_ptr<AdapterSlot>> adapters;  // registration order; never shrinks
  // The same adapters, in the same order, for simulator(), status() and is_connected(), which
  // are asked without the adapter's lock (sim_bridge/adapter.hpp).
  std::vector<std::shared_ptr<const SimAdapter>> unlocked;
  std::optional<IRacingHandle> iracing;

  void register_adapter(std::shared_ptr<SimAdapter> adapter);
  // Registers iRacing and keeps the typed handle to the same object.
  void register_iracing(std::shared_ptr<IRacingSimAdapter> adapter);
  // The active adapter's slot, when `active` names one.
  std::shared_ptr<AdapterSlot> active_slot() const;
};

// The registry behind its lock, as the plug-in manages it.
struct ProviderState : shell::RwLock<SimProvider> {
  using RwLock::RwLock;
  // Lets one "auto_connect" of this bridge run at a time. Taken before the registry's lock and
  // held, without it, across the adapter's connect.
  std::mutex connect_attempts;
};

}  // namespace sim_bridge
