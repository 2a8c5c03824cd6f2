# Warnings for our own targets; third-party headers come in as system headers.
add_library(quillvane_warnings INTERFACE)
target_compile_options(quillvane_warnings INTERFACE
  $<$<CXX_COMPILER_ID:GNU,Clang>:-Wall -Wextra -Wpedantic -Wnon-virtual-dtor
    -Wold-style-cast -Wcast-align -Wunused -Woverloaded-virtual -Wnull-dereference
    -Wimplicit-fallthrough -Wformat=2>
  $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>)
if(QV_WERROR)
  target_compile_options(quillvane_warnings INTERFACE -Werror)
endif()

# Marks a target as ours: warnings on.
function(qv_target_defaults target)
  target_link_libraries(${target} PRIVATE quillvane_warnings)
endfunction()
