# Helpers shared by every module folder.
#
#   vantrel_library(name [PORTABLE] SOURCES ... [LIBS ...])
#     PORTABLE libraries include no Windows header and are built in every tree;
#     the others only in the windows tree.
#   vantrel_test(name [PORTABLE] [TSAN] SOURCES ... [LIBS ...] [ENV ...] [TIMEOUT s] [LABELS ...])
#     One GoogleTest executable, one ctest entry. PORTABLE tests run in every
#     tree (natively under ASan/UBSan, and under Wine); TSAN ones also in the
#     thread-sanitizer tree, which builds nothing else.
#   vantrel_fuzz(name SOURCES ... LIBS ... [SECONDS s])
#     A libFuzzer target (native clang tree with VANTREL_FUZZ), run for a short
#     bounded time by ctest over its corpus folder <folder>/corpus/<name>.
#   vantrel_benchmark(name SOURCES ... [LIBS ...])
#     A Google Benchmark program; built, never run by ctest.
#   vantrel_copy_beside(target name source [DEPENDS ...])
#     Puts a file, as `name`, in the folder of target's executable or DLL.

set(VANTREL_WARNINGS -Wall -Wextra)
# Test code: warnings, and source file names relative to the source root.
set(VANTREL_TEST_OPTIONS ${VANTREL_WARNINGS} "-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=")
set(VANTREL_FUZZ_SECONDS 20 CACHE STRING "how long ctest runs each fuzz target")

if(VANTREL_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(VANTREL_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(WIN32)
  # Windows 10 API level; no min/max macros; lean headers.
  add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN UNICODE _UNICODE)
endif()

# Whether this tree builds a thing of the given portability.
function(_vantrel_wanted out portable tsan)
  if(VANTREL_SANITIZE STREQUAL "thread")
    set(${out} ${tsan} PARENT_SCOPE)
  elseif(WIN32)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} ${portable} PARENT_SCOPE)
  endif()
endfunction()

# In the clang trees every test takes GoogleTest's header precompiled, once, by
# this target, which must take the same options as the tests that reuse it. (With
# mingw-w64's gcc a precompiled header barely shortens the build, and it changes
# which warnings the tests compile with.)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/vantrel_test_pch.cpp" CONTENT "")
  add_library(vantrel_test_pch OBJECT "${PROJECT_BINARY_DIR}/vantrel_test_pch.cpp")
  target_compile_options(vantrel_test_pch PRIVATE ${VANTREL_TEST_OPTIONS})
  target_link_libraries(vantrel_test_pch PRIVATE GTest::gtest Threads::Threads)
  target_precompile_headers(vantrel_test_pch PRIVATE <gtest/gtest.h>)
endif()

function(vantrel_library name)
  cmake_parse_arguments(A "PORTABLE;INTERFACE" "" "SOURCES;LIBS;PUBLIC_LIBS" ${ARGN})
  if(NOT A_PORTABLE AND NOT WIN32)
    return()
  endif()
  if(A_INTERFACE)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${A_LIBS} ${A_PUBLIC_LIBS})
    return()
  endif()
  add_library(${name} STATIC ${A_SOURCES})
  if(VANTREL_SANITIZE STREQUAL "thread")
    # That tree builds its tests and what they link, nothing else.
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${VANTREL_WARNINGS})
  target_link_libraries(${name} PUBLIC ${A_LIBS} ${A_PUBLIC_LIBS})
  # Log lines name source files relative to the source root.
  target_compile_options(${name} PRIVATE "-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=")
endfunction()

function(vantrel_test name)
  cmake_parse_arguments(A "PORTABLE;TSAN;NO_GTEST_MAIN" "TIMEOUT" "SOURCES;LIBS;ENV;LABELS;DEPENDS" ${ARGN})
  if(A_TSAN)
    set(A_PORTABLE TRUE)
  endif()
  _vantrel_wanted(want "${A_PORTABLE}" "${A_TSAN}")
  if(NOT want)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${VANTREL_TEST_OPTIONS})
  if(TARGET vantrel_test_pch)
    target_precompile_headers(${name} REUSE_FROM vantrel_test_pch)
    # C sources take no precompiled header.
    set(c_sources ${A_SOURCES})
    list(FILTER c_sources INCLUDE REGEX "\\.c$")
    set_source_files_properties(${c_sources} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
  if(A_NO_GTEST_MAIN)
    target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock Threads::Threads)
  else()
    target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  endif()
  if(A_DEPENDS)
    add_dependencies(${name} ${A_DEPENDS})
  endif()
  add_test(NAME ${VANTREL_TEST_PREFIX}${name} COMMAND ${name} --gtest_brief=1
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${name}>)
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set_tests_properties(${VANTREL_TEST_PREFIX}${name} PROPERTIES TIMEOUT ${A_TIMEOUT})
  if(A_ENV)
    set_tests_properties(${VANTREL_TEST_PREFIX}${name} PROPERTIES ENVIRONMENT "${A_ENV}")
  endif()
  if(A_LABELS)
    set_tests_properties(${VANTREL_TEST_PREFIX}${name} PROPERTIES LABELS "${A_LABELS}")
  endif()
endfunction()

function(vantrel_fuzz name)
  cmake_parse_arguments(A "" "SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT VANTREL_FUZZ OR WIN32)
    return()
  endif()
  if(NOT A_SECONDS)
    set(A_SECONDS ${VANTREL_FUZZ_SECONDS})
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${VANTREL_WARNINGS} -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  set(corpus "${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name}")
  set(work "${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus")
  # New inputs go to a scratch folder; the checked-in corpus is only read.
  add_test(NAME ${VANTREL_TEST_PREFIX}${name}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
      sh -c "mkdir -p '${work}' && exec \"$0\" -max_total_time=${A_SECONDS} -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 '${work}' '${corpus}'" $<TARGET_FILE:${name}>)
  set_tests_properties(${VANTREL_TEST_PREFIX}${name} PROPERTIES TIMEOUT 600 LABELS fuzz)
endfunction()

function(vantrel_benchmark name)
  cmake_parse_arguments(A "PORTABLE" "" "SOURCES;LIBS" ${ARGN})
  if(NOT TARGET benchmark::benchmark OR VANTREL_SANITIZE OR VANTREL_FUZZ)
    return()
  endif()
  if(NOT A_PORTABLE AND NOT WIN32)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${VANTREL_WARNINGS})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# One copy per folder, however many targets share it, made by a target of its
# own that they all wait for: targets of one folder are linked side by side,
# and two must never write the one file at once.
function(vantrel_copy_beside target name source)
  cmake_parse_arguments(A "" "" "DEPENDS" ${ARGN})
  get_target_property(dir ${target} RUNTIME_OUTPUT_DIRECTORY)
  if(NOT dir)
    get_target_property(dir ${target} BINARY_DIR)
  endif()
  string(MD5 id "${dir}/${name}")
  set(copy_target vantrel_copy_${id})
  if(NOT TARGET ${copy_target})
    add_custom_command(OUTPUT "${dir}/${name}"
      COMMAND ${CMAKE_COMMAND} -E copy "${source}" "${dir}/${name}"
      DEPENDS ${A_DEPENDS} VERBATIM)
    add_custom_target(${copy_target} DEPENDS "${dir}/${name}")
  endif()
  add_dependencies(${target} ${copy_target})
endfunction()
