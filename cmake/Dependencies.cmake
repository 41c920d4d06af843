# Third-party libraries, all from Debian's packages (scripts/install-deps.sh).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenCV 4 REQUIRED COMPONENTS core imgproc imgcodecs video videoio features2d calib3d stitching)
find_package(Qt5 REQUIRED COMPONENTS Core Gui Widgets Network Xml)
find_package(Qt5 REQUIRED COMPONENTS Multimedia)
# The panorama canvas: a QGLWidget drawing with fixed-function OpenGL and GLU.
find_package(Qt5 REQUIRED COMPONENTS OpenGL)
set(OpenGL_GL_PREFERENCE GLVND)
find_package(OpenGL REQUIRED COMPONENTS OpenGL)
if(NOT TARGET OpenGL::GLU)
  message(FATAL_ERROR "GLU was not found (libglu1-mesa-dev)")
endif()
find_package(Boost REQUIRED COMPONENTS graph log)

pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET
  libavformat libavcodec libavutil libavdevice libswscale libswresample)

find_path(TINYXML_INCLUDE_DIR tinyxml.h REQUIRED)
find_library(TINYXML_LIBRARY tinyxml REQUIRED)
add_library(tinyxml::tinyxml UNKNOWN IMPORTED)
set_target_properties(tinyxml::tinyxml PROPERTIES
  IMPORTED_LOCATION ${TINYXML_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${TINYXML_INCLUDE_DIR}
  # Debian builds TinyXML with STL support; the headers must agree.
  INTERFACE_COMPILE_DEFINITIONS TIXML_USE_STL)

find_path(PANO13_INCLUDE_DIR pano13/panorama.h REQUIRED)
find_library(PANO13_LIBRARY pano13 REQUIRED)
add_library(pano13::pano13 UNKNOWN IMPORTED)
set_target_properties(pano13::pano13 PROPERTIES
  IMPORTED_LOCATION ${PANO13_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${PANO13_INCLUDE_DIR})

find_path(ANN_INCLUDE_DIR ANN/ANN.h REQUIRED)
find_library(ANN_LIBRARY ann REQUIRED)
add_library(ann::ann UNKNOWN IMPORTED)
set_target_properties(ann::ann PROPERTIES
  IMPORTED_LOCATION ${ANN_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${ANN_INCLUDE_DIR})
