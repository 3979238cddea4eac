#include "dashvane/assetto_corsa/pages.hpp"

#include <unicode/ustring.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstring>

#include <fmt/format.h>

namespace dashvane::assetto_corsa {

// The published layouts, checked field by field where padding or arrays could shift them.
static_assert(offsetof(AcStaticRaw, acVersion) == 30);
static_assert(offsetof(AcStaticRaw, numberOfSessions) == 60);
static_assert(offsetof(AcStaticRaw, carModel) == 68);
static_assert(offsetof(AcStaticRaw, track) == 134);
static_assert(offsetof(AcStaticRaw, playerName) == 200);
static_assert(offsetof(AcStaticRaw, playerSurname) == 266);
static_assert(offsetof(AcStaticRaw, playerNick) == 332);
static_assert(offsetof(AcStaticRaw, sectorCount) == 400);
static_assert(offsetof(AcStaticRaw, maxFuel) == 416);
static_assert(offsetof(AcStaticRaw, suspensionMaxTravel) == 420);
static_assert(offsetof(AcStaticRaw, tyreRadius) == 436);
static_assert(offsetof(AcStaticRaw, maxTurboBoost) == 452);
static_assert(offsetof(AcStaticRaw, penaltiesEnabled) == 464);
static_assert(offsetof(AcStaticRaw, hasDRS) == 496);
static_assert(offsetof(AcStaticRaw, kersMaxJ) == 508);
static_assert(offsetof(AcStaticRaw, trackSPlineLength) == 520);
static_assert(offsetof(AcStaticRaw, trackConfiguration) == 524);
static_assert(offsetof(AcStaticRaw, ersMaxJ) == 592);
static_assert(offsetof(AcStaticRaw, carSkin) == 604);
static_assert(offsetof(AcStaticRaw, reversedGridPositions) == 672);
static_assert(offsetof(AcStaticRaw, isOnline) == 684);

static_assert(offsetof(AcPhysicsPage, gear) == 16);
static_assert(offsetof(AcPhysicsPage, velocity) == 32);
static_assert(offsetof(AcPhysicsPage, accG) == 44);
static_assert(offsetof(AcPhysicsPage, wheelSlip) == 56);
static_assert(offsetof(AcPhysicsPage, tyreCoreTemperature) == 152);
static_assert(offsetof(AcPhysicsPage, suspensionTravel) == 184);
static_assert(offsetof(AcPhysicsPage, drs) == 200);
static_assert(offsetof(AcPhysicsPage, heading) == 208);
static_assert(offsetof(AcPhysicsPage, carDamage) == 224);
static_assert(offsetof(AcPhysicsPage, numberOfTyresOut) == 244);
static_assert(offsetof(AcPhysicsPage, rideHeight) == 268);
static_assert(offsetof(AcPhysicsPage, airTemp) == 288);
static_assert(offsetof(AcPhysicsPage, localAngularVel) == 296);
static_assert(offsetof(AcPhysicsPage, kersCurrentKJ) == 336);
static_assert(offsetof(AcPhysicsPage, drsAvailable) == 340);
static_assert(offsetof(AcPhysicsPage, brakeTemp) == 348);
static_assert(offsetof(AcPhysicsPage, clutch) == 364);
static_assert(offsetof(AcPhysicsPage, tyreTempI) == 368);
static_assert(offsetof(AcPhysicsPage, isAIControlled) == 416);
static_assert(offsetof(AcPhysicsPage, tyreContactPoint) == 420);
static_assert(offsetof(AcPhysicsPage, tyreContactNormal) == 468);
static_assert(offsetof(AcPhysicsPage, tyreContactHeading) == 516);
static_assert(offsetof(AcPhysicsPage, brakeBias) == 564);
static_assert(offsetof(AcPhysicsPage, localVelocity) == 568);
static_assert(offsetof(AcPhysicsPage, P2PActivations) == 580);
static_assert(offsetof(AcPhysicsPage, mz) == 592);
static_assert(offsetof(AcPhysicsPage, slipAngle) == 656);
static_assert(offsetof(AcPhysicsPage, tcinAction) == 672);
static_assert(offsetof(AcPhysicsPage, suspensionDamage) == 680);
static_assert(offsetof(AcPhysicsPage, tyreTemp) == 696);
static_assert(offsetof(AcPhysicsPage, waterTemp) == 712);
static_assert(offsetof(AcPhysicsPage, brakePressure) == 716);
static_assert(offsetof(AcPhysicsPage, frontBrakeCompound) == 732);
static_assert(offsetof(AcPhysicsPage, padLife) == 740);
static_assert(offsetof(AcPhysicsPage, discLife) == 756);
static_assert(offsetof(AcPhysicsPage, ignitionOn) == 772);
static_assert(offsetof(AcPhysicsPage, kerbVibration) == 784);
static_assert(offsetof(AcPhysicsPage, absVibrations) == 796);

static_assert(offsetof(AcGraphicsRaw, currentTime) == 12);
static_assert(offsetof(AcGraphicsRaw, lastTime) == 42);
static_assert(offsetof(AcGraphicsRaw, bestTime) == 72);
static_assert(offsetof(AcGraphicsRaw, split) == 102);
static_assert(offsetof(AcGraphicsRaw, completedLaps) == 132);
static_assert(offsetof(AcGraphicsRaw, sessionTimeLeft) == 152);
static_assert(offsetof(AcGraphicsRaw, numberOfLaps) == 172);
static_assert(offsetof(AcGraphicsRaw, tyreCompound) == 176);
static_assert(offsetof(AcGraphicsRaw, replayTimeMultiplier) == 244);
static_assert(offsetof(AcGraphicsRaw, normalizedCarPosition) == 248);
static_assert(offsetof(AcGraphicsRaw, carCoordinates) == 252);
static_assert(offsetof(AcGraphicsRaw, penaltyTime) == 264);
static_assert(offsetof(AcGraphicsRaw, flag) == 268);
static_assert(offsetof(AcGraphicsRaw, isInPitLane) == 276);
static_assert(offsetof(AcGraphicsRaw, surfaceGrip) == 280);
static_assert(offsetof(AcGraphicsRaw, windSpeed) == 288);
static_assert(offsetof(AcGraphicsRaw, windDirection) == 292);

std::string utf16_field_to_string(const char16_t* units, std::size_t count) {
  const auto end = std::find(units, units + count, u'\0');
  const auto length = static_cast<int32_t>(end - units);
  if (length == 0) return {};
  // Each UTF-16 unit becomes at most three UTF-8 bytes.
  std::string out(static_cast<std::size_t>(length) * 3, '\0');
  int32_t written = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &written, units, length, &status);
  if (U_FAILURE(status)) return {};  // an unpaired surrogate
  out.resize(static_cast<std::size_t>(written));
  return out;
}

