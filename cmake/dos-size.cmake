# Shows AUTOFILE.COM's size and the room its stack has, from the linker's
# map: the stack starts at the top of the program's 64 KB segment (SP =
# FFFEh) and may grow down to the end of .bss.
file(READ ${MAP} map)
foreach(symbol dos_image_end dos_bss_end)
  if(NOT map MATCHES "0x0*([0-9a-f]+) +${symbol} = \\.")
    message(FATAL_ERROR "${symbol} is not in ${MAP}")
  endif()
  math(EXPR ${symbol} "0x${CMAKE_MATCH_1}")
endforeach()
math(EXPR image "${dos_image_end} - 0x100")
math(EXPR memory "${dos_bss_end} - 0x100")
math(EXPR stack "0xFFFE - ${dos_bss_end}")
message(STATUS "AUTOFILE.COM: ${image} bytes; ${memory} bytes with .bss; ${stack} bytes of stack room")
