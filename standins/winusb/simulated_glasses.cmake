# vantrel_use_simulated_glasses(target): a test or benchmark talks to the simulated glasses.
# Links their control interface (sim_glasses.h), puts their winusb.dll beside the
# test executable and makes Wine load that one instead of its own.
function(vantrel_use_simulated_glasses test)
  if(NOT WIN32 OR NOT TARGET ${test})
    return()
  endif()
  target_link_libraries(${test} PRIVATE standin_winusb)
  vantrel_copy_beside(${test} winusb.dll $<TARGET_FILE:standin_winusb> DEPENDS standin_winusb)
  if(NOT TEST ${VANTREL_TEST_PREFIX}${test})
    return()  # a benchmark: run it with WINEDLLOVERRIDES=winusb=n
  endif()
  get_test_property(${VANTREL_TEST_PREFIX}${test} ENVIRONMENT env)
  if(NOT env)
    set(env "")
  endif()
  list(APPEND env "WINEDLLOVERRIDES=winusb=n")
  set_tests_properties(${VANTREL_TEST_PREFIX}${test} PROPERTIES ENVIRONMENT "${env}")
endfunction()
