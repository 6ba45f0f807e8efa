/* SPDX-License-Identifier: Apache-2.0 */
/*
 * nb57enc: encodes 16-bit mono PCM at 8000 Hz into nb57 frames.
 *
 * The base class hands the element exactly 180 samples at a time; at the
 * end of the stream a shorter rest arrives, which is padded with silence
 * and encoded, so N samples give ceil(N / 180) frames. Every output buffer
 * is one frame of 7 bytes (54 bits, the last two bits of the seventh byte
 * and bit 53 zero), timestamped from the samples it codes.
 *
 * Silence suppression (dtx=true, off by default): a frame the encoder's own
 * activity decision calls inactive is still sent for `dtx-hangover` frames
 * after speech; after that only every `dtx-interval`-th inactive frame is
 * sent, an ordinary frame that updates the receiver's comfort noise, and
 * the others are left out (their time stays a gap in the timestamps, which
 * nb57dec fills with comfort noise). The first frame sent after frames were
 * left out carries GST_BUFFER_FLAG_MARKER (rtpnb57pay sets the RTP marker
 * bit from it). With dtx off every frame is sent, exactly as before.
 */
#include "gstnb57enc.h"

#include <string.h>

GST_DEBUG_CATEGORY_STATIC(gst_nb57_enc_debug);
#define GST_CAT_DEFAULT gst_nb57_enc_debug

#define NB57_CAPS_CODED "audio/x-nb57, rate = (int) 8000, channels = (int) 1, framed = (boolean) true"

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS("audio/x-raw, format = (string) S16LE, layout = (string) interleaved, rate = (int) 8000, channels = (int) 1"));

static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(NB57_CAPS_CODED));

enum { PROP_0, PROP_DTX, PROP_DTX_HANGOVER, PROP_DTX_INTERVAL, PROP_FRAMES_SENT };

#define DEFAULT_HANGOVER 4u /* 90 ms */
#define DEFAULT_INTERVAL 8u /* an update every 180 ms of silence */

G_DEFINE_TYPE(GstNb57Enc, gst_nb57_enc, GST_TYPE_AUDIO_ENCODER)

static void reset_dtx(GstNb57Enc* self) {
  self->inactiveRun = 0;
  self->suppressed = FALSE;
  self->framesIn = 0;
  self->framesOut = 0;
}

/* Whether the frame just encoded is sent; sets *marker on the first one
 * after frames were left out. */
static gboolean dtx_keeps(GstNb57Enc* self, gboolean* marker) {
  *marker = FALSE;
  GST_OBJECT_LOCK(self);
  const gboolean dtx = self->dtx;
  const guint hangover = self->hangover;
  const guint interval = self->interval;
  GST_OBJECT_UNLOCK(self);
  if (!dtx) {
    self->inactiveRun = 0;
    self->suppressed = FALSE;
    return TRUE;
  }
  uint8_t active = 1;
  if (codec_get_speech_active(self->codec, &active) != CODEC_OK) active = 1;
  gboolean keep = TRUE;
  if (active) {
    self->inactiveRun = 0;
  } else {
    ++self->inactiveRun;
    if (self->inactiveRun > hangover) keep = ((self->inactiveRun - hangover) % interval) == 0;
  }
  if (!keep) {
    self->suppressed = TRUE;
  } else if (self->suppressed) {
    *marker = TRUE;
    self->suppressed = FALSE;
  }
  return keep;
}

static gboolean gst_nb57_enc_start(GstAudioEncoder* enc) {
  GstNb57Enc* self = GST_NB57_ENC(enc);
  reset_dtx(self);
  if (codec_encoder_create(&self->codec) != CODEC_OK) {
    GST_ELEMENT_ERROR(self, LIBRARY, INIT, ("Cannot create an nb57 encoder"), (NULL));
    return FALSE;
  }
  return TRUE;
}

static gboolean gst_nb57_enc_stop(GstAudioEncoder* enc) {
  GstNb57Enc* self = GST_NB57_ENC(enc);
  if (self->codec != NULL) codec_encoder_destroy(&self->codec);
  return TRUE;
}

