# Finds the dependencies of the tree being configured. The windows tree takes
# them from the cache folder that scripts/setup.sh builds (VANTREL_DEPS_PREFIX);
# the native trees take Debian's packages.
find_package(Threads REQUIRED)

if(WIN32)
  if(NOT VANTREL_DEPS_PREFIX)
    message(FATAL_ERROR "VANTREL_DEPS_PREFIX is not set: run scripts/setup.sh and pass its output")
  endif()
  find_package(fmt REQUIRED)
  find_package(GTest REQUIRED)
  find_package(benchmark REQUIRED)
  find_package(glfw3 REQUIRED)
  add_library(vantrel_imgui STATIC IMPORTED GLOBAL)
  set_target_properties(vantrel_imgui PROPERTIES
    IMPORTED_LOCATION "${VANTREL_DEPS_PREFIX}/lib/libimgui.a"
    INTERFACE_INCLUDE_DIRECTORIES "${VANTREL_DEPS_PREFIX}/include/imgui"
    INTERFACE_COMPILE_DEFINITIONS "ImDrawIdx=unsigned int")
  add_library(vantrel_flatbuffers INTERFACE)
  target_include_directories(vantrel_flatbuffers SYSTEM INTERFACE "${VANTREL_DEPS_PREFIX}/include")
else()
  find_package(fmt REQUIRED)
  find_package(GTest REQUIRED)
  find_package(benchmark QUIET)
  find_package(glfw3 QUIET)
  find_package(OpenGL QUIET)
  add_library(vantrel_flatbuffers INTERFACE)
  # Debian's Dear ImGui (the same release as the Windows build's), found through
  # pkg-config; without it the native trees leave the camera visualizer out.
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(VANTREL_IMGUI_PC QUIET IMPORTED_TARGET imgui)
  endif()
  if(TARGET PkgConfig::VANTREL_IMGUI_PC)
    add_library(vantrel_imgui INTERFACE)
    target_link_libraries(vantrel_imgui INTERFACE PkgConfig::VANTREL_IMGUI_PC)
  endif()
endif()

# glad generates the GL loader at build time from the API registry files it ships.
find_program(VANTREL_GLAD glad)
# flatc generates the sensor-data record code at build time; it runs on the build
# machine for every tree, and its output needs the same FlatBuffers headers.
find_program(VANTREL_FLATC flatc)
