tarnwick_fuzzer(imap_utf7 ${CMAKE_CURRENT_SOURCE_DIR}/imap_utf7.cpp DEPS tw_imap)
