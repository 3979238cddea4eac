// The driver and standings records are written as text directly. The page depends on their exact
// text, so it is checked against the JSON tree they used to be built as, printed by the library's
// writer: no cars, one, a full grid of 64, with fields absent, floats that are not finite or of any
// bit pattern, integer limits, and texts that need escapes or are not UTF-8.
#include "sim_bridge/json.hpp"

#include "shell/json.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>
#include <random>

namespace {

using namespace sim_bridge;
using shell::json;

// ---- the records as the tree they used to be built as -------------------------------------------

json tree(const DriverCarInfo& c) {
  json o = json::object();
  o["id"] = shell::json_or_null(c.id);
  o["name"] = c.name;
  o["class"] = shell::json_or_null(c.class_name);
  o["classColor"] = shell::json_or_null(c.class_color);
  o["number"] = shell::json_or_null(c.number);
  o["numberColor"] = shell::json_or_null(c.number_color);
  o["teamColor"] = shell::json_or_null(c.team_color);
  o["isPaceCar"] = c.is_pace_car;
  return o;
}

json tree(const DriverLicense& l) {
  json o = json::object();
  o["level"] = l.level;
  o["color"] = shell::json_or_null(l.color);
  o["safetyRating"] = shell::json_float(l.safety_rating);
  o["skillRating"] = shell::json_or_null(l.skill_rating);
  o["incidents"] = shell::json_or_null(l.incidents);
  o["incidentsMax"] = shell::json_or_null(l.incidents_max);
  return o;
}

json tree(const DriverMeta& meta) {
  struct Visit {
    json operator()(const driver_meta::IRacing&) const { return json{{"sim", "iRacing"}}; }
    json operator()(const driver_meta::AssettoCorsa&) const { return json{{"sim", "assettoCorsa"}}; }
    json operator()(const driver_meta::LeMansUltimate& m) const {
      json o = json::object();
      o["sim"] = "leMansUltimate";
      o["vehicleName"] = shell::json_or_null(m.vehicle_name);
      o["vehFilename"] = shell::json_or_null(m.veh_filename);
      return o;
    }
    json operator()(const driver_meta::RFactor2& m) const {
      json o = json::object();
      o["sim"] = "rFactor2";
      o["vehicleName"] = shell::json_or_null(m.vehicle_name);
      return o;
    }
  };
  return std::visit(Visit{}, meta);
}

json tree(const DriverInfo& d) {
  json o = json::object();
  o["id"] = d.id;
  o["name"] = d.name;
  o["carIdx"] = d.car_idx;
  o["team"] = shell::json_or_null(d.team);
  o["car"] = tree(d.car);
  o["license"] = d.license ? tree(*d.license) : json(nullptr);
  o["isPlayer"] = d.is_player;
  o["isSpectator"] = d.is_spectator;
  o["isAi"] = d.is_ai;
  o["clubName"] = shell::json_or_null(d.club_name);
  o["meta"] = d.meta ? tree(*d.meta) : json(nullptr);
  return o;
}

json tree(const StandingEntry& e) {
  json o = json::object();
  o["driverId"] = e.driver_id;
  o["carIdx"] = e.car_idx;
  o["position"] = e.position;
  o["positionInClass"] = shell::json_or_null(e.position_in_class);
  o["lap"] = e.lap;
  o["lapsCompleted"] = e.laps_completed;
  o["lastLapTime"] = shell::json_double(e.last_lap_time);
  o["bestLapTime"] = shell::json_double(e.best_lap_time);
  o["gapToLeader"] = shell::json_double(e.gap_to_leader);
  o["gapAhead"] = shell::json_double(e.gap_ahead);
  o["gapBehind"] = shell::json_double(e.gap_behind);
  o["estTime"] = shell::json_double(e.est_time);
  o["trackPct"] = shell::json_float(e.track_pct);
  o["speed"] = shell::json_float(e.speed);
  o["inPits"] = e.in_pits;
  o["pitStops"] = e.pit_stops;
  o["onTrack"] = e.on_track;
  o["distanceDriven"] = shell::json_float(e.distance_driven);
  o["hasFinished"] = e.has_finished;
  o["dnf"] = e.dnf;
  o["dsq"] = e.dsq;
  o["tireCompound"] = shell::json_or_null(e.tire_compound);
  return o;
}

json tree(const Standings& s) {
  json drivers = json::array();
  for (const auto& d : s.drivers) drivers.push_back(tree(d));
  json standings = json::array();
  for (const auto& e : s.standings) standings.push_back(tree(e));
  json o = json::object();
  o["drivers"] = std::move(drivers);
  o["standings"] = std::move(standings);
  o["leaderIdx"] = shell::json_or_null(s.leader_idx);
  o["playerIdx"] = shell::json_or_null(s.player_idx);
  o["updatedAt"] = s.updated_at;
  return o;
}

template <class T>
std::string tree_text(const T& record) {
  return tree(record).dump(-1, ' ', false, json::error_handler_t::replace);
}

// ---- varied records -------------------------------------------------------------------------------

// Names as a game or a hand-edited file may hold them.
const std::vector<std::string> kTexts = {
    "Driver Number 7",
    "",
    "Ann \"Quick\" Lee \\ left",
    "tab\there\nnew line\r\x01\x1f\x7f/",
    "p\xc3\xa9rez \xe2\x82\xac \xf0\x9f\x8f\x8e",
    "lone \xff byte",
    "cut \xe2\x82",
    "overlong \xc0\xaf",
    "surrogate \xed\xa0\x80",
    std::string("nul\0inside", 10),
};

struct Random {
  std::mt19937_64 rng{27};

