# zip64mend_add_gtest(TARGET): registers a GoogleTest program with CTest,
# each test on its own where it runs natively, the whole program as one
# test under an emulator (one start of Wine or qemu instead of one a test).
function(zip64mend_add_gtest target)
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${target} COMMAND ${target})
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 ${ARGN})
  endif()
endfunction()
