# zorvane_plugin_module(<target> OUTPUT_NAME <stem> LIBRARY_DIR <dir>
#                       VERSION_SCRIPT <file> SOURCES ... DEPS ...)
#
# What an LV2 bundle and a VST3 module share: a shared library <dir>/<stem>.so
# whose dynamic symbols are only those the version script exports, with the
# C++ runtime linked in. Each format's own function (zorvane_lv2_bundle,
# zorvane_vst3_module) names the layout and the exports.
function(zorvane_plugin_module target)
  cmake_parse_arguments(P "" "OUTPUT_NAME;LIBRARY_DIR;VERSION_SCRIPT" "SOURCES;DEPS" ${ARGN})
  add_library(${target} MODULE ${P_SOURCES})
  target_compile_options(${target} PRIVATE ${ZORVANE_WARNINGS})
  target_link_libraries(${target} PRIVATE ${P_DEPS} Threads::Threads ${CMAKE_DL_LIBS} rt m)
  target_link_options(${target} PRIVATE -Wl,--version-script=${P_VERSION_SCRIPT})
  if(NOT ZORVANE_SANITIZE)
    # A sanitizer runtime comes from the loading process, so only plain
    # builds can refuse undefined symbols and carry their own C++ runtime.
    target_link_options(${target} PRIVATE -Wl,--no-undefined -static-libstdc++ -static-libgcc)
  endif()
  set_target_properties(${target} PROPERTIES
    PREFIX "" SUFFIX ".so" OUTPUT_NAME ${P_OUTPUT_NAME}
    LIBRARY_OUTPUT_DIRECTORY ${P_LIBRARY_DIR}
    LINK_DEPENDS ${P_VERSION_SCRIPT})
endfunction()
