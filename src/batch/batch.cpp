// SPDX-License-Identifier: Apache-2.0
// The batch API (nb57/batch.h): a fixed array of stream slots, each an
// encoder or decoder instance of codec.h, advanced together. The encoder's
// input stage, the pitch tracker's flattening filter and (512-bit lanes)
// the autocorrelations of the two LPC fits, and the decoder's synthesis
// filter, run across the streams in the lanes of the batch's kernel table;
// the encoders' LSF to A(z) conversions run their cosines in double lanes;
// the rest of each stream's frame runs the single-stream stages.
#include "nb57/batch.h"

#include <cstdint>

#include "base/alloc.h"
#include "batch/batch_kernels.h"
#include "codec/handle_common.h"
#include "decoder/decode_frame.h"
#include "decoder/decoder_state.h"
#include "decoder/spectral_envelope.h"
#include "dsp/fft.h"
#include "dsp/kernels.h"
#include "encoder/encoder_analysis.h"
#include "encoder/encoder_state.h"
#include "quant/quantizer.h"
#include "records/bitstream.h"

struct CodecBatch {
  std::uint32_t magic;  // kBatchMagic while alive, 0 once destruction starts
  std::uint8_t role;    // NB57_ROLE_ENCODER or NB57_ROLE_DECODER
  std::uint16_t count;  // slots
  CodecHandle** slots;  // count entries, null for a closed slot; owned
  nb57::BatchKernels kernels;
};

namespace {

constexpr std::uint32_t kBatchMagic = 0xBA57u;

CodecStatus batch_check(const CodecBatch* batch, std::uint8_t role, CodecStatus wrong_role) {
  if (batch == nullptr || batch->magic != kBatchMagic) return CODEC_ERR_BAD_HANDLE;
  if (batch->role != role) return wrong_role;
  return CODEC_OK;
}

CodecStatus check_encoder(const CodecBatch* batch) {
  return batch_check(batch, NB57_ROLE_ENCODER, CODEC_ERR_NOT_ENCODER);
}
CodecStatus check_decoder(const CodecBatch* batch) {
  return batch_check(batch, NB57_ROLE_DECODER, CODEC_ERR_NOT_DECODER);
}

// The batch check for an operation of either kind.
CodecStatus check_any(const CodecBatch* batch) {
  if (batch == nullptr || batch->magic != kBatchMagic) return CODEC_ERR_BAD_HANDLE;
  return CODEC_OK;
}

// A new stream in a slot; an encoder takes the batch's form of the LSF to
// A(z) conversion into its table (the same bits as its own).
CodecStatus make_stream(const CodecBatch* b, CodecHandle** out) {
  if (b->role != NB57_ROLE_ENCODER) return codec_decoder_create(out);
  const CodecStatus made = codec_encoder_create(out);
  if (made == CODEC_OK) {
    static_cast<nb57::EncoderState*>((*out)->state)->kernels.quant.lsfToLpc10 = b->kernels.lsfToLpc10;
  }
  return made;
}

void free_stream(std::uint8_t role, CodecHandle** slot) {
  if (*slot == nullptr) return;
  if (role == NB57_ROLE_ENCODER) {
    codec_encoder_destroy(slot);
  } else {
    codec_decoder_destroy(slot);
  }
}

void free_batch(CodecBatch* b) {
  b->magic = 0;
  if (b->slots != nullptr) {
    for (std::uint16_t i = 0; i < b->count; ++i) free_stream(b->role, &b->slots[i]);
  }
  nb57::mem_release(b->slots);
  nb57::mem_free(b);
}

// A destroy empties the transform tables that all instances share: the
// streams that stay get theirs back now rather than inside their next frame.
// Should that fail, the next transform of the length tries again.
void restore_tables(std::uint8_t role) {
  if (role == NB57_ROLE_ENCODER) {
    (void)nb57::fft_prepare(9);
  } else {
    (void)nb57::fft_prepare(6);
    (void)nb57::fft_prepare(8);
  }
}

CodecStatus batch_create(CodecBatch** out, std::uint16_t streams, std::uint8_t role) {
  if (out == nullptr) return CODEC_ERR_NULL;
  *out = nullptr;
  if (streams == 0 || streams > NB57_BATCH_MAX_STREAMS) return CODEC_ERR_STREAM_RANGE;
  CodecBatch* b = nb57::mem_alloc_array<CodecBatch>(1);
  if (b == nullptr) return CODEC_ERR_NO_MEMORY;
  b->magic = kBatchMagic;
  b->role = role;
  b->count = streams;
  nb57::batch_kernels_choose(&b->kernels, streams);
  b->slots = nb57::mem_alloc_array<CodecHandle*>(streams);
  if (b->slots == nullptr) {
    free_batch(b);
    return CODEC_ERR_NO_MEMORY;
  }
  for (std::uint16_t i = 0; i < streams; ++i) {
    if (make_stream(b, &b->slots[i]) != CODEC_OK) {
      free_batch(b);
      return CODEC_ERR_NO_MEMORY;
    }
  }
  *out = b;
  return CODEC_OK;
}

// The checks of a per-stream operation: batch, stream number, open slot.
CodecStatus stream_check(CodecBatch* batch, CodecStatus checked, std::uint16_t stream, CodecHandle** handle) {
  if (checked != CODEC_OK) return checked;
  if (stream >= batch->count) return CODEC_ERR_STREAM_RANGE;
  if (batch->slots[stream] == nullptr) return CODEC_ERR_STREAM_STATE;
  *handle = batch->slots[stream];
  return CODEC_OK;
}

// The FrameIO checks of codec.h, for every stream that advances.
CodecStatus frame_ios_check(const CodecBatch* batch, FrameIO* const* io) {
  if (io == nullptr) return CODEC_ERR_NULL;
  for (std::uint16_t i = 0; i < batch->count; ++i) {
    const FrameIO* f = io[i];
    if (batch->slots[i] == nullptr || f == nullptr) continue;
    const CodecStatus status = nb57::frame_io_check(f);
    if (status != CODEC_OK) return status;
  }
  return CODEC_OK;
}

// One group of encoders (at most the kernels' lane count) through one
// frame: the input stage across the lanes, then each stream's analysis,
// quantization and packing as codec_encode_frame runs them.
struct EncodeGroup {
  const nb57::BatchKernels& kernels;
  int count = 0;
  CodecHandle* handle[nb57::kMaxLanes] = {};
  FrameIO* io[nb57::kMaxLanes] = {};
  nb57::InputLane lane[nb57::kMaxLanes] = {};
  nb57::FlattenPlan plan[nb57::kMaxLanes];
  nb57::AnalysisSegment segment[nb57::kMaxLanes];
  float r[nb57::kMaxLanes][nb57::kLaneLags];
  nb57::FlattenLane flatten[nb57::kMaxLanes] = {};
  float blocked[nb57::kMaxLanes][nb57::kLaneFrame];
  float highPassed[nb57::kMaxLanes][nb57::kLaneFrame];

