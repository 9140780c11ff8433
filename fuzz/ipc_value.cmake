tarnwick_fuzzer(ipc_value ${CMAKE_CURRENT_SOURCE_DIR}/ipc_value.cpp DEPS tw_records)
