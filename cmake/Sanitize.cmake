# OSTREL_SANITIZE=address|thread builds every target of the tree with that
# sanitizer (clang 14 in scripts/asan.sh and scripts/tsan.sh); empty: none.
set(OSTREL_SANITIZE "" CACHE STRING "Sanitizer to build with: address, thread or empty")
set_property(CACHE OSTREL_SANITIZE PROPERTY STRINGS "" address thread)

if(OSTREL_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address)
elseif(OSTREL_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT OSTREL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "OSTREL_SANITIZE must be address, thread or empty, not '${OSTREL_SANITIZE}'")
endif()
