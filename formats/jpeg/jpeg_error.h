// JPEG library errors: the library's standard error manager, ending through the program's exit.
#pragma once

#include <cstdio>

#include <jpeglib.h>

// jpeg_std_error with its error end replaced: the message goes out as the library prints it,
// the object is destroyed, and the program ends with exit code 1 through progexit.
jpeg_error_mgr* jpgstderror(jpeg_error_mgr* err);

// The error manager of a reader of a file: its error end also says on stderr which file could
// not be read, since the library's message does not name it, and a warning of the library (a
// file cut short, whose missing rows the library fills) names the file it is about. The picture
// is still read after a warning.
struct JpegReadError {
  jpeg_error_mgr mgr;  // first: the library hands the error end a pointer to it
  const char* path = nullptr;
  void (*libraryoutput)(j_common_ptr) = nullptr;  // the library's own print, for its errors
};
jpeg_error_mgr* jpgreaderror(JpegReadError* err, const char* path);

// Destroys a library object when its scope ends, also when an error of another object ends the
// work early: the error end destroys only the object that failed. Destroying twice is harmless.
class JpegObjectScope {
 public:
  explicit JpegObjectScope(j_common_ptr object) : object_(object) {}
  JpegObjectScope(const JpegObjectScope&) = delete;
  JpegObjectScope& operator=(const JpegObjectScope&) = delete;
  ~JpegObjectScope() { jpeg_destroy(object_); }

 private:
  j_common_ptr object_;
};
