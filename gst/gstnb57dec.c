/* SPDX-License-Identifier: Apache-2.0 */
/*
 * nb57dec: decodes nb57 frames into 16-bit mono PCM at 8000 Hz.
 *
 * Each 7-byte frame is decoded the way the plug-in's decoding stream does
 * it: the decoder is called until it asks for its next frame, with the
 * current warp factor before every call, so one frame gives 180 samples at
 * warp 1, more above 1, and none when it is dropped below 1. The output is
 * therefore the same as the nb57 tool's at the same warp. Output timestamps
 * follow the samples produced, so durations follow the warp.
 *
 * Comfort noise stands in for frames that did not arrive: a GAP event (with
 * packet-loss concealment on, the default) or a jump in the input
 * timestamps covers the missing time, rounded to whole frames, and the
 * action signal "request-comfort-noise" asks for a count of frames before
 * the next one. Each comfort-noise frame repeats the last decoded samples
 * and makes the decoder play comfort noise in place of its next frame, as
 * the stream's "Comfort noise frames" preference does.
 */
#include "gstnb57dec.h"

#include <gst/audio/audio.h>
#include <string.h>

#include "nb57/file.h"

GST_DEBUG_CATEGORY_STATIC(gst_nb57_dec_debug);
#define GST_CAT_DEFAULT gst_nb57_dec_debug

enum { PROP_0, PROP_WARP };
enum { SIGNAL_REQUEST_COMFORT_NOISE, LAST_SIGNAL };
static guint gst_nb57_dec_signals[LAST_SIGNAL];

/* The most decode calls one frame can take: 5.0 stretches a frame to five. */
#define MAX_CALLS_PER_FRAME 8

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS("audio/x-nb57, rate = (int) 8000, channels = (int) 1"));

static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS("audio/x-raw, format = (string) S16LE, layout = (string) interleaved, "
                                            "rate = (int) 8000, channels = (int) 1"));

G_DEFINE_TYPE(GstNb57Dec, gst_nb57_dec, GST_TYPE_AUDIO_DECODER)

static GstClockTime frame_duration(void) {
  return gst_util_uint64_scale_int(GST_SECOND, NB57_FRAME_SAMPLES, NB57_SAMPLE_RATE);
}

static gboolean reset_codec(GstNb57Dec* self) {
  if (self->codec != NULL) codec_decoder_destroy(&self->codec);
  self->lastCount = 0;
  self->nextPts = GST_CLOCK_TIME_NONE;
  self->outBase = GST_CLOCK_TIME_NONE;
  self->outSamples = 0;
  return codec_decoder_create(&self->codec) == CODEC_OK;
}

static gboolean gst_nb57_dec_start(GstAudioDecoder* dec) {
  GstNb57Dec* self = GST_NB57_DEC(dec);
  /* The base class forgets this with the rest of its context on start. */
  gst_audio_decoder_set_plc_aware(dec, TRUE);
  if (!reset_codec(self)) {
    GST_ELEMENT_ERROR(self, LIBRARY, INIT, ("Cannot create an nb57 decoder"), (NULL));
    return FALSE;
  }
  return TRUE;
}

static gboolean gst_nb57_dec_stop(GstAudioDecoder* dec) {
  GstNb57Dec* self = GST_NB57_DEC(dec);
  if (self->codec != NULL) codec_decoder_destroy(&self->codec);
  return TRUE;
}

static gboolean gst_nb57_dec_set_format(GstAudioDecoder* dec, GstCaps* caps) {
  (void)caps; /* the template admits one format only */
  GstAudioInfo info;
  gst_audio_info_init(&info);
  gst_audio_info_set_format(&info, GST_AUDIO_FORMAT_S16LE, NB57_SAMPLE_RATE, 1, NULL);
  return gst_audio_decoder_set_output_format(dec, &info);
}

static GstFlowReturn gst_nb57_dec_parse(GstAudioDecoder* dec, GstAdapter* adapter, gint* offset, gint* length) {
  (void)dec;
  if (gst_adapter_available(adapter) < NB57_FRAME_BYTES) return GST_FLOW_EOS;
  *offset = 0;
  *length = NB57_FRAME_BYTES;
  return GST_FLOW_OK;
}

/* Growing output of one handle_frame call, in little-endian samples. */
typedef struct Output {
  GByteArray* bytes;
} Output;

