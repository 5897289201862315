// The version a script runs under unless it names another. Older scripts keep the older
// behaviour of a codec, an image operation or the engine; the language layer hands the running
// script's version down with each call that depends on it, and records that a caller may leave
// unset start from this one.
#pragma once

constexpr float kScriptVersionBuiltin = 2.64197f;