  explicit EncodeGroup(const nb57::BatchKernels& k) : kernels(k) {}

  void add(CodecHandle* h, FrameIO* f) {
    auto* e = static_cast<nb57::EncoderState*>(h->state);
    handle[count] = h;
    io[count] = f;
    lane[count] = {f->pcm, e->dcBlocker, e->pitchTracker, blocked[count], highPassed[count], 0.0f};
    if (++count == kernels.lanes) run();
  }

  // The autocorrelations of n segments of one length: in the lanes unless
  // there is only one.
  void autocorrelate(int n, int length, const float* const* x, float* const* rs) const {
    (n > 1 ? kernels.autocorrelate11 : nb57::autocorrelate11_plain)(kernels.dsp, n, length, x, rs);
  }

  void run() {
    if (count == 0) return;
    // A lone stream runs the single-stream forms: the lanes would do the
    // same work for it and for the empty ones.
    const bool lanes = count > 1;
    (lanes ? kernels.encoderInput : nb57::encoder_input_plain)(count, lane);
    const float* x[nb57::kMaxLanes];
    float* rs[nb57::kMaxLanes];
    for (int l = 0; l < count; ++l) {
      auto* e = static_cast<nb57::EncoderState*>(handle[l]->state);
      nb57::ring_write(e->ring, blocked[l], nb57::kLaneFrame);
      // The blocked samples are in the ring now: their buffer takes the
      // window of the flattening filter's LPC fit.
      nb57::flatten_window(highPassed[l], e->pitchTracker, blocked[l]);
      x[l] = blocked[l];
      rs[l] = r[l];
    }
    autocorrelate(count, nb57::kLaneFrame, x, rs);
    for (int l = 0; l < count; ++l) {
      auto* e = static_cast<nb57::EncoderState*>(handle[l]->state);
      nb57::flatten_plan_autocorrelated(r[l], e->pitchTracker, &plan[l]);
      flatten[l] = {&plan[l], e->pitchTracker, highPassed[l]};
    }
    (lanes ? kernels.flattenRun : nb57::flatten_run_plain)(count, flatten);
    for (int l = 0; l < count; ++l) {
      auto* e = static_cast<nb57::EncoderState*>(handle[l]->state);
      nb57::encoder_analyze_segment(highPassed[l], lane[l].energy, e, &segment[l]);
    }
    // The segments' lengths differ with the pitch: those of one length go
    // through the lanes together.
    bool done[nb57::kMaxLanes] = {};
    for (int i = 0; i < count; ++i) {
      if (done[i]) continue;
      int n = 0;
      for (int j = i; j < count; ++j) {
        if (done[j] || segment[j].length != segment[i].length) continue;
        x[n] = segment[j].samples;
        rs[n] = r[j];
        ++n;
        done[j] = true;
      }
      autocorrelate(n, segment[i].length, x, rs);
    }
    for (int l = 0; l < count; ++l) {
      CodecHandle* h = handle[l];
      FrameIO* f = io[l];
      auto* e = static_cast<nb57::EncoderState*>(h->state);
      h->io = f;
      nb57::encoder_analyze_autocorrelated(&segment[l], r[l], e);
      nb57::quantize_frame(e->kernels.quant, h->quant, e->frame);
      nb57::frame_pack(h->quant, f->bytes, &f->writeByte, &f->writeBit, f->size);
      ++e->framesEncoded;
    }
    count = 0;
  }
};

// Decoder calls, gathered until the lanes are full: each call runs
// decode_frame_begin at once (its stream's state up to the synthesis
// filter's recursion); the recursion runs for the gathered calls with the
// same step length together, in the lanes; then each call's end.
struct DecodeGroup {
  const nb57::BatchKernels& kernels;
  int count = 0;
  CodecHandle* handle[nb57::kMaxLanes] = {};
  FrameIO* io[nb57::kMaxLanes] = {};
  nb57::SynthesisPlan plan[nb57::kMaxLanes];
  float work[nb57::kMaxLanes][nb57::kLpcOrder + nb57::kLaneFrame];

