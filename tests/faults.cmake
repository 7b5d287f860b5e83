# Fault sweep and hostile input: the shipped DLL under every injected failure and under random requests.
# The journal's families need every change record of a subfolder, which Wine's server drops for a folder that
# an earlier watch left a record of (see journal.cmake), so they run alone.
kovra_test(fault_sweep_test fault_sweep_test.cpp files.cpp FILTER -FaultSweep.Journal*)
gtest_discover_tests(fault_sweep_test DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_FILTER FaultSweep.Journal*
  PROPERTIES RUN_SERIAL TRUE)
kovra_test(hostile_input_test hostile_input_test.cpp files.cpp)
