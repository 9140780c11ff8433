tarnwick_fuzzer(records ${CMAKE_CURRENT_SOURCE_DIR}/records.cpp DEPS tw_records)
