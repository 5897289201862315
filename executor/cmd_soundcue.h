// Sound cue commands: the main channel (TPS...) and the background channel (TPBS...) of the
// display list, with the lookup of the sound file a cue names. M may stand for S in every
// spelling (TPM is TPS); an R after the channel letters asks for repeat.
#pragma once

#include <string>

// The archive step of the sound-file lookup: a name with further ';' fields points into an
// archive, and the resolver extracts the member into outdir and gives its path. 0 with the
// path in out; -1 when the member is not found. Until an archive reader registers one, every
// such name is not found.
using CmdSoundArchiveResolver = int (*)(std::string& out, const std::string& spec, const std::string& outdir);
void cmdsetsoundarchiveresolver(CmdSoundArchiveResolver resolver);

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