  explicit DecodeGroup(const nb57::BatchKernels& k) : kernels(k) {}

  void add(CodecHandle* h, FrameIO* f) {
    auto* d = static_cast<nb57::DecoderState*>(h->state);
    h->io = f;
    if (nb57::decode_frame_begin(d, h->quant, f->bytes, f->size, &f->readByte, &f->readBit, work[count],
                                 &plan[count]) == 0) {
      f->sampleCount = 0;
      return;
    }
    handle[count] = h;
    io[count] = f;
    if (++count == kernels.lanes) run();
  }

  void run() {
    bool done[nb57::kMaxLanes] = {};
    for (int i = 0; i < count; ++i) {
      if (done[i]) continue;
      const int length = plan[i].length;
      if (length > nb57::kLaneFrame) {
        nb57::synthesis_filter_run(plan[i], work[i]);
        done[i] = true;
        continue;
      }
      const nb57::SynthesisPlan* plans[nb57::kMaxLanes];
      float* works[nb57::kMaxLanes];
      int n = 0;
      for (int j = i; j < count; ++j) {
        if (done[j] || plan[j].length != length) continue;
        plans[n] = &plan[j];
        works[n] = work[j];
        ++n;
        done[j] = true;
      }
      if (n == 1) {
        nb57::synthesis_filter_run(plan[i], work[i]);
      } else {
        kernels.synthesisRun(n, plans, works);
      }
    }
    for (int i = 0; i < count; ++i) {
      auto* d = static_cast<nb57::DecoderState*>(handle[i]->state);
      io[i]->sampleCount = static_cast<std::uint16_t>(nb57::decode_frame_end(d, work[i], io[i]->pcm));
    }
    count = 0;
  }
};

}  // namespace

extern "C" CodecStatus codec_batch_encoder_create(CodecBatch** batch, uint16_t streams) {
  return batch_create(batch, streams, NB57_ROLE_ENCODER);
}

extern "C" CodecStatus codec_batch_decoder_create(CodecBatch** batch, uint16_t streams) {
  return batch_create(batch, streams, NB57_ROLE_DECODER);
}

extern "C" CodecStatus codec_batch_destroy(CodecBatch** batch) {
  if (batch == nullptr) return CODEC_ERR_NULL;
  const CodecStatus checked = check_any(*batch);
  if (checked != CODEC_OK) return checked;
  free_batch(*batch);
  *batch = nullptr;
  return CODEC_OK;
}

