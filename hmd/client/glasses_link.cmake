# The glasses link: clock model, clock-sync exchange and hex dump (portable), the
# HMD interface and the lock-and-open sequence (Windows).
include(${PROJECT_SOURCE_DIR}/standins/winusb/simulated_glasses.cmake)

vantrel_library(vantrel_hmd_clock PORTABLE SOURCES errors.cpp dexp_filter.cpp clock_sync.cpp hex_dump.cpp
  LIBS vantrel_hmdproto vantrel_logg)
vantrel_library(vantrel_hmd_interface
  SOURCES windows/usb_hmd_interface.cpp windows/host_clock.cpp windows/discover.cpp
  LIBS vantrel_hmd_clock vantrel_usb vantrel_utils)

vantrel_test(hmd_clock_tests PORTABLE
  SOURCES tests/dexp_filter_test.cpp tests/clock_sync_test.cpp tests/hex_dump_test.cpp
  LIBS vantrel_hmd_clock vantrel_testsupport)
vantrel_test(hmd_interface_tests SOURCES tests/usb_hmd_interface_test.cpp
  LIBS vantrel_hmd_interface vantrel_testsupport TIMEOUT 120)
vantrel_use_simulated_glasses(hmd_interface_tests)
vantrel_test(hmd_discover_tests SOURCES tests/discover_test.cpp LIBS vantrel_hmd_interface vantrel_testsupport TIMEOUT 60)
vantrel_use_simulated_glasses(hmd_discover_tests)
vantrel_benchmark(hmd_pose_latency_benchmark SOURCES benchmarks/pose_latency_benchmark.cpp
  LIBS vantrel_hmd_interface)
vantrel_use_simulated_glasses(hmd_pose_latency_benchmark)
