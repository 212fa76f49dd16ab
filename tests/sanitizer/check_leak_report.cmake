# The leak check (CMakeLists.txt): runs PROGRAM (leak_check.cpp) with the environment
# CTest gives every test, and passes when LeakSanitizer reports exactly the leaks of
# our library's global constructor -- both of them, by the names of the functions that
# made them -- and nothing else: in particular not the quark block GLib drops, which
# the program makes it drop.
#
#   cmake -DPROGRAM=<leak_check> -P check_leak_report.cmake

execute_process(COMMAND ${PROGRAM} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(report "${out}\n${err}")

function(fail why)
  message(FATAL_ERROR "leak check: ${why}\n--- the program's output ---\n${report}")
endfunction()

if(NOT out MATCHES "quarks: ([0-9]+)")
  fail("the program did not say how many quarks it made")
endif()
if(CMAKE_MATCH_1 LESS 2048)
  fail("GLib's quark table did not outgrow its first block (${CMAKE_MATCH_1} quarks)")
endif()
if(NOT out MATCHES "our leaks: ([0-9]+) bytes")
  fail("the program did not say how many bytes its library leaked")
endif()
set(ours ${CMAKE_MATCH_1})

if(status EQUAL 0)
  fail("LeakSanitizer reported no leak: the leaks of our constructor were hidden")
endif()
foreach(function leakFromOurConstructor leakThroughGlibFromOurConstructor)
  if(NOT err MATCHES " in ${function}[ (]")
    fail("the report does not name ${function}: that leak of our constructor was hidden")
  endif()
endforeach()
# Our two leaks and nothing else: GLib's dropped quark block (16 KB) is not among them.
if(NOT err MATCHES "SUMMARY: AddressSanitizer: ${ours} byte\\(s\\) leaked in 2 allocation\\(s\\)")
  fail("the report holds more (or less) than the ${ours} bytes of our constructor's two leaks")
endif()
