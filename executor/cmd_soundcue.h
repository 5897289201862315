// Sound cue commands: the main channel (TPS...) and the background channel (TPBS...) of the
// display list, with the lookup of the sound file a cue names. M may stand for S in every
// spelling (TPM is TPS); an R after the channel letters asks for repeat.
#pragma once

#include <string>

// The last step of every sound-file lookup: text is the whole name with the directory its first
// field was found in. A name with further ';' fields points into an archive, whose member an
// archive plug-in extracts into the output directory; the file to play is returned. When that
// fails the script ends with "Cannot find sound file (3)" or "(4)" and shown.
std::string cmdsoundresolve(const std::string& text, const std::string& shown);

// The device code a cued file plays on, from its extension (compared by its beginning, either
// case): 2 MIDI, 4 CD audio, 6 movie, else 0 (sound files).
int cmdsounddevice(const std::string& name);

int cmdtps();
int cmdtpsr();
int cmdtpss();
int cmdtpssr();
int cmdtpsf();
int cmdtpsv();
int cmdtsfr();
int cmdtmfr();
int cmdtpbs();
int cmdtpbsr();
int cmdtpbss();
int cmdtpbssr();
int cmdtpbsf();
int cmdtpbsv();
int cmdtbsfr();
