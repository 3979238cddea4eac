/*
 * Converts enum values to the text kept in the database and back. Writing gives each simulator and
 * session type one fixed spelling; reading ignores ASCII case and accepts several spellings for
 * some values. Each parser passes its own table and fallback to one shared lookup, so reading
 * never fails: text that matches nothing becomes the fallback. A new value therefore needs both a
 * stored text and a table entry, or it will not survive being written and read again.
 */
#include "enums.hpp"

#include <initializer_list>

namespace session_store {
namespace {

// ASCII lower-casing is enough: no accepted text holds a letter that a non-ASCII character
// lower-cases to (the Kelvin sign's "k" is the only such case, and no text has a "k").
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

template <class E>
struct Spelling {
  E value;
  // The list does not own its texts: the array behind it lives as long as the table it was written
  // in, so entries must not be copied out to outlive their table.
  std::initializer_list<std::string_view> texts;
};

template <class E, std::size_t N>
E parse(std::string_view stored, const Spelling<E> (&table)[N], E fallback) {
  // Only the stored text is lower-cased, so table entries must be written in lower case to match.
  // "IRacing" finds "iracing", but " acc" with a leading space gives the fallback, as nothing is
  // trimmed.
  const std::string key = lower(stored);
  for (const auto& entry : table)
    for (auto text : entry.texts)
      if (key == text) return entry.value;
  return fallback;
}

}  // namespace

// With no default case, compilers can warn when a new simulator is missing here. Each text
// returned must also be in the table of parse_simulator, except "unknown", which comes back
// through the fallback.
std::string_view stored_text(Simulator value) {
  switch (value) {
    case Simulator::iracing: return "iracing";
    case Simulator::lmu: return "lmu";
    case Simulator::acc: return "acc";
    case Simulator::ac: return "ac";
    case Simulator::rf2: return "rf2";
    case Simulator::ams2: return "ams2";
    case Simulator::dr2: return "dr2";
    case Simulator::r3e: return "r3e";
    case Simulator::beamng: return "beamng";
    case Simulator::ets2: return "ets2";
    case Simulator::ats: return "ats";
    case Simulator::unknown: break;
  }
  return "unknown";
}

std::string_view stored_text(SessionType value) {
  switch (value) {
    case SessionType::practice: return "practice";
    case SessionType::qualify: return "qualify";
    case SessionType::race: return "race";
    case SessionType::time_trial: return "time_trial";
    case SessionType::free_roam: return "free_roam";
    case SessionType::test: return "test";
    case SessionType::unknown: break;
  }
  // Reached for SessionType::unknown and for a number that matches no enumerator.
  return "unknown";
}

std::string_view stored_text(DriverTag value) { return shell::enum_text(value); }
std::string_view stored_text(IncidentSeverity value) { return shell::enum_text(value); }

std::string_view variant_name(DriverTag value) {
  static constexpr std::string_view names[] = {"Unknown", "Clean", "Fair",   "Aggressive", "Dangerous",
                                               "Dirty",   "Pro",   "Friend", "Blocked"};
  // The value is used directly as an index, so the names must stay in the order of the
  // enumerators, and a tag added to the enum needs its name at the same place.
  return names[static_cast<int>(value)];
}

Simulator parse_simulator(std::string_view stored) {
  static const Spelling<Simulator> table[] = {
      {Simulator::iracing, {"ir", "iracing"}},
      {Simulator::lmu, {"lmu", "lemansultimate"}},
      {Simulator::acc, {"acc"}},
      {Simulator::ac, {"ac", "assettocorsa"}},
      {Simulator::rf2, {"rf2", "rfactor2"}},
      {Simulator::ams2, {"ams2", "automobilista2"}},
      {Simulator::dr2, {"dr2", "dirtrally2"}},
      {Simulator::r3e, {"r3e", "raceroom"}},
      {Simulator::beamng, {"beamng"}},
      {Simulator::ets2, {"ets2"}},
      {Simulator::ats, {"ats"}},
  };
  return parse(stored, table, Simulator::unknown);
}

SessionType parse_session_type(std::string_view stored) {
  // Other spellings are accepted for reading only: "hotlap" reads as time_trial, which stored_text
  // would write as "time_trial".
  static const Spelling<SessionType> table[] = {
      {SessionType::practice, {"practice", "lone_practice"}},
      {SessionType::qualify, {"qualify", "qualifying"}},
      {SessionType::race, {"race"}},
      {SessionType::time_trial, {"hotlap", "timetrial", "time_trial"}},
      {SessionType::free_roam, {"freeroam", "free_roam"}},
      {SessionType::test, {"test", "testing"}},
  };
  return parse(stored, table, SessionType::unknown);
}

DriverTag parse_driver_tag(std::string_view stored) {
  static const Spelling<DriverTag> table[] = {
      {DriverTag::clean, {"clean"}},         {DriverTag::fair, {"fair"}},       {DriverTag::aggressive, {"aggressive"}},
      {DriverTag::dangerous, {"dangerous"}}, {DriverTag::dirty, {"dirty"}},     {DriverTag::pro, {"pro"}},
      {DriverTag::friend_, {"friend"}},      {DriverTag::blocked, {"blocked"}},
  };
  // "unknown" has no entry because the fallback already gives that value.
  return parse(stored, table, DriverTag::unknown);
}

IncidentSeverity parse_incident_severity(std::string_view stored) {
  static const Spelling<IncidentSeverity> table[] = {
      {IncidentSeverity::moderate, {"moderate"}},
      {IncidentSeverity::major, {"major"}},
      {IncidentSeverity::critical, {"critical"}},
  };
  // "minor" is not in the table either: it arrives here with all unmatched text. A new severity
  // left out of the table would read as minor without any error.
  return parse(stored, table, IncidentSeverity::minor);
}

}  // namespace session_store