AcStaticPage ac_static_to_owned(const AcStaticRaw& raw) {
  AcStaticPage page;
  page.smVersion = utf16_field_to_string(raw.smVersion);
  page.acVersion = utf16_field_to_string(raw.acVersion);
  page.numberOfSessions = raw.numberOfSessions;
  page.numCars = raw.numCars;
  page.carModel = utf16_field_to_string(raw.carModel);
  page.track = utf16_field_to_string(raw.track);
  page.playerName = utf16_field_to_string(raw.playerName);
  page.playerSurname = utf16_field_to_string(raw.playerSurname);
  page.playerNick = utf16_field_to_string(raw.playerNick);
  page.sectorCount = raw.sectorCount;
  page.maxTorque = raw.maxTorque;
  page.maxPower = raw.maxPower;
  page.maxRpm = raw.maxRpm;
  page.maxFuel = raw.maxFuel;
  page.suspensionMaxTravel = raw.suspensionMaxTravel;
  page.tyreRadius = raw.tyreRadius;
  page.maxTurboBoost = raw.maxTurboBoost;
  page.penaltiesEnabled = raw.penaltiesEnabled;
  page.aidFuelRate = raw.aidFuelRate;
  page.aidTireRate = raw.aidTireRate;
  page.aidMechanicalDamage = raw.aidMechanicalDamage;
  page.aidAllowTyreBlankets = raw.aidAllowTyreBlankets;
  page.aidStability = raw.aidStability;
  page.aidAutoClutch = raw.aidAutoClutch;
  page.aidAutoBlip = raw.aidAutoBlip;
  page.hasDRS = raw.hasDRS;
  page.hasERS = raw.hasERS;
  page.hasKERS = raw.hasKERS;
  page.kersMaxJ = raw.kersMaxJ;
  page.engineBrakeSettingsCount = raw.engineBrakeSettingsCount;
  page.ersPowerControllerCount = raw.ersPowerControllerCount;
  page.trackSPlineLength = raw.trackSPlineLength;
  page.trackConfiguration = utf16_field_to_string(raw.trackConfiguration);
  page.ersMaxJ = raw.ersMaxJ;
  page.isTimedRace = raw.isTimedRace;
  page.hasExtraLap = raw.hasExtraLap;
  page.carSkin = utf16_field_to_string(raw.carSkin);
  page.reversedGridPositions = raw.reversedGridPositions;
  page.PitWindowStart = raw.PitWindowStart;
  page.PitWindowEnd = raw.PitWindowEnd;
  page.isOnline = raw.isOnline;
  return page;
}

