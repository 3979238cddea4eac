/*
 * Pins the byte layouts of the three pages at compile time and turns their raw fields into text,
 * enumerators, coordinates and an accepted or refused version. The functions share no state;
 * ac_pages_connect runs the version check on the static page before it copies the other two. An
 * unknown number becomes a neutral enumerator and text that cannot be converted becomes empty,
 * while the version check explains its refusal in words. Pages are copied whole into these
 * structs, so a moved field must stop the build.
 */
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
// A text of 66 bytes, the spacing of the names above, would end at 332 + 66 = 398. A four-byte
// field cannot start there, so two bytes of padding bring it to 400; packing the struct would lose
// them.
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
// The local velocity ends at 568 + 12 = 580. In a copy of a page that stops there, this field and
// those after it stay zero.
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
// A graphics page of 252 bytes is still accepted at connect and ends right here, which is why the
// coordinates are optional.
static_assert(offsetof(AcGraphicsRaw, carCoordinates) == 252);
static_assert(offsetof(AcGraphicsRaw, penaltyTime) == 264);
static_assert(offsetof(AcGraphicsRaw, flag) == 268);
static_assert(offsetof(AcGraphicsRaw, isInPitLane) == 276);
static_assert(offsetof(AcGraphicsRaw, surfaceGrip) == 280);
static_assert(offsetof(AcGraphicsRaw, windSpeed) == 288);
static_assert(offsetof(AcGraphicsRaw, windDirection) == 292);

// Reads up to the first zero unit, or all `count` units when there is none, so a completely filled
// field needs no terminator. An unpaired surrogate, such as a pair cut by the field's end, empties
// the whole text.
std::string utf16_field_to_string(const char16_t* units, std::size_t count) {
  const auto end = std::find(units, units + count, u'\0');
  const auto length = static_cast<int32_t>(end - units);
  if (length == 0) return {};
  // Each UTF-16 unit becomes at most three UTF-8 bytes.
  std::string out(static_cast<std::size_t>(length) * 3, '\0');
  int32_t written = 0;
  UErrorCode status = U_ZERO_ERROR;
  // Text that fills the buffer exactly, such as one euro sign giving three bytes, leaves no room
  // for a terminator. ICU reports that as a warning, which U_FAILURE does not count, and `written`
  // carries the length.
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &written, units, length, &status);
  if (U_FAILURE(status)) return {};  // an unpaired surrogate
  out.resize(static_cast<std::size_t>(written));
  return out;
}

// A short input leaves the remaining fields zero from the initialiser, and bytes beyond the struct
// are ignored.
AcPhysicsPage ac_physics_to_owned(std::span<const std::byte> bytes) {
  AcPhysicsPage page{};
  std::memcpy(&page, bytes.data(), std::min(bytes.size(), sizeof page));
  return page;
}

// The cast keeps the page's number, so AcStatus must stay numbered as the page is: 1 is a replay,
// while 7 or -1 gives off.
AcStatus ac_status_from_page(std::int32_t value) {
  return value >= 0 && value <= 3 ? static_cast<AcStatus>(value) : AcStatus::off;
}

// The enumerators sit one above the page's numbers: 0 is a valid session type and becomes 1, and 8
// becomes 9. Both -1 and 9 give unknown.
AcSessionType ac_session_from_page(std::int32_t value) {
  return value >= 0 && value <= 8 ? static_cast<AcSessionType>(value + 1) : AcSessionType::unknown;
}

AcFlag ac_flag_from_page(std::int32_t value) {
  return value >= 1 && value <= 8 ? static_cast<AcFlag>(value) : AcFlag::none;
}

std::optional<Vec3> AcGraphicsPage::carCoordinates() const {
  // Zero coordinates are a place on the track; only a page that ends before them has none.
  if (held < offsetof(AcGraphicsRaw, carCoordinates) + sizeof(Vec3)) return std::nullopt;
  // The qualified name reaches the raw field in the base; unqualified, it would name this method.
  return AcGraphicsRaw::carCoordinates;
}

// Accepts 1.0 to 1.7, both ends included. Every piece between dots must be a whole number that
// fits 16 bits, but just the first two are compared, so "1.7.3" passes as 1.7.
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
    // from_chars stops quietly at the first character it cannot use, so the end pointer must be
    // checked too: "7b" would otherwise pass as 7. An empty piece, as after the last dot of "1.",
    // is refused as well.
    if (piece.empty() || ec != std::errc{} || ptr != piece.data() + piece.size())
      return std::unexpected(fmt::format("Invalid shared memory version string: {}", sm_version));
    if (parsed < 2) numbers[parsed] = value;
    ++parsed;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parsed < 2)
    return std::unexpected(fmt::format("Shared memory version is missing minor version in: {}", sm_version));
  // The minor number counts only when the majors are equal. Both are compared as numbers, so 1.10
  // lies above 1.7, because 10 > 7.
  const auto below = numbers[0] < kMin[0] || (numbers[0] == kMin[0] && numbers[1] < kMin[1]);
  const auto above = numbers[0] > kMax[0] || (numbers[0] == kMax[0] && numbers[1] > kMax[1]);
  if (below || above)
    return std::unexpected(fmt::format("Expected shared memory major version in {}.{} - {}.{} range, got {}.{}",
                                       kMin[0], kMin[1], kMax[0], kMax[1], numbers[0], numbers[1]));
  return {};
}

}  // namespace dashvane::assetto_corsa
