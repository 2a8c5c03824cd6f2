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
