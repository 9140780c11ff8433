tarnwick_fuzzer(imap_fetch ${CMAKE_CURRENT_SOURCE_DIR}/imap_fetch.cpp DEPS tw_imap)