extern "C" CodecStatus codec_batch_get_streams(CodecBatch* batch, uint16_t* streams) {
  const CodecStatus checked = check_any(batch);
  if (checked != CODEC_OK) return checked;
  if (streams == nullptr) return CODEC_ERR_NULL;
  *streams = batch->count;
  return CODEC_OK;
}

extern "C" CodecStatus codec_batch_open_stream(CodecBatch* batch, uint16_t stream) {
  const CodecStatus checked = check_any(batch);
  if (checked != CODEC_OK) return checked;
  if (stream >= batch->count) return CODEC_ERR_STREAM_RANGE;
  if (batch->slots[stream] != nullptr) return CODEC_ERR_STREAM_STATE;
  // The create functions leave a null handle when they fail (and, having
  // destroyed what they made, the shared tables empty).
  const CodecStatus made = make_stream(batch, &batch->slots[stream]);
  if (made != CODEC_OK) restore_tables(batch->role);
  return made;
}

extern "C" CodecStatus codec_batch_close_stream(CodecBatch* batch, uint16_t stream) {
  CodecHandle* h = nullptr;
  const CodecStatus status = stream_check(batch, check_any(batch), stream, &h);
  if (status != CODEC_OK) return status;
  free_stream(batch->role, &batch->slots[stream]);
  restore_tables(batch->role);
  return CODEC_OK;
}

extern "C" CodecStatus codec_batch_is_open(CodecBatch* batch, uint16_t stream, uint8_t* open) {
  const CodecStatus checked = check_any(batch);
  if (checked != CODEC_OK) return checked;
  if (stream >= batch->count) return CODEC_ERR_STREAM_RANGE;
  if (open == nullptr) return CODEC_ERR_NULL;
  *open = batch->slots[stream] != nullptr ? 1 : 0;
  return CODEC_OK;
}

extern "C" CodecStatus codec_batch_encode_frame(CodecBatch* batch, FrameIO* const* io) {
  CodecStatus status = check_encoder(batch);
  if (status != CODEC_OK) return status;
  status = frame_ios_check(batch, io);
  if (status != CODEC_OK) return status;
  EncodeGroup group(batch->kernels);
  for (std::uint16_t i = 0; i < batch->count; ++i) {
    if (batch->slots[i] != nullptr && io[i] != nullptr) group.add(batch->slots[i], io[i]);
  }
  group.run();
  return CODEC_OK;
}

extern "C" CodecStatus codec_batch_get_speech_active(CodecBatch* batch, uint16_t stream, uint8_t* active) {
  CodecHandle* h = nullptr;
  const CodecStatus status = stream_check(batch, check_encoder(batch), stream, &h);
  if (status != CODEC_OK) return status;
  return codec_get_speech_active(h, active);
}

extern "C" CodecStatus codec_batch_decode_frame(CodecBatch* batch, FrameIO* const* io) {
  CodecStatus status = check_decoder(batch);
  if (status != CODEC_OK) return status;
  status = frame_ios_check(batch, io);
  if (status != CODEC_OK) return status;
  DecodeGroup group(batch->kernels);
  for (std::uint16_t i = 0; i < batch->count; ++i) {
    if (batch->slots[i] != nullptr && io[i] != nullptr) group.add(batch->slots[i], io[i]);
  }
  group.run();
  return CODEC_OK;
}

extern "C" CodecStatus codec_batch_set_warp_factor(CodecBatch* batch, uint16_t stream, float warp) {
  CodecHandle* h = nullptr;
  const CodecStatus status = stream_check(batch, check_decoder(batch), stream, &h);
  if (status != CODEC_OK) return status;
  return codec_set_warp_factor(h, warp);
}

extern "C" CodecStatus codec_batch_get_need_frame(CodecBatch* batch, uint16_t stream, uint8_t* need_frame) {
  CodecHandle* h = nullptr;
  const CodecStatus status = stream_check(batch, check_decoder(batch), stream, &h);
  if (status != CODEC_OK) return status;
  return codec_get_need_frame(h, need_frame);
}

extern "C" CodecStatus codec_batch_request_comfort_noise(CodecBatch* batch, uint16_t stream) {
  CodecHandle* h = nullptr;
  const CodecStatus status = stream_check(batch, check_decoder(batch), stream, &h);
  if (status != CODEC_OK) return status;
  return codec_request_comfort_noise(h);
}
