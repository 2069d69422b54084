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

# Locking the glasses through the host service, then opening them.
vantrel_library(vantrel_hmd_lock SOURCES windows/lock_hmd_interface.cpp
  LIBS vantrel_hmd_interface vantrel_service_client vantrel_proto)
# The stand-in host service is added after this folder: look for its sources.
if(EXISTS ${PROJECT_SOURCE_DIR}/standins/host_service/windows/host_service.cpp)
  vantrel_test(hmd_lock_tests SOURCES tests/lock_hmd_interface_test.cpp
    LIBS vantrel_hmd_lock vantrel_standin_host_service vantrel_testsupport TIMEOUT 120)
  vantrel_use_simulated_glasses(hmd_lock_tests)
  if(TARGET hmd_lock_tests)
    # The stand-in service takes the service's fixed pipe names.
    set_tests_properties(${VANTREL_TEST_PREFIX}hmd_lock_tests PROPERTIES RESOURCE_LOCK vantrel_service_pipes)
  endif()
endif()
