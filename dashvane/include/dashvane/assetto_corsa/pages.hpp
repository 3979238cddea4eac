// Assetto Corsa's three shared-memory pages: the packed layouts the game publishes, and the
// records the adapter hands around, which are those layouts read through accessors.
//
// The pages are packed little-endian records of 32-bit integers, 32-bit floats and fixed UTF-16
// text fields. Each raw struct below mirrors one page byte for byte (the offsets are checked at
// compile time), so a refresh is one memcpy of the bytes a page read needs; a text or an enum is
// decoded only where it is read.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dashvane::assetto_corsa {

static_assert(std::endian::native == std::endian::little, "the pages are little-endian");

inline constexpr std::string_view kStaticPageName = "Local\\acpmf_static";
inline constexpr std::string_view kPhysicsPageName = "Local\\acpmf_physics";
inline constexpr std::string_view kGraphicsPageName = "Local\\acpmf_graphics";

// Bytes of each page's layout: a read copies at most these. A bridge may publish a page padded
// beyond its layout; those bytes are not the game's and are never read. The physics page as
// documented ends after localVelocity (580 bytes); the fields after it are read when the page
// holds them.
inline constexpr std::size_t kStaticPageBytes = 688;
inline constexpr std::size_t kPhysicsPageBytes = 800;
inline constexpr std::size_t kGraphicsPageBytes = 296;

// The least a page must hold to be read: older versions of the game end their pages earlier,
// and a field a page does not hold reads as its default (0, empty, absent). Static: the car,
// track and player up to the tank's size; physics: the driving state up to the speed;
// graphics: the session, its laps and times and the pit state up to the track position.
inline constexpr std::size_t kStaticPageLeastBytes = 420;
inline constexpr std::size_t kPhysicsPageLeastBytes = 32;
inline constexpr std::size_t kGraphicsPageLeastBytes = 252;

using Vec3 = std::array<float, 3>;
using Wheels = std::array<float, 4>;  // front left, front right, rear left, rear right

// Text of a fixed UTF-16 field: the units before the first 0 (or all of them), as UTF-8; an
// unpaired surrogate makes the whole text empty.
std::string utf16_field_to_string(const char16_t* units, std::size_t count);

template <std::size_t N>
std::string utf16_field_to_string(const std::array<char16_t, N>& field) {
  return utf16_field_to_string(field.data(), N);
}

// ---------------------------------------------------------------------------------------------
// Static page: read once at connect.

struct AcStaticRaw {
  std::array<char16_t, 15> smVersion;
  std::array<char16_t, 15> acVersion;
  std::int32_t numberOfSessions;
  std::int32_t numCars;
  std::array<char16_t, 33> carModel;
  std::array<char16_t, 33> track;
  std::array<char16_t, 33> playerName;
  std::array<char16_t, 33> playerSurname;
  std::array<char16_t, 33> playerNick;
  std::uint16_t padding0;
  std::int32_t sectorCount;
  float maxTorque;
  float maxPower;
  std::int32_t maxRpm;
  float maxFuel;
  Wheels suspensionMaxTravel;
  Wheels tyreRadius;
  float maxTurboBoost;
  float retired[2];
  std::int32_t penaltiesEnabled;
  float aidFuelRate;
  float aidTireRate;
  float aidMechanicalDamage;
  std::int32_t aidAllowTyreBlankets;
  float aidStability;
  std::int32_t aidAutoClutch;
  std::int32_t aidAutoBlip;
  std::int32_t hasDRS;
  std::int32_t hasERS;
  std::int32_t hasKERS;
  float kersMaxJ;
  std::int32_t engineBrakeSettingsCount;
  std::int32_t ersPowerControllerCount;
  float trackSPlineLength;
  std::array<char16_t, 33> trackConfiguration;
  std::uint16_t padding1;
  float ersMaxJ;
  std::int32_t isTimedRace;
  std::int32_t hasExtraLap;
  std::array<char16_t, 33> carSkin;
  std::uint16_t padding2;
  std::int32_t reversedGridPositions;
  std::int32_t PitWindowStart;
  std::int32_t PitWindowEnd;
  std::int32_t isOnline;
};
static_assert(sizeof(AcStaticRaw) == kStaticPageBytes);

