# The Debian package (make package): one .deb with the libraries, the
# headers, the pkg-config and CMake files, bmptool, its man page and the
# reference documentation.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME bmpfilter)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "bmpfilter maintainers <maintainers@bmpfilter.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "BMP, ICO and CUR codec module with its imaging core and bmptool")
set(CPACK_PACKAGE_DESCRIPTION "A codec module for imaging hosts, called through four C entry points
(fltInfo, fltLoad, fltSave, fltDeletePage): it reads and writes Windows and
OS/2 bitmaps, icons and cursors, and edits icon pages in place. With imgcore,
the imaging core it runs on, their C headers, pkg-config and CMake files,
and bmptool, a command-line host.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://bmpfilter.invalid/")
# Dependencies from the libraries the binaries link (dpkg-shlibdeps), and a
# shlibs file so packages built against this one depend on it in turn.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The kit loads libimagequant when it first quantizes a palette, so no
# binary names it for dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libimagequant0")
# The Python package (pure Python over libbmpkit) needs the interpreter; its
# arrays need NumPy and its plugin Pillow, and the plugin opens files without
# NumPy, so those two are recommended rather than required.
string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", python3 (>= 3.8)")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3-numpy, python3-pil")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The release build's install tree under /usr: every path in it is relative
# to the prefix (the module's and bmptool's run paths, the pkg-config and
# CMake files, the Python package's way to the kit), so the build that make
# build and make demo use is the one packaged.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
include(CPack)
