// Which of the four programs is running: the core asks this where the builds differ.
#pragma once

enum class BuildKind {
  Lumivane,  // full console program
  CLumView,  // console monitor build
  LumView,   // windowed viewer build (re-creates its window)
  LumPrev,   // windowed preview build
};

// Set once by the program's entry point before anything else runs.
void buildsetkind(BuildKind kind);
BuildKind buildkind();
// The two windowed builds print nothing to the console.
bool buildiswindowed();
// The file name a build's program has (as texts that send the user to another build name it).
const char* buildprogname(BuildKind kind);