// The static page as read: its layout, as far as the page held it (the rest zero). Its numbers are
// read as they stand, its texts through accessors of the fields' names, which decode them.
struct AcStaticPage : AcStaticRaw {
  std::string smVersion() const { return utf16_field_to_string(AcStaticRaw::smVersion); }
  std::string acVersion() const { return utf16_field_to_string(AcStaticRaw::acVersion); }
  std::string carModel() const { return utf16_field_to_string(AcStaticRaw::carModel); }
  std::string track() const { return utf16_field_to_string(AcStaticRaw::track); }
  std::string playerName() const { return utf16_field_to_string(AcStaticRaw::playerName); }
  std::string playerSurname() const { return utf16_field_to_string(AcStaticRaw::playerSurname); }
  std::string playerNick() const { return utf16_field_to_string(AcStaticRaw::playerNick); }
  std::string trackConfiguration() const { return utf16_field_to_string(AcStaticRaw::trackConfiguration); }
  std::string carSkin() const { return utf16_field_to_string(AcStaticRaw::carSkin); }
};

// ---------------------------------------------------------------------------------------------
// Physics page: every field copied unchanged, so the owned record is the layout itself.

struct AcPhysicsPage {
  std::int32_t packetId;
  float gas;
  float brake;
  float fuel;
  std::int32_t gear;  // 0 reverse, 1 neutral, 2 first, ...
  std::int32_t rpms;
  float steerAngle;
  float speedKmh;
  Vec3 velocity;
  Vec3 accG;
  Wheels wheelSlip;
  Wheels wheelLoad;
  Wheels wheelsPressure;
  Wheels wheelAngularSpeed;
  Wheels tyreWear;
  Wheels tyreDirtyLevel;
  Wheels tyreCoreTemperature;
  Wheels camberRAD;
  Wheels suspensionTravel;
  float drs;
  float tc;
  float heading;
  float pitch;
  float roll;
  float cgHeight;
  std::array<float, 5> carDamage;
  std::int32_t numberOfTyresOut;
  std::int32_t pitLimiterOn;
  float abs;
  float kersCharge;
  float kersInput;
  std::int32_t autoShifterOn;
  std::array<float, 2> rideHeight;  // front, rear
  float turboBoost;
  float ballast;
  float airDensity;
  float airTemp;
  float roadTemp;
  Vec3 localAngularVel;
  float finalFF;
  float performanceMeter;
  std::int32_t engineBrake;
  std::int32_t ersRecoveryLevel;
  std::int32_t ersPowerLevel;
  std::int32_t ersHeatCharging;
  std::int32_t ersIsCharging;
  float kersCurrentKJ;
  std::int32_t drsAvailable;
  std::int32_t drsEnabled;
  Wheels brakeTemp;
  float clutch;
  Wheels tyreTempI;
  Wheels tyreTempM;
  Wheels tyreTempO;
  std::int32_t isAIControlled;
  std::array<Vec3, 4> tyreContactPoint;
  std::array<Vec3, 4> tyreContactNormal;
  std::array<Vec3, 4> tyreContactHeading;
  float brakeBias;
  Vec3 localVelocity;
  std::int32_t P2PActivations;
  std::int32_t P2PStatus;
  std::int32_t currentMaxRpm;
  Wheels mz;
  Wheels fx;
  Wheels fy;
  Wheels slipRatio;
  Wheels slipAngle;
  std::int32_t tcinAction;
  std::int32_t absInAction;
  Wheels suspensionDamage;
  Wheels tyreTemp;
  float waterTemp;
  Wheels brakePressure;
  std::int32_t frontBrakeCompound;
  std::int32_t rearBrakeCompound;
  Wheels padLife;
  Wheels discLife;
  std::int32_t ignitionOn;
  std::int32_t starterEngineOn;
  std::int32_t isEngineRunning;
  float kerbVibration;
  float slipVibrations;
  float gVibrations;
  float absVibrations;
};
static_assert(sizeof(AcPhysicsPage) == kPhysicsPageBytes);

// The physics record of a page's bytes: up to 800 of them are copied, and the fields past the
// end of a shorter page are 0.
AcPhysicsPage ac_physics_to_owned(std::span<const std::byte> bytes);

