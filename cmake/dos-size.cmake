# Shows AUTOFILE.COM's size and the least memory it needs, from the linker's
# map: DOS must give the program a block that holds the PSP, the image,
# .bss and the stack reserve, or the start refuses with "Memoria
# insufficiente.".
file(READ ${MAP} map)
foreach(symbol dos_image_end dos_bss_end dos_memory_needed dos_stack_reserve)
  if(NOT map MATCHES "0x0*([0-9a-f]+) +${symbol} = ")
    message(FATAL_ERROR "${symbol} is not in ${MAP}")
  endif()
  math(EXPR ${symbol} "0x${CMAKE_MATCH_1}")
endforeach()
math(EXPR image "${dos_image_end} - 0x100")
math(EXPR memory "${dos_bss_end} - 0x100")
message(STATUS "AUTOFILE.COM: ${image} bytes; ${memory} bytes with .bss; "
  "needs a block of at least ${dos_memory_needed} bytes (the PSP and a stack of ${dos_stack_reserve})")
