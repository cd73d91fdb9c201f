# Warnings for our own targets only (third-party headers are included as SYSTEM).
add_library(tovi_warnings INTERFACE)
target_compile_options(tovi_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Wno-missing-field-initializers)
if(TOVI_WERROR)
  target_compile_options(tovi_warnings INTERFACE -Werror)
endif()
# The sanitizers' instrumentation defeats GCC's flow analysis: -Wmaybe-uninitialized
# then reports members of std::optional<std::string> and the like that are always set.
# The plain builds keep the warning.
target_compile_options(tovi_warnings INTERFACE
  $<$<OR:$<CONFIG:ASan>,$<CONFIG:TSan>>:-Wno-maybe-uninitialized>)
# GCC 12 at -O3 (the Release build) inlines "text" + std::string far enough to report
# a memcpy overlap of 2^63 bytes that cannot happen (GCC bug 105329); the other builds
# keep -Wrestrict.
target_compile_options(tovi_warnings INTERFACE
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<CONFIG:Release>>:-Wno-restrict>)
