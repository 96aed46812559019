# The window wizard: five windows, their forms and their shared look.
find_package(Qt5 5.15 REQUIRED COMPONENTS Widgets)
# libxcb, which Qt's own xcb platform uses, to look for the X display before
# Qt starts.
find_package(PkgConfig REQUIRED)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)

add_library(korvana_gui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/gui_app.cpp
  ${CMAKE_CURRENT_LIST_DIR}/look.cpp
  ${CMAKE_CURRENT_LIST_DIR}/display_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Input.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Ask.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Progress.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Result.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/designs/Input.cpp
  ${CMAKE_CURRENT_LIST_DIR}/designs/Ask.cpp
  ${CMAKE_CURRENT_LIST_DIR}/designs/ProgressBar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/designs/Result.cpp
  ${CMAKE_CURRENT_LIST_DIR}/designs/Error.cpp
)
set_target_properties(korvana_gui PROPERTIES AUTOMOC ON)
target_link_libraries(korvana_gui PUBLIC korvana_core Qt5::Widgets PRIVATE PkgConfig::XCB)