AcPhysicsPage ac_physics_to_owned(std::span<const std::byte> bytes) {
  AcPhysicsPage page{};
  std::memcpy(&page, bytes.data(), std::min(bytes.size(), sizeof page));
  return page;
}

AcStatus ac_status_from_page(std::int32_t value) {
  return value >= 0 && value <= 3 ? static_cast<AcStatus>(value) : AcStatus::off;
}

AcSessionType ac_session_from_page(std::int32_t value) {
  return value >= 0 && value <= 8 ? static_cast<AcSessionType>(value + 1) : AcSessionType::unknown;
}

AcFlag ac_flag_from_page(std::int32_t value) {
  return value >= 1 && value <= 8 ? static_cast<AcFlag>(value) : AcFlag::none;
}

AcGraphicsPage ac_graphics_to_owned(const AcGraphicsRaw& raw, std::size_t held) {
  AcGraphicsPage page;
  page.packetId = raw.packetId;
  page.status = ac_status_from_page(raw.status);
  page.session = ac_session_from_page(raw.session);
  page.currentTime = utf16_field_to_string(raw.currentTime);
  page.lastTime = utf16_field_to_string(raw.lastTime);
  page.bestTime = utf16_field_to_string(raw.bestTime);
  page.split = utf16_field_to_string(raw.split);
  page.completedLaps = raw.completedLaps;
  page.position = raw.position;
  page.iCurrentTime = raw.iCurrentTime;
  page.iLastTime = raw.iLastTime;
  page.iBestTime = raw.iBestTime;
  page.sessionTimeLeft = raw.sessionTimeLeft;
  page.distanceTraveled = raw.distanceTraveled;
  page.isInPit = raw.isInPit;
  page.currentSectorIndex = raw.currentSectorIndex;
  page.lastSectorTime = raw.lastSectorTime;
  page.numberOfLaps = raw.numberOfLaps;
  page.tyreCompound = utf16_field_to_string(raw.tyreCompound);
  page.replayTimeMultiplier = raw.replayTimeMultiplier;
  page.normalizedCarPosition = raw.normalizedCarPosition;
  // Zero coordinates are a place on the track; only a page that ends before them has none.
  if (held >= offsetof(AcGraphicsRaw, carCoordinates) + sizeof raw.carCoordinates)
    page.carCoordinates = raw.carCoordinates;
  page.penaltyTime = raw.penaltyTime;
  page.flag = ac_flag_from_page(raw.flag);
  page.idealLineOn = raw.idealLineOn;
  page.isInPitLane = raw.isInPitLane;
  page.surfaceGrip = raw.surfaceGrip;
  page.mandatoryPitDone = raw.mandatoryPitDone;
  page.windSpeed = raw.windSpeed;
  page.windDirection = raw.windDirection;
  return page;
}

std::expected<void, std::string> ac_check_version(std::string_view sm_version) {
  constexpr std::uint16_t kMin[2] = {1, 0};
  constexpr std::uint16_t kMax[2] = {1, 7};
  std::uint16_t numbers[2] = {0, 0};
  std::size_t parsed = 0;
  std::size_t start = 0;
  while (true) {
    const auto dot = sm_version.find('.', start);
    const auto piece = sm_version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    std::uint16_t value = 0;
    const auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (piece.empty() || ec != std::errc{} || ptr != piece.data() + piece.size())
      return std::unexpected(fmt::format("Invalid shared memory version string: {}", sm_version));
    if (parsed < 2) numbers[parsed] = value;
    ++parsed;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parsed < 2)
    return std::unexpected(fmt::format("Shared memory version is missing minor version in: {}", sm_version));
  const auto below = numbers[0] < kMin[0] || (numbers[0] == kMin[0] && numbers[1] < kMin[1]);
  const auto above = numbers[0] > kMax[0] || (numbers[0] == kMax[0] && numbers[1] > kMax[1]);
  if (below || above)
    return std::unexpected(fmt::format("Expected shared memory major version in {}.{} - {}.{} range, got {}.{}",
                                       kMin[0], kMin[1], kMax[0], kMax[1], numbers[0], numbers[1]));
  return {};
}

}  // namespace dashvane::assetto_corsa