// ---------------------------------------------------------------------------------------------
// Graphics page.

enum class AcStatus : std::uint8_t { off = 0, replay = 1, live = 2, pause = 3 };

enum class AcSessionType : std::uint8_t {
  unknown = 0,
  practice = 1,
  qualify = 2,
  race = 3,
  hotlap = 4,
  time_attack = 5,
  drift = 6,
  drag = 7,
  hotstint = 8,
  hotlap_superpole = 9,
};

enum class AcFlag : std::uint8_t {
  none = 0,
  blue = 1,
  yellow = 2,
  black = 3,
  white = 4,
  checkered = 5,
  penalty = 6,
  green = 7,
  orange = 8,
};

// A page value outside an enum's range becomes its first value (off, unknown, none).
AcStatus ac_status_from_page(std::int32_t value);
AcSessionType ac_session_from_page(std::int32_t value);
AcFlag ac_flag_from_page(std::int32_t value);

// The graphics page of Assetto Corsa itself: one car, the player's, with its world coordinates,
// and no list of the other cars (the game publishes nothing of them).
struct AcGraphicsRaw {
  std::int32_t packetId;
  std::int32_t status;
  std::int32_t session;
  std::array<char16_t, 15> currentTime;
  std::array<char16_t, 15> lastTime;
  std::array<char16_t, 15> bestTime;
  std::array<char16_t, 15> split;
  std::int32_t completedLaps;
  std::int32_t position;
  std::int32_t iCurrentTime;
  std::int32_t iLastTime;
  std::int32_t iBestTime;
  float sessionTimeLeft;
  float distanceTraveled;
  std::int32_t isInPit;
  std::int32_t currentSectorIndex;
  std::int32_t lastSectorTime;
  std::int32_t numberOfLaps;
  std::array<char16_t, 33> tyreCompound;
  std::uint16_t padding0;
  float replayTimeMultiplier;
  float normalizedCarPosition;
  Vec3 carCoordinates;
  float penaltyTime;
  std::int32_t flag;
  std::int32_t idealLineOn;
  std::int32_t isInPitLane;
  float surfaceGrip;
  std::int32_t mandatoryPitDone;
  float windSpeed;
  float windDirection;
};
static_assert(sizeof(AcGraphicsRaw) == kGraphicsPageBytes);

// The graphics page as read: its layout as far as the page held it (the rest zero), and how many
// bytes that was. Its numbers are read as they stand; its texts, its enums and the car's
// coordinates through accessors of the fields' names.
struct AcGraphicsPage : AcGraphicsRaw {
  std::size_t held = kGraphicsPageBytes;

  AcStatus status() const { return ac_status_from_page(AcGraphicsRaw::status); }
  AcSessionType session() const { return ac_session_from_page(AcGraphicsRaw::session); }
  AcFlag flag() const { return ac_flag_from_page(AcGraphicsRaw::flag); }
  std::string currentTime() const { return utf16_field_to_string(AcGraphicsRaw::currentTime); }
  std::string lastTime() const { return utf16_field_to_string(AcGraphicsRaw::lastTime); }
  std::string bestTime() const { return utf16_field_to_string(AcGraphicsRaw::bestTime); }
  std::string split() const { return utf16_field_to_string(AcGraphicsRaw::split); }
  std::string tyreCompound() const { return utf16_field_to_string(AcGraphicsRaw::tyreCompound); }
  // The player's car; none on a page that ends before its coordinates.
  std::optional<Vec3> carCoordinates() const;
};

// ---------------------------------------------------------------------------------------------

// The current records, shared and never changed once built: a refresh builds a new record and
// replaces the reference, so an earlier snapshot stays valid and unchanged.
struct AcPageSnapshot {
  std::shared_ptr<const AcStaticPage> static_page;
  std::shared_ptr<const AcPhysicsPage> physics;
  std::shared_ptr<const AcGraphicsPage> graphics;
};

// Checks the static page's layout version text: 1.0 up to and including 1.7 is accepted.
std::expected<void, std::string> ac_check_version(std::string_view sm_version);

}  // namespace dashvane::assetto_corsa
