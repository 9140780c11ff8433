tarnwick_fuzzer(mime_message ${CMAKE_CURRENT_SOURCE_DIR}/mime_message.cpp DEPS tw_mime)
