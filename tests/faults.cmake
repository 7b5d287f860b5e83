# Fault sweep and hostile input: the shipped DLL under every injected failure and under random requests.
kovra_test(fault_sweep_test fault_sweep_test.cpp files.cpp)
kovra_test(hostile_input_test hostile_input_test.cpp files.cpp)
