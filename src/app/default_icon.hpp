// The default window icon: 32 x 32 pixels of 8-bit RGBA (the product's emblem). Its bytes are
// config/icons/icon-32.rgba, drawn by scripts/make_artwork.py and embedded by the build
// (cmake/embed_bytes.cmake), so a new drawing changes the window's icon with the next build.
#pragma once

#include <array>
#include <cstdint>

namespace vantorel {

extern const std::array<std::uint8_t, 32 * 32 * 4> kDefaultIcon;

}  // namespace vantorel
