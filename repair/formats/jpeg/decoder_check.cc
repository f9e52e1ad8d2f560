/*
 * Runs libjpeg over a JPEG held in memory as far as its coefficients and turns the outcome into a
 * verdict and an offset. Decode sets up a DecodeContext whose error and progress managers are
 * handed to libjpeg, so the callbacks can find the context again from the pointers libjpeg gives
 * them. A callback that wants to stop records why in the context and jumps back into Decode, which
 * frees the decompressor and reads the reason there.
 */
#include "repair/formats/jpeg/decoder_check.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>

extern "C" {
#include <jerror.h>
#include <jpeglib.h>
}

namespace quelvara::jpeg {
namespace {

struct DecodeContext {
  jpeg_error_mgr err;
  jpeg_progress_mgr progress;
  std::jmp_buf jump;
  const std::uint8_t* base = nullptr;
  std::size_t from = 0;  // complaints before this offset are let pass
  std::size_t complaintAt = 0;
  bool exhausted = false;
  std::int64_t* work = nullptr;
  std::int64_t blocksPerRow = 0;
};

DecodeContext* ContextOf(j_common_ptr cinfo) {
  return reinterpret_cast<DecodeContext*>(reinterpret_cast<char*>(cinfo->err) - offsetof(DecodeContext, err));
}

// The source pointer is null until jpeg_mem_src has run, so an earlier error counts as offset 0.
std::size_t Consumed(j_common_ptr cinfo, const DecodeContext* c) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  return d->src ? static_cast<std::size_t>(d->src->next_input_byte - c->base) : 0;
}

void OnError(j_common_ptr cinfo) {
  DecodeContext* c = ContextOf(cinfo);
  c->complaintAt = Consumed(cinfo, c);
  std::longjmp(c->jump, 1);
}

void OnMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace messages
  DecodeContext* c = ContextOf(cinfo);
  const std::size_t at = Consumed(cinfo, c);
  // Returning lets the decode go on past this warning; errors have no such way out and end it
  // wherever they come.
  if (at < c->from) return;
  c->complaintAt = at;
  std::longjmp(c->jump, 1);
}

void OnProgress(j_common_ptr cinfo) {
  DecodeContext* c = reinterpret_cast<DecodeContext*>(reinterpret_cast<char*>(cinfo->progress) -
                                                      offsetof(DecodeContext, progress));
  *c->work -= c->blocksPerRow;
  if (*c->work < 0) {
    c->exhausted = true;
    std::longjmp(c->jump, 1);
  }
}

}  // namespace

// Plain C flow between setjmp and longjmp: nothing here has a destructor.
Decoded Decode(const std::vector<std::uint8_t>& jpeg, std::size_t from, std::int64_t memoryLimit,
               DecodeBudget& budget) {
  Decoded result;
  if (budget.decodes <= 0 || budget.work <= 0) return result;
  --budget.decodes;
  budget.work -= static_cast<std::int64_t>(jpeg.size());
  jpeg_decompress_struct cinfo;
  DecodeContext ctx;
  ctx.base = jpeg.data();
  ctx.from = from;
  ctx.work = &budget.work;
  cinfo.err = jpeg_std_error(&ctx.err);
  ctx.err.error_exit = OnError;
  ctx.err.emit_message = OnMessage;
  // The hook must be filled in here, but cinfo.progress is set only after jpeg_create_decompress,
  // which zeroes the struct except for a few fields such as err.
  ctx.progress.progress_monitor = OnProgress;
  if (setjmp(ctx.jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    if (ctx.exhausted) return result;
    result.verdict = ctx.complaintAt >= from ? Verdict::kComplaint : Verdict::kUnavailable;
    result.at = ctx.complaintAt;
    return result;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = static_cast<long>(memoryLimit);
  cinfo.progress = &ctx.progress;
  jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  // Charged at each progress call. A 100 pixel wide 4:2:0 picture gives 1 + 13 * (4 + 1 + 1) = 79.
  ctx.blocksPerRow = 1;
  for (int i = 0; i < cinfo.num_components; ++i) {
    ctx.blocksPerRow += static_cast<std::int64_t>(cinfo.image_width / 8 + 1) * cinfo.comp_info[i].h_samp_factor *
                        cinfo.comp_info[i].v_samp_factor;
  }
  jpeg_read_coefficients(&cinfo);
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  result.verdict = Verdict::kClean;
  return result;
}

}  // namespace quelvara::jpeg
