# The frame sender (Windows: it writes through the HMD interface), its tests
# against the simulated glasses and its benchmarks.
if(NOT WIN32)
  return()
endif()
include(${PROJECT_SOURCE_DIR}/standins/winusb/simulated_glasses.cmake)
vantrel_library(vantrel_frame_sender SOURCES frame_sender.cpp
  LIBS vantrel_hmd_interface vantrel_hmdproto vantrel_frame_layout vantrel_logg vantrel_sync)
vantrel_test(frame_sender_tests SOURCES tests/frame_sender_test.cpp
  LIBS vantrel_frame_sender vantrel_usb vantrel_testsupport TIMEOUT 180)
vantrel_use_simulated_glasses(frame_sender_tests)
vantrel_benchmark(frame_sender_benchmark SOURCES benchmarks/frame_sender_benchmark.cpp
  LIBS vantrel_frame_sender vantrel_usb vantrel_frame_layout)
vantrel_use_simulated_glasses(frame_sender_benchmark)


# The GL sender end to end (GL splitter, hidden context, Xvfb).
vantrel_test(gl_frame_sender_tests SOURCES tests/gl_frame_sender_test.cpp
  LIBS vantrel_frame_sender vantrel_gl_splitter vantrel_usb vantrel_testsupport
  ENV LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe TIMEOUT 180 LABELS gl)
vantrel_use_simulated_glasses(gl_frame_sender_tests)
