/* SPDX-License-Identifier: Apache-2.0 */
/*
 * nb57dec: decodes nb57 frames into 16-bit mono PCM at 8000 Hz.
 *
 * The library's streaming decoder (nb57/stream_decoder.h) does the decoding,
 * driving the codec as the plug-in's decoding stream does: one frame gives
 * 180 samples at warp 1, more above 1, and none when it is dropped below 1,
 * and the output is the same as the nb57 tool's at the same warp. Output is
 * pushed a frame (180 samples) per buffer as it is made; timestamps follow
 * the samples produced, so durations follow the warp.
 *
 * Comfort noise stands in for frames that did not arrive: a GAP event (with
 * packet-loss concealment on, the default) or a jump in the input
 * timestamps covers the missing time, rounded to whole frames, and the
 * action signal "request-comfort-noise" asks for a count of frames before
 * the next one. Each comfort-noise frame repeats the last decoded samples
 * and makes the decoder play comfort noise in place of its next frame, as
 * the stream's "Comfort noise frames" preference does (before the first
 * frame it repeats silence, as the stream does). At most
 * NB57_MAX_CONCEALED_FRAMES (60 s) are concealed at once: the rest of a
 * longer gap is a discontinuity, and output time runs on from the samples.
 *
 * The output format is fixed (S16LE, 8000 Hz, mono) and set when the
 * element starts, so that input without caps (filesrc straight into the
 * element) decodes too.
 */
#include "gstnb57dec.h"

#include <gst/audio/audio.h>
#include <string.h>

#include "nb57/file.h"

GST_DEBUG_CATEGORY_STATIC(gst_nb57_dec_debug);
#define GST_CAT_DEFAULT gst_nb57_dec_debug

enum { PROP_0, PROP_WARP, PROP_CONCEAL };

/* The concealment modes of lost frames, as the property's enumeration. */
static GType gst_nb57_dec_conceal_get_type(void) {
  static GType type = 0;
  static const GEnumValue values[] = {
      {CODEC_CONCEAL_COMFORT, "Comfort noise, as the plug-in's stream conceals", "comfort"},
      {CODEC_CONCEAL_REPEAT, "The last frame again, fading, then comfort noise", "repeat"},
      {0, NULL, NULL}};
  if (g_once_init_enter(&type)) {
    GType t = g_enum_register_static("GstNb57DecConceal", values);
    g_once_init_leave(&type, t);
  }
  return type;
}
enum { SIGNAL_REQUEST_COMFORT_NOISE, LAST_SIGNAL };
static guint gst_nb57_dec_signals[LAST_SIGNAL];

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
  if (self->stream != NULL) codec_stream_decoder_destroy(&self->stream);
  self->nextPts = GST_CLOCK_TIME_NONE;
  self->outBase = GST_CLOCK_TIME_NONE;
  self->outSamples = 0;
  return codec_stream_decoder_create(&self->stream) == CODEC_OK;
}

static gboolean set_output_format(GstAudioDecoder* dec) {
  GstAudioInfo info;
  gst_audio_info_init(&info);
  gst_audio_info_set_format(&info, GST_AUDIO_FORMAT_S16LE, NB57_SAMPLE_RATE, 1, NULL);
  return gst_audio_decoder_set_output_format(dec, &info);
}

static gboolean gst_nb57_dec_start(GstAudioDecoder* dec) {
  GstNb57Dec* self = GST_NB57_DEC(dec);
  /* The base class forgets this with the rest of its context on start. */
  gst_audio_decoder_set_plc_aware(dec, TRUE);
  if (!reset_codec(self)) {
    GST_ELEMENT_ERROR(self, LIBRARY, INIT, ("Cannot create an nb57 decoder"), (NULL));
    return FALSE;
  }
  /* Without caps on the input set_format is never called, and the base
   * class would count output samples in frames of 0 bytes. */
  return set_output_format(dec);
}

static gboolean gst_nb57_dec_stop(GstAudioDecoder* dec) {
  GstNb57Dec* self = GST_NB57_DEC(dec);
  if (self->stream != NULL) codec_stream_decoder_destroy(&self->stream);
  return TRUE;
}

static gboolean gst_nb57_dec_set_format(GstAudioDecoder* dec, GstCaps* caps) {
  (void)caps; /* the template admits one format only */
  return set_output_format(dec);
}

static GstFlowReturn gst_nb57_dec_parse(GstAudioDecoder* dec, GstAdapter* adapter, gint* offset, gint* length) {
  (void)dec;
  if (gst_adapter_available(adapter) < NB57_FRAME_BYTES) return GST_FLOW_EOS;
  *offset = 0;
  *length = NB57_FRAME_BYTES;
  return GST_FLOW_OK;
}

