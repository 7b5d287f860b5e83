# The change journal under the ANSI code pages whose characters take more than one byte. Wine takes the ANSI
# code page from the Linux locale: ja_JP gives 932, and hi_IN, a locale that Windows gives no ANSI code page
# of its own, gives 65001 (UTF-8), as Windows' option of UTF-8 for the ANSI code page does. The locales are
# made into the build folder before the tests run. Like the other journal tests, each case runs alone.
set(codePageLocales ${CMAKE_BINARY_DIR}/fixtures/locales)
add_test(NAME fixture.locales COMMAND sh -c "rm -rf '${codePageLocales}' && mkdir -p '${codePageLocales}' \
&& localedef -i ja_JP -f UTF-8 '${codePageLocales}/ja_JP.UTF-8' && localedef -i hi_IN -f UTF-8 '${codePageLocales}/hi_IN.UTF-8'")
set_tests_properties(fixture.locales PROPERTIES FIXTURES_SETUP locales)

# One program per code page, each started under its locale (the discovery of its cases too).
add_library(codepage_cases OBJECT codepage_test.cpp journal_verifier.cpp files.cpp ${SNAPSHOT_CHECK} burst_check.cpp
  environment.cpp)
target_include_directories(codepage_cases PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR})
target_link_libraries(codepage_cases PRIVATE testhost GTest::gtest_main)
foreach(codePage 932 65001)
  if(codePage EQUAL 932)
    set(locale ja_JP.UTF-8)
  else()
    set(locale hi_IN.UTF-8)
  endif()
  set(name codepage${codePage}_test)
  add_executable(${name} $<TARGET_OBJECTS:codepage_cases>)
  target_link_libraries(${name} PRIVATE testhost GTest::gtest_main)
  target_link_options(${name} PRIVATE -static)
  add_dependencies(${name} kovra)
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
    "env;LOCPATH=${codePageLocales};LANG=${locale};LC_ALL=${locale};${CMAKE_CROSSCOMPILING_EMULATOR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER CodePage${codePage}.*
    PROPERTIES RUN_SERIAL TRUE FIXTURES_REQUIRED locales)
endforeach()
