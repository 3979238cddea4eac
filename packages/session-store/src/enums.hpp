// The store's enums: a stored text (database columns) and a JSON name (arguments and replies)
// per value. Reading a stored text is forgiving, reading a JSON name is strict.
#pragma once

#include "shell/json.hpp"

#include <array>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace session_store {

enum class Simulator { iracing, lmu, acc, ac, rf2, ams2, dr2, r3e, beamng, ets2, ats, unknown };
enum class SessionType { practice, qualify, race, time_trial, free_roam, test, unknown };
enum class DriverTag { unknown, clean, fair, aggressive, dangerous, dirty, pro, friend_, blocked };
enum class IncidentSeverity { minor, moderate, major, critical };

std::string_view stored_text(Simulator value);
std::string_view stored_text(SessionType value);
std::string_view stored_text(DriverTag value);  // the same word as its JSON name
std::string_view stored_text(IncidentSeverity value);

// "Dangerous", as the tag's log line names it.
std::string_view variant_name(DriverTag value);

// Any text gives a value: case is ignored, a few other spellings are accepted, anything else is
// the fallback (unknown, or minor for severities).
Simulator parse_simulator(std::string_view stored);
SessionType parse_session_type(std::string_view stored);
DriverTag parse_driver_tag(std::string_view stored);
IncidentSeverity parse_incident_severity(std::string_view stored);

// The enum's JSON name, as a reply carries it.
template <class E>
shell::json json_name(E value) {
  return std::string(shell::enum_text(value));
}

}  // namespace session_store

template <>
struct shell::EnumText<session_store::Simulator> {
  using E = session_store::Simulator;
  static constexpr std::string_view name = "Simulator";
  static constexpr std::array<std::pair<E, std::string_view>, 12> values{{
      {E::iracing, "iRacing"},
      {E::lmu, "leMansUltimate"},
      {E::acc, "acc"},
      {E::ac, "assettoCorsa"},
      {E::rf2, "rFactor2"},
      {E::ams2, "automobilista2"},
      {E::dr2, "dirtRally2"},
      {E::r3e, "raceRoom"},
      {E::beamng, "beamNG"},
      {E::ets2, "ets2"},
      {E::ats, "ats"},
      {E::unknown, "unknown"},
  }};
};

template <>
struct shell::EnumText<session_store::SessionType> {
  using E = session_store::SessionType;
  static constexpr std::string_view name = "SessionType";
  static constexpr std::array<std::pair<E, std::string_view>, 7> values{{
      {E::practice, "practice"},
      {E::qualify, "qualify"},
      {E::race, "race"},
      {E::time_trial, "timeTrial"},
      {E::free_roam, "freeRoam"},
      {E::test, "test"},
      {E::unknown, "unknown"},
  }};
};

template <>
struct shell::EnumText<session_store::DriverTag> {
  using E = session_store::DriverTag;
  static constexpr std::string_view name = "DriverTag";
  static constexpr std::array<std::pair<E, std::string_view>, 9> values{{
      {E::unknown, "unknown"},
      {E::clean, "clean"},
      {E::fair, "fair"},
      {E::aggressive, "aggressive"},
      {E::dangerous, "dangerous"},
      {E::dirty, "dirty"},
      {E::pro, "pro"},
      {E::friend_, "friend"},
      {E::blocked, "blocked"},
  }};
};

template <>
struct shell::EnumText<session_store::IncidentSeverity> {
  using E = session_store::IncidentSeverity;
  static constexpr std::string_view name = "IncidentSeverity";
  static constexpr std::array<std::pair<E, std::string_view>, 4> values{{
      {E::minor, "minor"},
      {E::moderate, "moderate"},
      {E::major, "major"},
      {E::critical, "critical"},
  }};
};

// A JSON name is read strictly; the generic form {"name": null} is taken too.
template <>
struct shell::Readable<session_store::Simulator>
    : shell::EnumReader<session_store::Simulator, shell::EnumForms::text_or_map> {};
template <>
struct shell::Readable<session_store::SessionType>
    : shell::EnumReader<session_store::SessionType, shell::EnumForms::text_or_map> {};
template <>
struct shell::Readable<session_store::DriverTag>
    : shell::EnumReader<session_store::DriverTag, shell::EnumForms::text_or_map> {};
template <>
struct shell::Readable<session_store::IncidentSeverity>
    : shell::EnumReader<session_store::IncidentSeverity, shell::EnumForms::text_or_map> {};