  bool chance(int in) { return rng() % in == 0; }
  std::string text() { return kTexts[rng() % kTexts.size()]; }
  std::optional<std::string> maybe_text() { return chance(3) ? std::nullopt : std::optional(text()); }
  std::int32_t int32() {
    switch (rng() % 4) {
      case 0: return std::numeric_limits<std::int32_t>::min();
      case 1: return std::numeric_limits<std::int32_t>::max();
      default: return static_cast<std::int32_t>(rng() % 2001) - 1000;
    }
  }
  std::optional<std::int32_t> maybe_int32() { return chance(3) ? std::nullopt : std::optional(int32()); }
  float f32() {
    switch (rng() % 6) {
      case 0: return std::numeric_limits<float>::quiet_NaN();
      case 1: return rng() % 2 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
      case 2: return std::bit_cast<float>(static_cast<std::uint32_t>(rng()));  // any bit pattern
      case 3: return static_cast<float>(rng() % 100000) / 100.0f;
      case 4: return 0.1f;
      default: return static_cast<float>(rng() % 1000) / 1000.0f;
    }
  }
  std::optional<float> maybe_f32() { return chance(4) ? std::nullopt : std::optional(f32()); }
  std::optional<double> maybe_f64() {
    switch (rng() % 6) {
      case 0: return std::nullopt;
      case 1: return std::numeric_limits<double>::quiet_NaN();
      case 2: return -std::numeric_limits<double>::infinity();
      case 3: return std::bit_cast<double>(rng());  // any bit pattern
      case 4: return 1e-7;
      default: return static_cast<double>(rng() % 10000000) / 1000.0;
    }
  }

  DriverInfo driver() {
    DriverInfo d;
    d.id = text();
    d.name = text();
    d.car_idx = int32();
    d.team = maybe_text();
    d.car = {maybe_text(), text(), maybe_text(), maybe_text(), maybe_text(), maybe_text(), maybe_text(), chance(2)};
    if (!chance(3))
      d.license = DriverLicense{text(), maybe_text(), maybe_f32(), maybe_int32(), maybe_int32(), maybe_int32()};
    d.is_player = chance(2);
    d.is_spectator = chance(2);
    d.is_ai = chance(2);
    d.club_name = maybe_text();
    switch (rng() % 5) {
      case 0: break;  // none
      case 1: d.meta = driver_meta::IRacing{}; break;
      case 2: d.meta = driver_meta::AssettoCorsa{}; break;
      case 3: d.meta = driver_meta::LeMansUltimate{maybe_text(), maybe_text()}; break;
      default: d.meta = driver_meta::RFactor2{maybe_text()}; break;
    }
    return d;
  }

  StandingEntry entry() {
    return {text(),      int32(),     int32(),     maybe_int32(), int32(),   int32(),      maybe_f64(), maybe_f64(),
            maybe_f64(), maybe_f64(), maybe_f64(), maybe_f64(),   f32(),     f32(),        chance(2),   int32(),
            chance(2),   f32(),       chance(2),   chance(2),     chance(2), maybe_int32()};
  }

  Standings standings(std::size_t cars) {
    Standings s;
    for (std::size_t i = 0; i < cars; ++i) {
      s.drivers.push_back(driver());
      s.standings.push_back(entry());
    }
    s.leader_idx = maybe_int32();
    s.player_idx = maybe_int32();
    s.updated_at = chance(4) ? std::numeric_limits<std::uint64_t>::max() : rng();
    return s;
  }
};

std::string text_of(const json& value) {
  auto text = shell::written_text(value);
  EXPECT_TRUE(text) << "not written as text";
  return text ? std::string(*text) : std::string();
}

TEST(StandingsText, IsTheJsonTreesTextByteForByte) {
  Random random;
  std::vector<Standings> cases;
  cases.push_back(Standings{});          // nothing at all
  cases.push_back(random.standings(0));  // no cars
  cases.push_back(random.standings(1));  // one
  Standings bare_driver;                 // every optional field absent
  bare_driver.drivers.push_back(DriverInfo{});
  bare_driver.standings.push_back(StandingEntry{});
  cases.push_back(bare_driver);
  for (int i = 0; i < 40; ++i) cases.push_back(random.standings(random.rng() % 8));
  for (int i = 0; i < 10; ++i) cases.push_back(random.standings(64));  // a full grid

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& s = cases[i];
    ASSERT_EQ(text_of(to_json(s)), tree_text(s)) << "standings " << i;
    // The text travels inside replies as it is.
    ASSERT_EQ(shell::to_text(json{{"ok", to_json(s)}}), "{\"ok\":" + tree_text(s) + "}") << "standings " << i;
    for (const auto& d : s.drivers) {
      ASSERT_EQ(text_of(to_json(d)), tree_text(d)) << "standings " << i;
      if (d.meta) {
        ASSERT_EQ(text_of(to_json(*d.meta)), tree_text(*d.meta));
      }
    }
  }
}

}  // namespace
