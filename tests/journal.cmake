# The change journal: rescans by names against the test's own walks over random changes, the fallbacks, the
# contradictions that make a rescan walk, and the cost of one change.
# Wine's server never watches a folder whose inode number a record of an earlier watch still holds (such records
# outlive their folders while other programs of the server watch anything; see scripts/setup.sh): its changes
# reach neither notifications nor journals. These tests need every record, so each runs alone, on the suite's
# own server, which then has no such records (measured on a machine at load 20 to 35: with a second suite on the
# same server, changes went unreported in 11 of 13 runs of the suite; on its own server in none of 5 runs of the
# suite and none of 10 runs of these tests beside two such suites).
kovra_test(journal_test journal_test.cpp journal_verifier.cpp files.cpp ${SNAPSHOT_CHECK} burst_check.cpp linux_side.cpp
  SERIAL)
target_include_directories(journal_test PRIVATE ${CMAKE_SOURCE_DIR})  # the DLL's records, read through the host
kovra_test(journal_cases_test journal_cases_test.cpp journal_verifier.cpp files.cpp ${SNAPSHOT_CHECK} burst_check.cpp
  linux_side.cpp SERIAL)
target_include_directories(journal_cases_test PRIVATE ${CMAKE_SOURCE_DIR})
