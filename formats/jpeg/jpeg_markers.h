// JPEG marker scanner and header probe: walks a JPEG file's segments on the RD channel.
//
// Never decodes: it reads SOF frame headers for the size, APP1 payloads for the thumbnail
// tools, and prints what it passes. Positions are the channel's byte positions, MacBinary
// header included.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "formats/img_probe.h"

// The file ends right behind its SOI marker.
constexpr int32_t JPEG_ENDS_AFTER_SOI = 5;
// Opens path on RD and checks SOI behind an optional 128-byte MacBinary header: RESULT_OK
// (channel open behind SOI, for the caller to close), RESULT_CANNOT_OPEN ("Can't open %s\n"
// after the channel's own message), RESULT_NOT_READABLE (not a JPEG), JPEG_ENDS_AFTER_SOI; the
// channel is closed after each of these three.
int32_t jpgopensoi(const char* path);
// Next marker code 0..254, or -1 at the end of the file or after too much garbage.
int32_t jpgnextmarker();
void jpgshowmarker(int32_t code);
// Reads a SOFn frame header: the frame size goes into info.
void jpgreadsof(int32_t code, ImageInfo& info);
// Reads a segment's payload into a new buffer: 0, or 1 when there is no memory.
int32_t jpgreadapp1(int32_t code, std::unique_ptr<uint8_t[]>& buffer, int32_t& size);
// Walks the segments of the open RD channel up to SOS or EOI (or the end of the file):
// SOFn headers go to jpgreadsof (into info); every other segment to other, which returns false
// to have it shown with jpgshowmarker instead.
void jpgwalkmarkers(ImageInfo& info, const std::function<bool(int32_t code)>& other);
// The header probe's JPEG entry, into the header record info: RESULT_OK or a result of
// jpgopensoi.
int32_t jpginfo(const char* path, ImageInfo& info);
// The segments cannot be walked to the frame header (the value of a file that cannot be
// opened: callers treat both alike).
constexpr int32_t JPEG_SCAN_FAILED = -1;
// The frame size of a JPEG: RESULT_OK, JPEG_SCAN_FAILED, or a result of jpgopensoi.
int32_t jpgreadsize(int32_t& width, int32_t& height, const char* path);
// True for the SOFn codes (0xC0..0xCF except DHT 0xC4, JPG 0xC8, DAC 0xCC).
bool jpgissof(int32_t code);