/* Pushes downstream every sample the decoder can make before it needs
 * more input, a frame (180 samples) per buffer, so that a long
 * concealment is never held in memory. */
static GstFlowReturn push_output(GstNb57Dec* self) {
  GstAudioDecoder* dec = GST_AUDIO_DECODER(self);
  for (;;) {
    int16_t pcm[NB57_FRAME_SAMPLES];
    size_t got = 0;
    codec_stream_decoder_pull(self->stream, pcm, NB57_FRAME_SAMPLES, &got);
    if (got == 0) return GST_FLOW_OK;
    GstBuffer* buffer = gst_buffer_new_allocate(NULL, 2 * got, NULL);
    GstMapInfo map;
    if (buffer == NULL || !gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
      if (buffer != NULL) gst_buffer_unref(buffer);
      return GST_FLOW_ERROR;
    }
    for (size_t i = 0; i < got; ++i) {
      const guint16 le = GUINT16_TO_LE((guint16)pcm[i]);
      memcpy(map.data + 2 * i, &le, 2);
    }
    gst_buffer_unmap(buffer, &map);
    const GstFlowReturn ret = gst_audio_decoder_finish_subframe(dec, buffer);
    if (ret != GST_FLOW_OK) return ret;
  }
}

/* nb57parse marks the last frame of a .nb57 file with the padding its sample
 * count reveals (GstAudioClippingMeta, samples at 8000 Hz): that many
 * samples times the warp, rounded as codec_file_tail_cut rounds, come off
 * the end of that frame's output. */
static guint64 padding_cut(GstBuffer* buffer, gfloat warp) {
  const GstAudioClippingMeta* clip = gst_buffer_get_audio_clipping_meta(buffer);
  if (clip == NULL || clip->format != GST_FORMAT_DEFAULT || clip->end == 0 || clip->end >= NB57_FRAME_SAMPLES) return 0;
  return codec_file_tail_cut(NB57_FRAME_SAMPLES - clip->end, warp);
}

/* push_output for the last frame of a .nb57 file: its output (at most a
 * frame at warp 5) less the last `cut` samples. */
static GstFlowReturn push_output_cut(GstNb57Dec* self, guint64 cut) {
  GArray* all = g_array_new(FALSE, FALSE, sizeof(int16_t));
  for (;;) {
    int16_t pcm[NB57_FRAME_SAMPLES];
    size_t got = 0;
    codec_stream_decoder_pull(self->stream, pcm, NB57_FRAME_SAMPLES, &got);
    if (got == 0) break;
    g_array_append_vals(all, pcm, (guint)got);
  }
  const guint keep = all->len > cut ? (guint)(all->len - cut) : 0;
  GstFlowReturn ret = GST_FLOW_OK;
  if (keep > 0) {
    GstBuffer* buffer = gst_buffer_new_allocate(NULL, 2 * (gsize)keep, NULL);
    GstMapInfo map;
    if (buffer == NULL || !gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
      if (buffer != NULL) gst_buffer_unref(buffer);
      g_array_unref(all);
      return GST_FLOW_ERROR;
    }
    for (guint i = 0; i < keep; ++i) {
      const guint16 le = GUINT16_TO_LE((guint16)g_array_index(all, int16_t, i));
      memcpy(map.data + 2 * i, &le, 2);
    }
    gst_buffer_unmap(buffer, &map);
    ret = gst_audio_decoder_finish_subframe(GST_AUDIO_DECODER(self), buffer);
  }
  g_array_unref(all);
  return ret;
}

/* Frames lost (or comfort noise asked for), concealed up to the library's
 * bound in `mode`. */
static void conceal(GstNb57Dec* self, guint64 frames, CodecConcealMode mode) {
  if (frames == 0) return;
  guint64 concealed = 0;
  codec_stream_decoder_conceal(self->stream, frames, mode, &concealed);
  if (concealed < frames) {
    GST_INFO_OBJECT(self, "%" G_GUINT64_FORMAT " lost frames: %" G_GUINT64_FORMAT
                    " concealed, the rest is a discontinuity", frames, concealed);
  }
}

/* The output of this input frame is out; the frame is done. */
static GstFlowReturn finish(GstNb57Dec* self) {
  const GstFlowReturn pushed = push_output(self);
  const GstFlowReturn done = gst_audio_decoder_finish_frame(GST_AUDIO_DECODER(self), NULL, 1);
  return pushed != GST_FLOW_OK ? pushed : done;
}

