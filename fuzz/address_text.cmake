tarnwick_fuzzer(address_text ${CMAKE_CURRENT_SOURCE_DIR}/address_text.cpp DEPS tw_contacts)
