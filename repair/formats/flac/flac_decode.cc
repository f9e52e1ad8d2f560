/*
 * Judges a restored FLAC file, or one frame of it, by having libFLAC decode it from memory. Read
 * feeds the bytes, Write counts frames and drops the samples, and Error counts complaints; all
 * three share one Source, which the callers look at after the decoder is finished and deleted.
 */
#include "repair/formats/flac/flac_decode.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "repair/restoration/restore_control.h"

namespace quelvara::flac {
namespace {

struct Source {
  std::span<const std::uint8_t> file;
  std::size_t at = 0;
  int errors = 0;
  std::int64_t frames = 0;
  bool cancelled = false;
};

FLAC__StreamDecoderReadStatus Read(const FLAC__StreamDecoder*, FLAC__byte buffer[], std::size_t* bytes,
                                   void* data) {
  Source& s = *static_cast<Source*>(data);
  const std::size_t n = std::min(*bytes, s.file.size() - s.at);
  if (n == 0) {
    *bytes = 0;
    return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
  }
  std::memcpy(buffer, s.file.data() + s.at, n);
  s.at += n;
  *bytes = n;
  return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus Write(const FLAC__StreamDecoder*, const FLAC__Frame*, const FLAC__int32* const[],
                                     void* data) {
  Source& s = *static_cast<Source*>(data);
  // The decode of a long file is a long search of its own; a stop asked
  // for ends it here, and is passed on once libFLAC has returned.
  if (++s.frames % 256 == 0) {
    // libFLAC is C code that an exception must not unwind through, so the stop is caught here and
    // kept as a flag.
    try {
      RestoreCheckpoint();
    } catch (const RestoreCancelled&) {
      s.cancelled = true;
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
  }
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// libFLAC reports damage here and then looks for the next frame, so a decode can reach the end and
// still have errors; the callers test this count as well.
void Error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data) {
  ++static_cast<Source*>(data)->errors;
}

}  // namespace

Md5Verdict CheckFlacMd5(std::span<const std::uint8_t> file) {
  FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
  if (decoder == nullptr) return Md5Verdict::kUnavailable;
  Source source{file};
  // libFLAC takes this setting only before the decoder is initialised.
  FLAC__stream_decoder_set_md5_checking(decoder, true);
  if (FLAC__stream_decoder_init_stream(decoder, Read, nullptr, nullptr, nullptr, nullptr, Write, nullptr, Error,
                                       &source) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    FLAC__stream_decoder_delete(decoder);
    return Md5Verdict::kUnavailable;
  }
  const bool decoded = FLAC__stream_decoder_process_until_end_of_stream(decoder) != 0;
  // The MD5 is compared on finishing, once all samples have gone through.
  const bool md5Holds = FLAC__stream_decoder_finish(decoder) != 0;
  FLAC__stream_decoder_delete(decoder);
  // Thrown after the delete, so the decoder does not leak, and before the verdict, so a stopped
  // decode is not taken for a mismatch.
  if (source.cancelled) throw RestoreCancelled();
  return decoded && md5Holds && source.errors == 0 ? Md5Verdict::kMatches : Md5Verdict::kDiffers;
}

// Wraps the frame in a minimal stream: the marker, one block header (last, type 0, length 34) and
// the STREAMINFO. True also means that no judgement was possible, as when the STREAMINFO has the
// wrong size or no decoder could be set up.
bool FrameDecodes(std::span<const std::uint8_t> streamInfo, std::span<const std::uint8_t> frame) {
  if (streamInfo.size() != 34) return true;
  std::vector<std::uint8_t> stream = {'f', 'L', 'a', 'C', 0x80, 0, 0, 34};
  stream.insert(stream.end(), streamInfo.begin(), streamInfo.end());
  // No MD5 and no total of samples: this stream holds one frame of many.
  std::fill(stream.begin() + 8 + 13, stream.end(), 0);
  // This byte holds sample width bits in its upper half and the top of the sample total in its
  // lower half. The fill cleared both, so the upper half is put back: F3 becomes F0.
  stream[8 + 13] = streamInfo[13] & 0xF0;
  stream.insert(stream.end(), frame.begin(), frame.end());
  FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
  if (decoder == nullptr) return true;
  Source source{stream};
  if (FLAC__stream_decoder_init_stream(decoder, Read, nullptr, nullptr, nullptr, nullptr, Write, nullptr, Error,
                                       &source) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    FLAC__stream_decoder_delete(decoder);
    return true;
  }
  const bool decoded = FLAC__stream_decoder_process_until_end_of_stream(decoder) != 0;
  FLAC__stream_decoder_finish(decoder);
  FLAC__stream_decoder_delete(decoder);
  if (source.cancelled) throw RestoreCancelled();
  // Bytes in which libFLAC finds no frame, or more than one, are refused too.
  return decoded && source.errors == 0 && source.frames == 1;
}

}  // namespace quelvara::flac