static GstFlowReturn gst_nb57_dec_handle_frame(GstAudioDecoder* dec, GstBuffer* buffer) {
  GstNb57Dec* self = GST_NB57_DEC(dec);
  if (buffer == NULL) return GST_FLOW_OK; /* drain: nothing is held back */
  const GstClockTime frame = frame_duration();

  GST_OBJECT_LOCK(self);
  const gfloat warp = self->warp;
  const CodecConcealMode mode = (CodecConcealMode)self->concealMode;
  const gint pending = self->comfortPending;
  self->comfortPending = 0;
  GST_OBJECT_UNLOCK(self);

  /* A refused factor leaves the previous one, as in the stream (the
   * property's range makes that impossible here). */
  codec_stream_decoder_set_warp(self->stream, warp);
  conceal(self, (guint64)pending, CODEC_CONCEAL_COMFORT);

  const gsize size = gst_buffer_get_size(buffer);
  const GstClockTime pts = GST_BUFFER_PTS(buffer);
  const GstClockTime duration = GST_BUFFER_DURATION(buffer);
  if (size == 0) {
    /* A gap to conceal: its duration in whole frames, at least one. */
    guint64 frames = 1;
    if (GST_CLOCK_TIME_IS_VALID(duration) && duration > frame / 2) frames = (duration + frame / 2) / frame;
    conceal(self, frames, mode);
    if (GST_CLOCK_TIME_IS_VALID(pts)) self->nextPts = pts + frames * frame;
    return finish(self);
  }

  /* Frames missing between the last input and this one. */
  if (GST_CLOCK_TIME_IS_VALID(pts) && GST_CLOCK_TIME_IS_VALID(self->nextPts) && pts > self->nextPts + frame / 2) {
    conceal(self, (pts - self->nextPts + frame / 2) / frame, mode);
  }

  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_FLOW_ERROR;
  /* Normally one frame (the parser cuts them); whole frames of a larger
   * buffer are all decoded and a trailing piece is not. */
  const gsize frames = map.size / NB57_FRAME_BYTES;
  const gsize whole = frames * NB57_FRAME_BYTES;
  const guint64 cut = padding_cut(buffer, warp);
  GstFlowReturn ret = GST_FLOW_OK;
  for (gsize at = 0; at < whole && ret == GST_FLOW_OK;) {
    size_t taken = 0;
    codec_stream_decoder_push(self->stream, map.data + at, whole - at, &taken);
    at += taken;
    ret = cut > 0 && at == whole ? push_output_cut(self, cut) : push_output(self);
  }
  gst_buffer_unmap(buffer, &map);
  if (GST_CLOCK_TIME_IS_VALID(pts)) self->nextPts = pts + frames * frame;
  const GstFlowReturn done = gst_audio_decoder_finish_frame(dec, NULL, 1);
  return ret != GST_FLOW_OK ? ret : done;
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
    case PROP_CONCEAL:
      GST_OBJECT_LOCK(self);
      self->concealMode = g_value_get_enum(value);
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
    case PROP_CONCEAL:
      GST_OBJECT_LOCK(self);
      g_value_set_enum(value, self->concealMode);
      GST_OBJECT_UNLOCK(self);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

static void gst_nb57_dec_finalize(GObject* object) {
  GstNb57Dec* self = GST_NB57_DEC(object);
  if (self->stream != NULL) codec_stream_decoder_destroy(&self->stream);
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

  g_object_class_install_property(
      object_class, PROP_CONCEAL,
      g_param_spec_enum("conceal", "Concealment",
                        "How frames lost in a GAP or a jump in the timestamps are concealed "
                        "(request-comfort-noise always plays comfort noise)",
                        gst_nb57_dec_conceal_get_type(), CODEC_CONCEAL_COMFORT,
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
  self->stream = NULL;
  self->warp = 1.0f;
  self->concealMode = CODEC_CONCEAL_COMFORT;
  self->comfortPending = 0;
  self->nextPts = GST_CLOCK_TIME_NONE;
  self->outBase = GST_CLOCK_TIME_NONE;
  self->outSamples = 0;
  GstAudioDecoder* dec = GST_AUDIO_DECODER(self);
  gst_audio_decoder_set_plc(dec, TRUE);
  gst_audio_decoder_set_drainable(dec, TRUE);
  GST_PAD_SET_ACCEPT_TEMPLATE(GST_AUDIO_DECODER_SINK_PAD(self));
}
