# QV_SANITIZE=address gives ASan+UBSan, QV_SANITIZE=thread gives TSan.
if(QV_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(QV_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  # Asio's signal handling uses std::atomic_thread_fence, which ThreadSanitizer
  # does not model; g++ warns about it in Asio's headers. A race it would hide
  # shows up as a report in Asio's signal code (see scripts/sanitizer/tsan.supp).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-tsan)
  endif()
elseif(NOT QV_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QV_SANITIZE must be empty, 'address' or 'thread' (got '${QV_SANITIZE}')")
endif()

# QV_FUZZ: the libFuzzer targets of fuzz/, with every library they link built
# with coverage and ASan+UBSan (clang only; the fuzz preset). UBSan's function
# check puts data before each function, which clang 14 cannot emit for the
# split parts of a coroutine ("Cannot represent a difference across
# sections"); every other check stays.
if(QV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QV_FUZZ needs clang (libFuzzer): configure with the fuzz preset")
  endif()
  if(NOT QV_SANITIZE STREQUAL "")
    message(FATAL_ERROR "QV_FUZZ brings its own sanitizers: leave QV_SANITIZE empty")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function
    -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
