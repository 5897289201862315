// Results that loaders, savers and the file stages hand from one layer to the next. Each
// function says which of them it returns; any other non-zero value is a format's own error
// code (a header field it could not write, a marker it could not read...).
#pragma once

#include <cstdint>

#include "platform/key_codes.h"

constexpr int RESULT_OK = 0;
constexpr int RESULT_CANNOT_OPEN = -1;   // the file cannot be opened or created; or refused
constexpr int RESULT_WRITE_FAILED = -2;  // a write or the final flush failed
constexpr int RESULT_NO_MEMORY = -3;     // the buffers cannot be had
constexpr int RESULT_UNKNOWN_TYPE = 4;   // no saver for the name's extension (window save)
// Loaders (slot loads and the format readers under them).
constexpr int RESULT_FILE_ENDED = -2;     // the file ended inside the pixels, or holds none
constexpr int RESULT_NOT_READABLE = 2;    // not the format asked for, or no kind this program reads
// A codec stopped by ESC returns the key's own value: loaders and savers below the driver know
// no other stop key.
constexpr int RESULT_ESC_STOPPED = KEY_ESC;

// The outcome of a save that a key can stop: the error code and the stopping key apart, so
// that no error code can be taken for a key (or a key for an error).
struct SaveResult {
  int32_t Code = RESULT_OK;  // RESULT_OK, or why the file was not written
  int32_t StopKey = KEY_NONE;  // the key that stopped the save; nothing was written then

  bool written() const { return Code == RESULT_OK && StopKey == KEY_NONE; }
  static SaveResult stopped(int32_t key) { return {RESULT_OK, key}; }
  static SaveResult failed(int32_t code) { return {code, KEY_NONE}; }
  // A codec's result: ESC_STOPPED becomes the stop by ESC, anything else the code.
  static SaveResult fromcodec(int32_t rc) {
    return rc == RESULT_ESC_STOPPED ? stopped(KEY_ESC) : failed(rc);
  }
};
