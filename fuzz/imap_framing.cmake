tarnwick_fuzzer(imap_framing ${CMAKE_CURRENT_SOURCE_DIR}/imap_framing.cpp DEPS tw_imap)
