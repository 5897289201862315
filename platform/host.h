// Host facts: the user language, the Windows version scripts read, system colours and metrics.
//
// The scripts were written for Windows and read these values; on this platform they are fixed
// here, in one place, except the language, which follows the locale environment.
#pragma once

#include <cstdint>
#include <string>

constexpr int32_t kLangJapanese = 1041;
constexpr int32_t kLangEnglish = 1033;

// 1041 when the first non-empty of LC_ALL, LC_MESSAGES and LANG starts with "ja", else 1033.
int32_t hostlanguage();

// The Windows version scripts see: a fixed 10.0 (build 0, so that major + minor / 10 +
// build / 1,000,000 is exactly 10.0).
struct HostVersion {
  int32_t major;
  int32_t minor;
  int32_t build;
};
HostVersion hostwinversion();

// The system the program really runs on, from uname: "Linux 6.1.0-18-amd64 x86_64" (system
// name, release, machine); "unknown system" when uname fails. Shown to the user, never to
// scripts.
std::string hostsystemname();

// The code page the program's own texts are in: always Shift-JIS (932). Callers that convert
// only for a non-Shift-JIS code page therefore hand Shift-JIS on; the message box and the
// console convert at the edge.
int32_t hostcodepage();

// System colour by its Windows index (COLOR_MENU = 4 ...), as 0x00BBGGRR; 0 for an unknown one.
constexpr int32_t kColorMenu = 4;
uint32_t hostsyscolor(int32_t index);

// System metric by its Windows index (SM_CXSCREEN = 0 ...); 0 for an unknown one.
constexpr int32_t kSmCxScreen = 0;
constexpr int32_t kSmCyScreen = 1;
constexpr int32_t kSmCxVScroll = 2;
constexpr int32_t kSmCyHScroll = 3;
constexpr int32_t kSmCyCaption = 4;
constexpr int32_t kSmCxCursor = 13;
constexpr int32_t kSmCyCursor = 14;
constexpr int32_t kSmCxFrame = 32;
constexpr int32_t kSmCyFrame = 33;
int32_t hostsysmetric(int32_t index);
