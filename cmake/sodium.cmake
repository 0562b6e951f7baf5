# libsodium, for the signatures the tool checks and the packer makes: Sodium::Sodium.
# Linux: Debian's libsodium-dev (scripts/install-deps.sh installs it).
if(NOT TARGET Sodium::Sodium)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET GLOBAL libsodium)
  add_library(Sodium::Sodium ALIAS PkgConfig::SODIUM)
endif()
