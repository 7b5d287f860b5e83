# The change journal: rescans by names against the test's own walks over random changes, the fallbacks, the
# contradictions that make a rescan walk, and the cost of one change.
# Under heavy load Wine stops reporting changes in some subfolders that existed before the watch was opened,
# to notifications and journals alike (measured: 8 of 45 single writes unreported while the rest of the suite
# ran, 0 of 60 without it). These tests need every record, so each runs alone.
kovra_test(journal_test journal_test.cpp journal_verifier.cpp files.cpp snapshot_check.cpp burst_check.cpp linux_side.cpp SERIAL)
target_include_directories(journal_test PRIVATE ${CMAKE_SOURCE_DIR})  # the DLL's records, read through the host
kovra_test(journal_cases_test journal_cases_test.cpp journal_verifier.cpp files.cpp snapshot_check.cpp burst_check.cpp
  linux_side.cpp SERIAL)
target_include_directories(journal_cases_test PRIVATE ${CMAKE_SOURCE_DIR})