static void output_samples(Output* out, const int16_t* pcm, guint count) {
  for (guint i = 0; i < count; ++i) {
    const guint16 le = GUINT16_TO_LE((guint16)pcm[i]);
    g_byte_array_append(out->bytes, (const guint8*)&le, 2);
  }
}

/* One comfort-noise frame: the last samples again, and comfort noise in
 * place of the decoder's next frame. Returns FALSE when there was nothing to
 * repeat (the last call dropped its frame): the rest of a count is then
 * taken at once. */
static gboolean comfort_frame(GstNb57Dec* self, Output* out) {
  codec_request_comfort_noise(self->codec);
  output_samples(out, self->last, self->lastCount);
  return self->lastCount != 0;
}

static void comfort_frames(GstNb57Dec* self, Output* out, guint64 count) {
  for (guint64 i = 0; i < count; ++i) {
    if (!comfort_frame(self, out)) break;
  }
}

/* Decodes one 7-byte frame: calls the decoder until it needs the next one. */
static void decode_one(GstNb57Dec* self, const guint8* bits, gfloat warp, Output* out) {
  guint8 frame[NB57_FRAME_BYTES];
  memcpy(frame, bits, sizeof frame);
  gboolean used = FALSE;
  for (int call = 0; call < MAX_CALLS_PER_FRAME; ++call) {
    guint8 need = 0;
    codec_get_need_frame(self->codec, &need);
    if (need != 0 && used) break;
    if (need != 0) used = TRUE;
    FrameIO io = {self->last, 0, frame, NB57_FRAME_BYTES, 0, 0, NB57_FRAME_BYTES - 1, 7};
    /* A refused factor leaves the decoder's previous one, as in the stream. */
    codec_set_warp_factor(self->codec, warp);
    if (codec_decode_frame(self->codec, &io) != CODEC_OK) io.sampleCount = 0;
    self->lastCount = io.sampleCount;
    output_samples(out, self->last, io.sampleCount);
  }
}

/* nb57parse marks the last frame of a .nb57 file with the padding its sample
 * count reveals (GstAudioClippingMeta, samples at 8000 Hz): that many
 * samples times the warp, rounded as codec_file_tail_cut rounds, come off
 * the end of this frame's output. */
static void clip_padding(GstBuffer* buffer, gfloat warp, Output* out) {
  const GstAudioClippingMeta* clip = gst_buffer_get_audio_clipping_meta(buffer);
  if (clip == NULL || clip->format != GST_FORMAT_DEFAULT || clip->end == 0 || clip->end >= NB57_FRAME_SAMPLES) return;
  const guint64 cut = codec_file_tail_cut(NB57_FRAME_SAMPLES - clip->end, warp) * 2;
  g_byte_array_set_size(out->bytes, out->bytes->len > cut ? (guint)(out->bytes->len - cut) : 0);
}

static GstFlowReturn finish(GstNb57Dec* self, Output* out) {
  GstAudioDecoder* dec = GST_AUDIO_DECODER(self);
  if (out->bytes->len == 0) {
    g_byte_array_unref(out->bytes);
    return gst_audio_decoder_finish_frame(dec, NULL, 1);
  }
  const gsize len = out->bytes->len;
  GstBuffer* buffer = gst_buffer_new_wrapped(g_byte_array_free(out->bytes, FALSE), len);
  return gst_audio_decoder_finish_frame(dec, buffer, 1);
}

