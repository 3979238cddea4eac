# The five icon files of the configuration, in <build>/icons: the three PNG sources of
# config/icons (drawn by scripts/make_artwork.py) and icon.ico and icon.icns made from them with
# Debian's icoutils and icnsutils. The 256-pixel image goes into the .ico as PNG, as Windows
# expects of that size; the smaller ones as 32-bit images.
find_program(ICOTOOL_EXECUTABLE icotool)
find_program(PNG2ICNS_EXECUTABLE png2icns)
if(NOT ICOTOOL_EXECUTABLE OR NOT PNG2ICNS_EXECUTABLE)
  message(FATAL_ERROR "icotool or png2icns is missing: the icon files are made with Debian's "
                      "icoutils and icnsutils (scripts/deps.sh installs them)")
endif()

set(icon_sources ${PROJECT_SOURCE_DIR}/config/icons)
set(icon_pngs 32x32.png 128x128.png 128x128@2x.png)
set(icon_dir ${CMAKE_BINARY_DIR}/icons)
set(icon_outputs)
file(MAKE_DIRECTORY ${icon_dir})
foreach(png ${icon_pngs})
  add_custom_command(OUTPUT ${icon_dir}/${png}
    COMMAND ${CMAKE_COMMAND} -E copy ${icon_sources}/${png} ${icon_dir}/${png}
    DEPENDS ${icon_sources}/${png})
  list(APPEND icon_outputs ${icon_dir}/${png})
endforeach()
add_custom_command(OUTPUT ${icon_dir}/icon.ico
  COMMAND ${ICOTOOL_EXECUTABLE} --create --output=${icon_dir}/icon.ico
          --bit-depth=32 ${icon_sources}/32x32.png --bit-depth=32 ${icon_sources}/128x128.png
          --raw=${icon_sources}/128x128@2x.png
  DEPENDS ${icon_sources}/32x32.png ${icon_sources}/128x128.png ${icon_sources}/128x128@2x.png
  COMMENT "Making icons/icon.ico"
  VERBATIM)
add_custom_command(OUTPUT ${icon_dir}/icon.icns
  COMMAND ${PNG2ICNS_EXECUTABLE} ${icon_dir}/icon.icns
          ${icon_sources}/32x32.png ${icon_sources}/128x128.png ${icon_sources}/128x128@2x.png
  DEPENDS ${icon_sources}/32x32.png ${icon_sources}/128x128.png ${icon_sources}/128x128@2x.png
  COMMENT "Making icons/icon.icns"
  VERBATIM)
add_custom_target(vantorel_icons ALL DEPENDS ${icon_outputs} ${icon_dir}/icon.ico ${icon_dir}/icon.icns)
