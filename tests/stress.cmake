# Stress tests of the DLL: bursts from a Linux-side writer across ten watches, and the message pump under load.
find_program(KOVRA_PYTHON python3 REQUIRED)
kovra_test(burst_test burst_test.cpp burst_check.cpp burst_times.cpp files.cpp)
target_compile_definitions(burst_test PRIVATE "KOVRA_PYTHON=\"${KOVRA_PYTHON}\""
  "KOVRA_BURST_WRITER=\"${CMAKE_CURRENT_SOURCE_DIR}/burst_writer.py\"")
kovra_test(pump_test pump_test.cpp files.cpp)
