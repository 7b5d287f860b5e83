# Stress tests of the DLL: bursts from a Linux-side writer across ten watches, and the message pump under load.
find_program(KOVRA_PYTHON python3 REQUIRED)
# The burst test compares the stored snapshots with the product's own walk, so it links the core beside the
# host. It needs every change record of the subfolders that exist before it opens them, which Wine's server
# drops for a folder that an earlier watch left a record of (see journal.cmake), so it runs alone.
kovra_test(burst_test burst_test.cpp burst_check.cpp burst_times.cpp files.cpp ${SNAPSHOT_CHECK}
  $<TARGET_OBJECTS:kovraresources> SERIAL)
target_link_libraries(burst_test PRIVATE kovracore)
target_compile_definitions(burst_test PRIVATE "KOVRA_PYTHON=\"${KOVRA_PYTHON}\""
  "KOVRA_BURST_WRITER=\"${CMAKE_CURRENT_SOURCE_DIR}/burst_writer.py\"")
kovra_test(pump_test pump_test.cpp files.cpp)