static GstFlowReturn gst_nb57_dec_handle_frame(GstAudioDecoder* dec, GstBuffer* buffer) {
  GstNb57Dec* self = GST_NB57_DEC(dec);
  if (buffer == NULL) return GST_FLOW_OK; /* drain: nothing is held back */
  const GstClockTime frame = frame_duration();

  GST_OBJECT_LOCK(self);
  const gfloat warp = self->warp;
  const gint pending = self->comfortPending;
  self->comfortPending = 0;
  GST_OBJECT_UNLOCK(self);

  Output out = {g_byte_array_new()};
  comfort_frames(self, &out, (guint64)pending);

  const gsize size = gst_buffer_get_size(buffer);
  const GstClockTime pts = GST_BUFFER_PTS(buffer);
  const GstClockTime duration = GST_BUFFER_DURATION(buffer);
  if (size == 0) {
    /* A gap to conceal: its duration in whole frames, at least one. */
    guint64 frames = 1;
    if (GST_CLOCK_TIME_IS_VALID(duration) && duration > frame / 2) frames = (duration + frame / 2) / frame;
    comfort_frames(self, &out, frames);
    if (GST_CLOCK_TIME_IS_VALID(pts)) self->nextPts = pts + frames * frame;
    return finish(self, &out);
  }

  /* Frames missing between the last input and this one. */
  if (GST_CLOCK_TIME_IS_VALID(pts) && GST_CLOCK_TIME_IS_VALID(self->nextPts) && pts > self->nextPts + frame / 2) {
    comfort_frames(self, &out, (pts - self->nextPts + frame / 2) / frame);
  }

  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    g_byte_array_unref(out.bytes);
    return GST_FLOW_ERROR;
  }
  /* Normally one frame (the parser cuts them); whole frames of a larger
   * buffer are all decoded and a trailing piece is not. */
  const gsize frames = map.size / NB57_FRAME_BYTES;
  for (gsize i = 0; i < frames; ++i) decode_one(self, map.data + i * NB57_FRAME_BYTES, warp, &out);
  gst_buffer_unmap(buffer, &map);
  clip_padding(buffer, warp, &out);
  if (GST_CLOCK_TIME_IS_VALID(pts)) self->nextPts = pts + frames * frame;
  return finish(self, &out);
}

/* Coded files carry no time: a byte segment (filesrc with caps, for
 * example) becomes a time segment from the same frame, at 22.5 ms a frame. */
static gboolean gst_nb57_dec_sink_event(GstAudioDecoder* dec, GstEvent* event) {
  if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
    const GstSegment* in = NULL;
    gst_event_parse_segment(event, &in);
    if (in->format == GST_FORMAT_BYTES) {
      GstSegment time;
      gst_segment_init(&time, GST_FORMAT_TIME);
      time.rate = in->rate;
      time.start = (in->start / NB57_FRAME_BYTES) * frame_duration();
      time.time = time.start;
      time.position = time.start;
      GstEvent* converted = gst_event_new_segment(&time);
      gst_event_set_seqnum(converted, gst_event_get_seqnum(event));
      gst_event_unref(event);
      event = converted;
    }
  }
  return GST_AUDIO_DECODER_CLASS(gst_nb57_dec_parent_class)->sink_event(dec, event);
}

/* Output time is the samples produced since the start (or the last flush),
 * from the first input timestamp: it runs on without a gap however many
 * samples a frame gives at the current warp, and no buffer's time depends
 * on the input frame it came from. */
static GstFlowReturn gst_nb57_dec_pre_push(GstAudioDecoder* dec, GstBuffer** buffer) {
  GstNb57Dec* self = GST_NB57_DEC(dec);
  if (!GST_CLOCK_TIME_IS_VALID(self->outBase)) {
    self->outBase = GST_BUFFER_PTS_IS_VALID(*buffer) ? GST_BUFFER_PTS(*buffer) : 0;
  }
  const guint64 samples = gst_buffer_get_size(*buffer) / 2;
  *buffer = gst_buffer_make_writable(*buffer);
  const GstClockTime from = gst_util_uint64_scale_int(self->outSamples, GST_SECOND, NB57_SAMPLE_RATE);
  const GstClockTime to = gst_util_uint64_scale_int(self->outSamples + samples, GST_SECOND, NB57_SAMPLE_RATE);
  GST_BUFFER_PTS(*buffer) = self->outBase + from;
  GST_BUFFER_DURATION(*buffer) = to - from;
  GST_BUFFER_OFFSET(*buffer) = self->outSamples;
  GST_BUFFER_OFFSET_END(*buffer) = self->outSamples + samples;
  self->outSamples += samples;
  return GST_FLOW_OK;
}

static void gst_nb57_dec_flush(GstAudioDecoder* dec, gboolean hard) {
  GstNb57Dec* self = GST_NB57_DEC(dec);
  /* After a seek or a flush the decoder starts afresh, as a new stream. */
  if (hard && !reset_codec(self)) GST_ELEMENT_ERROR(self, LIBRARY, INIT, ("Cannot create an nb57 decoder"), (NULL));
}

