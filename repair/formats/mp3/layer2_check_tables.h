// The layer II bit allocation tables: for each table the number of subbands
// it codes, and for each subband the width of its allocation code and the
// quantisation class each code selects.
#ifndef QUELVARA_REPAIR_FORMATS_MP3_LAYER2_CHECK_TABLES_H_
#define QUELVARA_REPAIR_FORMATS_MP3_LAYER2_CHECK_TABLES_H_

#include "repair/formats/mp3/mpeg_header.h"

namespace quelvara::mp3 {

// One quantisation class: the levels a sample may take, and how it is coded.
// Classes of 3, 5 and 9 levels code three samples in one word of `bits`
// bits, whose value must stay below `groupLimit` (levels cubed); the others
// code each sample in `bits` bits, the all-ones word never used.
struct Layer2Class {
  int levels;
  int bits;
  bool grouped;
  unsigned groupLimit;
};

inline constexpr Layer2Class kLayer2Classes[17] = {
    {3, 5, true, 27},      {5, 7, true, 125},     {7, 3, false, 0},
    {9, 10, true, 729},    {15, 4, false, 0},     {31, 5, false, 0},
    {63, 6, false, 0},     {127, 7, false, 0},    {255, 8, false, 0},
    {511, 9, false, 0},    {1023, 10, false, 0},  {2047, 11, false, 0},
    {4095, 12, false, 0},  {8191, 13, false, 0},  {16383, 14, false, 0},
    {32767, 15, false, 0}, {65535, 16, false, 0},
};

// Allocation code width, and the class (an index into kLayer2Classes) that
// each nonzero code selects: classes[code - 1].
struct Layer2Row {
  int allocationBits;
  int classes[15];
};

inline constexpr Layer2Row kLayer2Rows[9] = {
    // MPEG 1, high rates (tables with 27 and 30 subbands)
    {4, {0, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},  // subbands 0-2
    {4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16}},    // subbands 3-10
    {3, {0, 1, 2, 3, 4, 5, 16}},                                // subbands 11-22
    {2, {0, 1, 16}},                                            // subbands 23-29
    // MPEG 1, low rates (tables with 8 and 12 subbands)
    {4, {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},   // subbands 0-1
    {3, {0, 1, 3, 4, 5, 6, 7}},                                 // subbands 2-11
    // the lower sampling frequencies of MPEG 2
    {4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},    // subbands 0-3
    {3, {0, 1, 3, 4, 5, 6, 7}},                                 // subbands 4-10
    {2, {0, 1, 3}},                                             // subbands 11-29
};

struct Layer2Table {
  int subbands;
  const Layer2Row* rows;
  unsigned char rowOf[32];  // row of each subband
};

inline constexpr Layer2Table kLayer2TableA = {
    27, kLayer2Rows, {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2,
                      2, 2, 2, 2, 2, 3, 3, 3, 3}};
inline constexpr Layer2Table kLayer2TableB = {
    30, kLayer2Rows, {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2,
                      2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3}};
inline constexpr Layer2Table kLayer2TableC = {8, kLayer2Rows, {4, 4, 5, 5, 5, 5, 5, 5}};
inline constexpr Layer2Table kLayer2TableD = {12, kLayer2Rows,
                                              {4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5}};
inline constexpr Layer2Table kLayer2TableLsf = {
    30, kLayer2Rows, {6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 8, 8, 8, 8, 8, 8, 8,
                      8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8}};

// The table a frame uses: the lower sampling frequencies have one of their
// own; MPEG 1 chooses by bitrate per channel and sampling frequency.
inline const Layer2Table& SelectLayer2Table(const FrameHeader& h) {
  if (h.lowSamplingFrequency()) return kLayer2TableLsf;
  const int perChannel = h.bitrateKbps / h.channels();
  if (perChannel <= 48) return h.sampleRate == 32000 ? kLayer2TableD : kLayer2TableC;
  if (perChannel <= 80) return kLayer2TableA;
  return h.sampleRate == 48000 ? kLayer2TableA : kLayer2TableB;
}

}  // namespace quelvara::mp3

#endif  // QUELVARA_REPAIR_FORMATS_MP3_LAYER2_CHECK_TABLES_H_