static gboolean gst_nb57_enc_set_format(GstAudioEncoder* enc, GstAudioInfo* info) {
  GstNb57Enc* self = GST_NB57_ENC(enc);
  if (GST_AUDIO_INFO_RATE(info) != NB57_SAMPLE_RATE || GST_AUDIO_INFO_CHANNELS(info) != 1) {
    GST_ERROR_OBJECT(self, "only mono at 8000 Hz");
    return FALSE;
  }
  /* A fresh encoder for a new format, as a new stream would get. */
  if (self->codec != NULL) codec_encoder_destroy(&self->codec);
  if (codec_encoder_create(&self->codec) != CODEC_OK) return FALSE;
  reset_dtx(self);

  GstCaps* caps = gst_caps_from_string(NB57_CAPS_CODED);
  const gboolean ok = gst_audio_encoder_set_output_format(enc, caps);
  gst_caps_unref(caps);
  if (!ok) return FALSE;
  gst_audio_encoder_set_frame_samples_min(enc, NB57_FRAME_SAMPLES);
  gst_audio_encoder_set_frame_samples_max(enc, NB57_FRAME_SAMPLES);
  gst_audio_encoder_set_frame_max(enc, 1);
  /* One frame is held before its bits come out. */
  const GstClockTime frame = gst_util_uint64_scale_int(GST_SECOND, NB57_FRAME_SAMPLES, NB57_SAMPLE_RATE);
  gst_audio_encoder_set_latency(enc, frame, frame);
  return TRUE;
}

static GstFlowReturn gst_nb57_enc_handle_frame(GstAudioEncoder* enc, GstBuffer* buffer) {
  GstNb57Enc* self = GST_NB57_ENC(enc);
  if (buffer == NULL) return GST_FLOW_OK; /* drain: nothing is held back */

  int16_t pcm[NB57_FRAME_SAMPLES];
  memset(pcm, 0, sizeof pcm);
  const gsize got = gst_buffer_extract(buffer, 0, pcm, sizeof pcm);
  const gint samples = (gint)(got / 2);
  if (samples == 0) return GST_FLOW_OK;
  /* Little-endian samples; a short rest stays padded with the silence above. */
  for (gint i = 0; i < samples; ++i) pcm[i] = (int16_t)GINT16_FROM_LE(pcm[i]);

  GstBuffer* out = gst_audio_encoder_allocate_output_buffer(enc, NB57_FRAME_BYTES);
  if (out == NULL) return GST_FLOW_ERROR;
  GstMapInfo map;
  if (!gst_buffer_map(out, &map, GST_MAP_WRITE)) {
    gst_buffer_unref(out);
    return GST_FLOW_ERROR;
  }
  memset(map.data, 0, NB57_FRAME_BYTES);
  FrameIO io = {pcm, 0, map.data, NB57_FRAME_BYTES, 0, 0, 0, 0};
  const CodecStatus status = codec_encode_frame(self->codec, &io);
  gst_buffer_unmap(out, &map);
  if (status != CODEC_OK) {
    gst_buffer_unref(out);
    GST_ELEMENT_ERROR(self, STREAM, ENCODE, ("nb57 encoding failed"), ("%s", codec_status_text(status)));
    return GST_FLOW_ERROR;
  }
  ++self->framesIn;
  gboolean marker = FALSE;
  if (!dtx_keeps(self, &marker)) {
    gst_buffer_unref(out);
    /* The samples are consumed and give no output: a gap in time. */
    return gst_audio_encoder_finish_frame(enc, NULL, samples);
  }
  ++self->framesOut;
  if (marker) GST_BUFFER_FLAG_SET(out, GST_BUFFER_FLAG_MARKER);
  return gst_audio_encoder_finish_frame(enc, out, samples);
}

