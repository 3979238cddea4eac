// Standings: iRacing's driver list joined with the per-car telemetry arrays.
#include <algorithm>
#include <cctype>
#include <map>

#include "adapters/iracing/log.hpp"
#include "adapters/iracing/records.hpp"

namespace sim_bridge::iracing {

using namespace dashvane::iracing;

namespace {

constexpr double kFallbackLapTime = 90.0;  // s, the gap pass's lap time when nobody has a best lap

std::string text_or(YamlRef value, std::string_view fallback) {
  auto t = value.text();
  return std::string(t ? *t : fallback);
}

std::string_view trim(std::string_view s) {
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

bool contains_ci(std::string_view haystack, std::string_view needle) {
  std::string lower(haystack);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find(needle) != std::string::npos;
}

// The per-car lists of one snapshot, read once per build (they are the same for every driver).
struct CarLists {
  std::optional<std::vector<std::int32_t>> position, class_position, lap, laps_completed, track_surface, tire_compound;
  std::optional<std::vector<float>> last_lap, best_lap, est_time, lap_dist_pct;
  std::optional<std::vector<bool>> on_pit_road;

  explicit CarLists(const IRacingSnapshot& s)
      : position(read_var_i32_array(s, "CarIdxPosition")),
        class_position(read_var_i32_array(s, "CarIdxClassPosition")),
        lap(read_var_i32_array(s, "CarIdxLap")),
        laps_completed(read_var_i32_array(s, "CarIdxLapCompleted")),
        track_surface(read_var_i32_array(s, "CarIdxTrackSurface")),
        tire_compound(read_var_i32_array(s, "CarIdxTireCompound")),
        last_lap(read_var_f32_array(s, "CarIdxLastLapTime")),
        best_lap(read_var_f32_array(s, "CarIdxBestLapTime")),
        est_time(read_var_f32_array(s, "CarIdxEstTime")),
        lap_dist_pct(read_var_f32_array(s, "CarIdxLapDistPct")),
        on_pit_road(read_var_flags(s, "CarIdxOnPitRoad")) {}
};

// The element at `c`, when the list exists and `c` is inside it (a negative index never is).
template <class T>
std::optional<T> at(const std::optional<std::vector<T>>& list, std::int32_t c) {
  if (!list || c < 0 || static_cast<std::size_t>(c) >= list->size()) return std::nullopt;
  return (*list)[static_cast<std::size_t>(c)];
}

std::optional<double> positive_time(std::optional<float> t) {
  if (t && *t > 0.0f) return static_cast<double>(*t);
  return std::nullopt;
}

std::int32_t saturating_position(std::size_t k) {
  return k >= static_cast<std::size_t>(INT32_MAX) ? INT32_MAX : static_cast<std::int32_t>(k + 1);
}

StandingEntry entry_for(const CarLists& lists, std::int32_t c, std::size_t k) {
  StandingEntry e;
  e.driver_id = std::to_string(c);
  e.car_idx = c;
  e.position = at(lists.position, c).value_or(saturating_position(k));
  e.position_in_class = at(lists.class_position, c).value_or(0);
  e.lap = at(lists.lap, c).value_or(0);
  e.laps_completed = at(lists.laps_completed, c).value_or(0);
  e.last_lap_time = positive_time(at(lists.last_lap, c));
  e.best_lap_time = positive_time(at(lists.best_lap, c));
  if (auto est = at(lists.est_time, c)) e.est_time = static_cast<double>(*est);
  e.track_pct = at(lists.lap_dist_pct, c).value_or(0.0f);
  e.in_pits = at(lists.on_pit_road, c).value_or(false);
  e.on_track = at(lists.track_surface, c).value_or(-1) >= 0;
  if (auto compound = at(lists.tire_compound, c); compound && *compound >= 0) e.tire_compound = *compound;
  return e;
}

// d(i, j): the time from car j back to car i, counting whole laps at the reference lap time.
// The lap difference is taken in 64 bits: two int32 counts from the page cannot overflow it.
std::optional<double> gap(const StandingEntry& i, const StandingEntry& j, double lap_time) {
  if (!i.est_time || !j.est_time) return std::nullopt;
  auto laps = static_cast<std::int64_t>(j.laps_completed) - static_cast<std::int64_t>(i.laps_completed);
  return (*i.est_time - *j.est_time) + static_cast<double>(laps) * lap_time;
}

void fill_gaps(std::vector<StandingEntry>& e) {
  double r = kFallbackLapTime;
  bool any = false;
  for (const auto& entry : e) {
    if (entry.best_lap_time && (!any || *entry.best_lap_time < r)) {
      r = *entry.best_lap_time;
      any = true;
    }
  }
  if (e[0].est_time) {
    e[0].gap_to_leader = 0.0;
    e[0].gap_behind = gap(e[1], e[0], r);
  }
  for (std::size_t i = 1; i < e.size(); ++i) {
    e[i].gap_to_leader = gap(e[i], e[0], r);
    e[i].gap_ahead = gap(e[i], e[i - 1], r);
    if (i + 1 < e.size()) e[i].gap_behind = gap(e[i + 1], e[i], r);
  }
}

// The car index of element k of the driver list: its "CarIdx" (the low 32 bits, as the
// simulator's int32 car index), else k.
std::int32_t car_index_of(YamlRef d, std::size_t k) {
  auto car_idx = d["CarIdx"].integer();
  return car_idx ? static_cast<std::int32_t>(static_cast<std::uint32_t>(*car_idx))
                 : static_cast<std::int32_t>(static_cast<std::uint32_t>(k));
}

// The bridge's record of one element of the driver list, whose car index is `c`; `player` is the
// player's car index ("PlayerCarIdx", -1 when absent).
DriverInfo driver_info_of(YamlRef d, std::int32_t c, std::int32_t player) {
  DriverInfo info;
  info.id = std::to_string(c);
  info.name = text_or(d["UserName"], "Unknown");
  info.car_idx = c;
  std::string team = text_or(d["TeamName"], "");
  if (!team.empty()) info.team = team;
  info.car.name = d["CarScreenName"].text() ? text_or(d["CarScreenName"], "") : text_or(d["CarPath"], "Unknown Car");
  std::string short_name = text_or(d["CarScreenNameShort"], "");
  std::string class_short = text_or(d["CarClassShortName"], "");
  info.car.class_name = !trim(class_short).empty()  ? std::string(trim(class_short))
                        : !trim(short_name).empty() ? std::string(trim(short_name))
                                                    : info.car.name;
  info.car.class_color = colour_of(d["CarClassColor"]);
  info.car.number = text_or(d["CarNumber"], "");
  info.car.is_pace_car =
      contains_ci(info.car.name, "pace") || contains_ci(info.car.name, "safety") || (c == 0 && player != 0);
  DriverLicense license;
  license.level = text_or(d["LicString"], "");
  license.color = colour_of(d["LicColor"]);
  license.skill_rating = static_cast<std::int32_t>(static_cast<std::uint32_t>(d["IRating"].integer().value_or(0)));
  info.license = license;
  info.is_player = c == player;
  info.is_spectator = d["IsSpectator"].integer().value_or(0) != 0;
  if (auto club = d["ClubName"].text(); club && !trim(*club).empty()) info.club_name = std::string(*club);
  return info;
}

// The finishing place of each car that has finished, by car index. Once the session shows the
// checkered flag (and while it cools down), the current session's results list the cars that
// have taken it; a car listed as out (a reason other than 0) has not finished.
std::map<std::int32_t, std::int32_t> finishing_places(const IRacingSnapshot& s) {
  std::map<std::int32_t, std::int32_t> places;
  const std::int32_t state = read_var_i32(s, "SessionState").value_or(0);
  const std::int32_t num = read_var_i32(s, "SessionNum").value_or(-1);
  if (state < static_cast<std::int32_t>(SimSessionState::Checkered) || num < 0) return places;
  const auto* results =
      s.session()["SessionInfo"]["Sessions"][static_cast<std::size_t>(num)]["ResultsPositions"].list();
  if (!results) return places;
  for (const auto& node : *results) {
    YamlRef r(&node);
    auto car = r["CarIdx"].integer();
    auto position = r["Position"].integer();
    if (!car || !position || *position <= 0 || *position > INT32_MAX || r["ReasonOutId"].integer().value_or(0) != 0)
      continue;
    places.emplace(static_cast<std::int32_t>(static_cast<std::uint32_t>(*car)), static_cast<std::int32_t>(*position));
  }
  return places;
}

}  // namespace

DriverInfo empty_driver() { return DriverInfo{}; }

std::optional<DriverInfo> driver_from(const IRacingSnapshot& s, std::int32_t car_idx) {
  const auto* drivers = s.session()["DriverInfo"]["Drivers"].list();
  if (!drivers) return std::nullopt;
  std::int32_t player = read_var_i32(s, "PlayerCarIdx").value_or(-1);
  for (std::size_t k = 0; k < drivers->size(); ++k) {
    YamlRef d(&(*drivers)[k]);
    if (car_index_of(d, k) == car_idx) return driver_info_of(d, car_idx, player);
  }
  return std::nullopt;
}

Standings standings_from(const IRacingSnapshot& s, std::uint64_t now_ms) {
  Standings result;
  std::int32_t player = read_var_i32(s, "PlayerCarIdx").value_or(-1);
  const auto* drivers = s.session()["DriverInfo"]["Drivers"].list();
  if (drivers && !drivers->empty()) {
    kReaderLog.debug("Total drivers in YAML: {}", drivers->size());
    CarLists lists(s);
    const auto finished = finishing_places(s);
    for (std::size_t k = 0; k < drivers->size(); ++k) {
      YamlRef d(&(*drivers)[k]);
      std::int32_t c = car_index_of(d, k);
      DriverInfo info = driver_info_of(d, c, player);
      if (k < 5) {
        kReaderLog.debug(
            "Driver[{}] CarIdx={} Name='{}' CarName='{}' IsPaceCar={} ClassShortName='{}' ClassID={} ClassColor='{}' "
            "FinalClass='{}'",
            k, c, info.name, info.car.name, info.car.is_pace_car, text_or(d["CarClassShortName"], ""),
            static_cast<std::int32_t>(static_cast<std::uint32_t>(d["CarClassID"].integer().value_or(0))),
            info.car.class_color.value_or(""), info.car.class_name.value_or(""));
      }
      if (info.car.is_pace_car) {
        kReaderLog.debug("Skipping pace car: CarIdx={} Name='{}' CarName='{}'", c, info.name, info.car.name);
        continue;
      }
      // A spectator watches the race: no car of theirs is in it, and no place.
      const bool spectator = info.is_spectator;
      result.drivers.push_back(std::move(info));
      if (spectator) continue;
      StandingEntry entry = entry_for(lists, c, k);
      if (auto place = finished.find(c); place != finished.end()) {
        entry.has_finished = true;
        entry.position = place->second;
      }
      result.standings.push_back(std::move(entry));
    }
  }
  if (result.standings.size() >= 2) {
    std::stable_sort(result.standings.begin(), result.standings.end(),
                     [](const StandingEntry& a, const StandingEntry& b) { return a.position < b.position; });
    fill_gaps(result.standings);
  }
  auto driver_car_idx = s.session()["DriverInfo"]["DriverCarIdx"].integer();
  result.player_idx = driver_car_idx ? static_cast<std::int32_t>(static_cast<std::uint32_t>(*driver_car_idx)) : 0;
  result.updated_at = now_ms;
  return result;
}

}  // namespace sim_bridge::iracing