static void request_comfort_noise(GstNb57Dec* self, guint frames) {
  GST_OBJECT_LOCK(self);
  self->comfortPending = (gint)MIN((guint64)G_MAXINT, (guint64)self->comfortPending + frames);
  GST_OBJECT_UNLOCK(self);
}

static void gst_nb57_dec_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  GstNb57Dec* self = GST_NB57_DEC(object);
  switch (id) {
    case PROP_WARP:
      GST_OBJECT_LOCK(self);
      self->warp = g_value_get_float(value);
      GST_OBJECT_UNLOCK(self);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

static void gst_nb57_dec_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  GstNb57Dec* self = GST_NB57_DEC(object);
  switch (id) {
    case PROP_WARP:
      GST_OBJECT_LOCK(self);
      g_value_set_float(value, self->warp);
      GST_OBJECT_UNLOCK(self);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

static void gst_nb57_dec_finalize(GObject* object) {
  GstNb57Dec* self = GST_NB57_DEC(object);
  if (self->codec != NULL) codec_decoder_destroy(&self->codec);
  G_OBJECT_CLASS(gst_nb57_dec_parent_class)->finalize(object);
}

static void gst_nb57_dec_class_init(GstNb57DecClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GstAudioDecoderClass* base_class = GST_AUDIO_DECODER_CLASS(klass);

  object_class->set_property = gst_nb57_dec_set_property;
  object_class->get_property = gst_nb57_dec_get_property;
  object_class->finalize = gst_nb57_dec_finalize;
  base_class->start = GST_DEBUG_FUNCPTR(gst_nb57_dec_start);
  base_class->stop = GST_DEBUG_FUNCPTR(gst_nb57_dec_stop);
  base_class->set_format = GST_DEBUG_FUNCPTR(gst_nb57_dec_set_format);
  base_class->parse = GST_DEBUG_FUNCPTR(gst_nb57_dec_parse);
  base_class->handle_frame = GST_DEBUG_FUNCPTR(gst_nb57_dec_handle_frame);
  base_class->flush = GST_DEBUG_FUNCPTR(gst_nb57_dec_flush);
  base_class->pre_push = GST_DEBUG_FUNCPTR(gst_nb57_dec_pre_push);
  base_class->sink_event = GST_DEBUG_FUNCPTR(gst_nb57_dec_sink_event);

  g_object_class_install_property(
      object_class, PROP_WARP,
      g_param_spec_float("warp", "Warp factor",
                         "Time stretch at the same pitch: 2.0 doubles the duration, 0.5 halves it "
                         "(takes effect on the next frame)",
                         NB57_WARP_MIN, NB57_WARP_MAX, 1.0f,
                         (GParamFlags)(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING)));

  /**
   * nb57dec::request-comfort-noise:
   * @frames: comfort-noise frames to play before the next input frame
   */
  gst_nb57_dec_signals[SIGNAL_REQUEST_COMFORT_NOISE] = g_signal_new_class_handler(
      "request-comfort-noise", G_TYPE_FROM_CLASS(klass), (GSignalFlags)(G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION),
      G_CALLBACK(request_comfort_noise), NULL, NULL, NULL, G_TYPE_NONE, 1, G_TYPE_UINT);

  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "nb57 speech decoder", "Codec/Decoder/Audio",
                                        "Decodes 2400 bit/s nb57 speech to 8 kHz mono, with time warp at the "
                                        "same pitch and comfort noise for lost frames",
                                        "nb57 developers");
  GST_DEBUG_CATEGORY_INIT(gst_nb57_dec_debug, "nb57dec", 0, "nb57 decoder");
}

static void gst_nb57_dec_init(GstNb57Dec* self) {
  self->codec = NULL;
  self->warp = 1.0f;
  self->comfortPending = 0;
  self->lastCount = 0;
  self->nextPts = GST_CLOCK_TIME_NONE;
  self->outBase = GST_CLOCK_TIME_NONE;
  self->outSamples = 0;
  GstAudioDecoder* dec = GST_AUDIO_DECODER(self);
  gst_audio_decoder_set_plc(dec, TRUE);
  gst_audio_decoder_set_drainable(dec, TRUE);
  GST_PAD_SET_ACCEPT_TEMPLATE(GST_AUDIO_DECODER_SINK_PAD(self));
}
