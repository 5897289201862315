// JPEG bands: a picture compressed as bands of rows on several threads, joined into one
// baseline JPEG whose Huffman tables are optimised for the whole picture.
//
// Each band is a complete JPEG of its rows, written by the library with its standard tables and
// no restart markers; every band but the last is a whole number of MCU rows high, so its blocks
// are exactly those of the same rows in the whole picture. The join keeps the first band's
// header (markers, quantisation tables, frame), counts the Huffman symbols of all bands, builds
// optimal tables from the counts as the library's own optimisation does, and re-codes every
// band with them; bands are separated by restart markers, which restart the DC prediction just
// as each band's own coding did. No band's coefficients are ever held.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

class TaskPool;

using JpegBand = std::vector<uint8_t>;

// MCUs of a band of rows, read from its frame and scan headers: 0 when the band is not a
// baseline or extended sequential JPEG of one scan that this module can read.
int64_t jpgbandmcus(const JpegBand& band);

// Joins the bands (top band first) into one JPEG of height rows, written to out. interval is
// the MCUs of every band but the last (the restart interval; unused for a single band). The
// bands are counted and re-coded on the pool's threads; each band's memory is released once it
// is re-coded. false when a band cannot be read or the file cannot be written.
bool jpgjoinbands(std::vector<JpegBand>& bands, int32_t height, int64_t interval, FILE* out,
                  TaskPool& pool);

// How often each Huffman symbol occurs, per table slot (DC and AC, 4 slots each); entry 256 is
// unused (the table builder reserves it).
struct JpegSymbolCounts {
  int64_t dc[4][257] = {};
  int64_t ac[4][257] = {};
};

// The Huffman symbols of all bands, counted as each band is made (on the thread that made it,
// while the others are still being made), so that the join only re-codes. Counts only add up:
// the order the bands come in changes nothing.
class JpegBandTally {
 public:
  JpegBandTally();
  ~JpegBandTally();
  JpegBandTally(const JpegBandTally&) = delete;
  JpegBandTally& operator=(const JpegBandTally&) = delete;
  // Counts one band; may be called on several threads at once. A band that cannot be read
  // spoils the tally (the join then fails, as it does on the band itself).
  void count(const JpegBand& band);
  // Adds one band whose symbols were counted as it was coded (the same counts count() finds in
  // it); may be called on several threads at once.
  void add(const JpegSymbolCounts& counts);
  struct Parts;

 private:
  friend bool jpgjoinbands(std::vector<JpegBand>&, JpegBandTally&, int32_t, int64_t, FILE*,
                           TaskPool&);
  std::unique_ptr<Parts> parts_;
};
// jpgjoinbands with every band counted already in tally.
bool jpgjoinbands(std::vector<JpegBand>& bands, JpegBandTally& tally, int32_t height,
                  int64_t interval, FILE* out, TaskPool& pool);