static void gst_nb57_enc_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  GstNb57Enc* self = GST_NB57_ENC(object);
  GST_OBJECT_LOCK(self);
  switch (id) {
    case PROP_DTX:
      self->dtx = g_value_get_boolean(value);
      break;
    case PROP_DTX_HANGOVER:
      self->hangover = g_value_get_uint(value);
      break;
    case PROP_DTX_INTERVAL:
      self->interval = g_value_get_uint(value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
  GST_OBJECT_UNLOCK(self);
}

static void gst_nb57_enc_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  GstNb57Enc* self = GST_NB57_ENC(object);
  GST_OBJECT_LOCK(self);
  switch (id) {
    case PROP_DTX:
      g_value_set_boolean(value, self->dtx);
      break;
    case PROP_DTX_HANGOVER:
      g_value_set_uint(value, self->hangover);
      break;
    case PROP_DTX_INTERVAL:
      g_value_set_uint(value, self->interval);
      break;
    case PROP_FRAMES_SENT:
      g_value_set_uint64(value, self->framesOut);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
  GST_OBJECT_UNLOCK(self);
}

static void gst_nb57_enc_finalize(GObject* object) {
  GstNb57Enc* self = GST_NB57_ENC(object);
  if (self->codec != NULL) codec_encoder_destroy(&self->codec);
  G_OBJECT_CLASS(gst_nb57_enc_parent_class)->finalize(object);
}

static void gst_nb57_enc_class_init(GstNb57EncClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GstAudioEncoderClass* base_class = GST_AUDIO_ENCODER_CLASS(klass);

  object_class->finalize = gst_nb57_enc_finalize;
  object_class->set_property = gst_nb57_enc_set_property;
  object_class->get_property = gst_nb57_enc_get_property;
  base_class->start = GST_DEBUG_FUNCPTR(gst_nb57_enc_start);
  base_class->stop = GST_DEBUG_FUNCPTR(gst_nb57_enc_stop);
  base_class->set_format = GST_DEBUG_FUNCPTR(gst_nb57_enc_set_format);
  base_class->handle_frame = GST_DEBUG_FUNCPTR(gst_nb57_enc_handle_frame);

  const GParamFlags rw = (GParamFlags)(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING);
  g_object_class_install_property(
      object_class, PROP_DTX,
      g_param_spec_boolean("dtx", "Silence suppression",
                           "Leave out frames the encoder finds inactive, after a hangover, sending one in "
                           "dtx-interval as a comfort-noise update",
                           FALSE, rw));
  g_object_class_install_property(
      object_class, PROP_DTX_HANGOVER,
      g_param_spec_uint("dtx-hangover", "Silence hangover", "Inactive frames still sent after speech (22.5 ms each)",
                        0, 1000, DEFAULT_HANGOVER, rw));
  g_object_class_install_property(
      object_class, PROP_DTX_INTERVAL,
      g_param_spec_uint("dtx-interval", "Comfort-noise update interval",
                        "During silence one frame in this many is sent (22.5 ms each)", 1, 1000, DEFAULT_INTERVAL, rw));
  g_object_class_install_property(
      object_class, PROP_FRAMES_SENT,
      g_param_spec_uint64("frames-sent", "Frames sent", "Frames given downstream since the stream started", 0,
                          G_MAXUINT64, 0, (GParamFlags)(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));

  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "nb57 speech encoder", "Codec/Encoder/Audio",
                                        "Encodes 8 kHz mono speech at 2400 bit/s (180-sample frames of 54 bits)",
                                        "nb57 developers");
  GST_DEBUG_CATEGORY_INIT(gst_nb57_enc_debug, "nb57enc", 0, "nb57 encoder");
}

static void gst_nb57_enc_init(GstNb57Enc* self) {
  self->codec = NULL;
  self->dtx = FALSE;
  self->hangover = DEFAULT_HANGOVER;
  self->interval = DEFAULT_INTERVAL;
  reset_dtx(self);
  GST_PAD_SET_ACCEPT_TEMPLATE(GST_AUDIO_ENCODER_SINK_PAD(self));
}
