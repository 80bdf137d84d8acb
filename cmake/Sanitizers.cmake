if(ZORVANE_SANITIZE STREQUAL "address")
  # float-cast-overflow is not part of "undefined" in GCC: a NaN or out-of-range float converted to an
  # integer is undefined behaviour that x86 turns into INT_MIN without a word. Every check stops the
  # program (no recovery), so that a report fails the test that made it.
  add_compile_options(-fsanitize=address,undefined,float-cast-overflow
                      -fno-sanitize-recover=undefined,float-cast-overflow -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
  add_compile_definitions(ZORVANE_SANITIZE_ADDRESS=1)
elseif(ZORVANE_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  add_compile_definitions(ZORVANE_SANITIZE_THREAD=1)
elseif(NOT ZORVANE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "ZORVANE_SANITIZE must be empty, 'address' or 'thread'")
endif()
