# libsodium, for the signatures the tool checks and the packer makes: Sodium::Sodium.
# Linux: Debian's libsodium-dev (scripts/install-deps.sh installs it).
# Windows (the MinGW-w64 cross build): the static library scripts/fetch-libsodium.sh builds into
# third_party/libsodium-win64, linked into each program, so isp.exe stays one file.
if(NOT TARGET Sodium::Sodium)
  if(WIN32)
    set(ISP_SODIUM_WINDOWS ${CMAKE_SOURCE_DIR}/third_party/libsodium-win64 CACHE PATH
        "libsodium built for Windows (scripts/fetch-libsodium.sh)")
    if(NOT EXISTS ${ISP_SODIUM_WINDOWS}/lib/libsodium.a OR NOT EXISTS ${ISP_SODIUM_WINDOWS}/include/sodium.h)
      message(FATAL_ERROR
        "libsodium for Windows is missing: no lib/libsodium.a and include/sodium.h in "
        "${ISP_SODIUM_WINDOWS}. Run scripts/fetch-libsodium.sh (it downloads Debian's pinned "
        "source and builds it with MinGW-w64), then configure again.")
    endif()
    add_library(Sodium::Sodium STATIC IMPORTED GLOBAL)
    set_target_properties(Sodium::Sodium PROPERTIES
      IMPORTED_LOCATION ${ISP_SODIUM_WINDOWS}/lib/libsodium.a
      INTERFACE_INCLUDE_DIRECTORIES ${ISP_SODIUM_WINDOWS}/include
      # The headers declare the functions for a static library, not as DLL imports.
      INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC
      # Its random source is RtlGenRandom (SystemFunction036) of advapi32.
      INTERFACE_LINK_LIBRARIES advapi32)
  else()
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET GLOBAL libsodium)
    add_library(Sodium::Sodium ALIAS PkgConfig::SODIUM)
  endif()
endif()
