# Tests of what script authors use: kovrahost's watch command and command line, its script runner, the
# examples of the reference run through `kovrahost run`, and the demo of scripts/run.sh.
string(REPLACE "/" "\\\\" kovraSourceWine "Z:${CMAKE_SOURCE_DIR}")

kovra_test(watch_test watch_test.cpp watch_process.cpp files.cpp)
target_compile_definitions(watch_test PRIVATE "KOVRA_SOURCE_DIR=\"${kovraSourceWine}\"")
add_dependencies(watch_test kovrahost)

kovra_test(examples_test examples_test.cpp watch_process.cpp files.cpp)
target_compile_definitions(examples_test PRIVATE "KOVRA_SOURCE_DIR=\"${kovraSourceWine}\"")
add_dependencies(examples_test kovrahost)

kovra_test(runner_test runner_test.cpp files.cpp)
target_link_libraries(runner_test PRIVATE kovratools)

# kovrahost watch from a Linux shell: Ctrl+C as a terminal sends it, a pipe whose reader goes away,
# scripts/run.sh commands at once, two watches of one tree in a row, and changes from the Linux side as the
# reference describes them.
foreach(case CtrlC CtrlCDuringOpen RunScriptCtrlCDuringOpen RunShCtrlCDuringOpen RunShClosedPipe RunShTogether RunShTwoWatches RunShEscapes
    RunShNamesOutsideTheCodePage RunShGoneAndBack RunShBuildMessages UnderWine)
  add_test(NAME watch.Shell.${case} COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/watch_shell.sh ${case}
    $<TARGET_FILE:kovrahost> ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
endforeach()
# Ctrl+C to scripts/run.sh every tenth of a second from 0 to 3 s after its start, with its template prefix
# made before (warm) and removed before each start (cold), in halves that run side by side.
foreach(mode cold warm)
  foreach(range "0;15" "16;30")
    list(GET range 0 first)
    list(GET range 1 last)
    add_test(NAME watch.Shell.RunShCtrlC.${mode}.${first}to${last} COMMAND bash
      ${CMAKE_CURRENT_SOURCE_DIR}/watch_shell.sh RunShCtrlC $<TARGET_FILE:kovrahost> ${CMAKE_SOURCE_DIR}
      ${CMAKE_BINARY_DIR} ${mode} ${first} ${last})
  endforeach()
endforeach()

add_test(NAME run.CtrlCEndsCleanly COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/runner_interrupt.sh $<TARGET_FILE:kovrahost>)

# The README gives the DLL's size as the build makes it.
add_test(NAME docs.ReadmeGivesTheBuiltDllSize COMMAND ${CMAKE_COMMAND} -DREADME=${CMAKE_SOURCE_DIR}/README.md
  -DDLL=$<TARGET_FILE:kovra> -P ${CMAKE_CURRENT_SOURCE_DIR}/readme_check.cmake)

# The demo checks its own reports and exits non-zero naming any difference; it must not depend on the zone.
foreach(zone UTC Asia/Tokyo)
  string(REPLACE "/" "_" zoneName ${zone})
  add_test(NAME examples.Demo.${zoneName} COMMAND kovrahost demo)
  set_tests_properties(examples.Demo.${zoneName} PROPERTIES ENVIRONMENT TZ=${zone})
endforeach()
# Names outside the code page are tried under the locales that the code page tests make too.
set_tests_properties(watch.Shell.RunShNamesOutsideTheCodePage PROPERTIES FIXTURES_REQUIRED locales)
