# The Debian package, made by `cpack -G DEB` in a build tree (scripts/package.sh does it):
# vyk_VERSION_ARCH.deb with vykpack, the module, the manual pages and the README under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vyk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "vyk developers")
set(CPACK_PACKAGE_CONTACT "vyk developers <vyk@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "writer of VYK archives and self-extracting executables")
set(CPACK_PACKAGE_DESCRIPTION
  "vykpack packs files and directory trees into VYK archives, optionally compressed, solid,\n\
encrypted, split into volumes or made self-extracting with the bundled module vyksfx, which\n\
extracts, tests or lists the archive appended to it.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Both programs are linked stripped in optimised builds and are packaged exactly as built.
set(CPACK_STRIP_FILES OFF)
# Dependencies from the binaries' own libraries where dpkg-shlibdeps is there to find them.
find_program(VYK_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VYK_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
include(CPack)
