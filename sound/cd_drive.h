// CD audio: a drive, or the image of a disc described by a CUE sheet, read digitally through
// libcdio and played through the mixer's feed.
//
// Positions are milliseconds of disc time as the drive's MSF addresses count it: the first two
// seconds are the lead-in gap, so track 1 starts at 2000. The lead-out is no track: asking for
// the track after the last one fails, and a play without an end runs to the end of the disc.
//
// Main thread only, except the feed, which runs on the mixer's thread while a play is on; the
// position it reaches is shared atomically.
#pragma once

#include <cstdint>
#include <string>

// Opens the drive (or CUE sheet, by its extension) named by the OS path; an empty name takes the
// system's default drive. 0, or -1 when no drive can be opened there. An opened drive need not
// hold a disc (cdmediapresent). Any drive open before is closed first. libcdio is loaded by the
// first call; without it every drive is missing (-1) and cderror says why.
int cdopen(const char* ospath);
// Why libcdio could not be loaded (the loader's text); empty when it could or was not tried.
const char* cderror();
// Another file name for libcdio, before the first cdopen and only then: a test names one that
// does not exist.
void cdsetlib(const std::string& soname);
// Closes the drive (the play stops).
void cdclose();
bool cdisopen();
// A disc with at least one track is in the drive.
bool cdmediapresent();
// Number of tracks, 0 without a disc.
int32_t cdtracks();
// Start of the track in ms: 0, or -1 when the disc has no such track (the lead-out included).
int cdtrackpos(int32_t track, int32_t* ms);
// The position the play has reached (ms), and the track it is in (0 outside every track).
int32_t cdposition();
int32_t cdcurrenttrack();
// Plays from `from` ms to `to` ms (0: to the end of the disc) through the mixer's feed: 0, -1
// no disc or a start outside it, -2 no audio device.
int cdplay(int32_t from, int32_t to);
void cdstop();

// Conversions between ms of disc time and sectors (75 a second, counted from the end of the
// lead-in gap).
int32_t cdmstosector(int32_t ms);
int32_t cdsectortoms(int32_t sector);
