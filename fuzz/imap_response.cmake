tarnwick_fuzzer(imap_response ${CMAKE_CURRENT_SOURCE_DIR}/imap_response.cpp DEPS tw_imap)
