// JPEG library errors: the library's standard error manager, ending through the program's exit.
#include "formats/jpeg/jpeg_error.h"

#include <cstdlib>

#include "platform/prog_exit.h"

namespace {

// As the library's own error end; only the exit itself is the program's.
[[noreturn]] void jpgerrorexit(j_common_ptr cinfo) {
  (*cinfo->err->output_message)(cinfo);
  jpeg_destroy(cinfo);
  progexit(EXIT_FAILURE);
}

}  // namespace

jpeg_error_mgr* jpgstderror(jpeg_error_mgr* err) {
  jpeg_std_error(err);
  err->error_exit = jpgerrorexit;
  return err;
}
