/* SPDX-License-Identifier: Apache-2.0 */
/*
 * rtpnb57depay: takes nb57 frames out of RTP packets (doc/rtp.md).
 *
 * A payload of k whole 7-byte frames becomes k buffers of one frame each,
 * timestamped from the packet's RTP time (its first frame's first sample)
 * at 22.5 ms a frame; the first frame of a packet with the marker bit set
 * (a talkspurt after silence) carries GST_BUFFER_FLAG_RESYNC.
 * A payload that is empty or not a whole number of frames is dropped and
 * counted (the "invalid-packets" property); nothing of it reaches the
 * decoder. Packets the jitter buffer reports lost become GAP events, which
 * nb57dec conceals.
 */
#include "gstrtpnb57depay.h"

#include <gst/audio/audio.h>
#include <gst/rtp/gstrtpbuffer.h>

#include "nb57/codec.h"

GST_DEBUG_CATEGORY_STATIC(gst_rtp_nb57_depay_debug);
#define GST_CAT_DEFAULT gst_rtp_nb57_depay_debug

enum { PROP_0, PROP_INVALID_PACKETS };

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("application/x-rtp, media = (string) audio, payload = (int) " GST_RTP_PAYLOAD_DYNAMIC_STRING
                    ", clock-rate = (int) 8000, encoding-name = (string) NB57"));

static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS("audio/x-nb57, rate = (int) 8000, channels = (int) 1, framed = (boolean) true"));

G_DEFINE_TYPE(GstRtpNb57Depay, gst_rtp_nb57_depay, GST_TYPE_RTP_BASE_DEPAYLOAD)

static gboolean gst_rtp_nb57_depay_set_caps(GstRTPBaseDepayload* base, GstCaps* caps) {
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  gint rate = NB57_SAMPLE_RATE;
  if (gst_structure_get_int(s, "clock-rate", &rate) && rate != NB57_SAMPLE_RATE) {
    GST_ERROR_OBJECT(base, "clock-rate %d: nb57 runs at 8000 Hz", rate);
    return FALSE;
  }
  base->clock_rate = NB57_SAMPLE_RATE;
  GstCaps* out = gst_caps_new_simple("audio/x-nb57", "rate", G_TYPE_INT, NB57_SAMPLE_RATE, "channels", G_TYPE_INT, 1,
                                     "framed", G_TYPE_BOOLEAN, TRUE, NULL);
  const gboolean ok = gst_pad_set_caps(GST_RTP_BASE_DEPAYLOAD_SRCPAD(base), out);
  gst_caps_unref(out);
  return ok;
}

static GstBuffer* gst_rtp_nb57_depay_process(GstRTPBaseDepayload* base, GstRTPBuffer* rtp) {
  GstRtpNb57Depay* self = GST_RTP_NB57_DEPAY(base);
  const guint size = gst_rtp_buffer_get_payload_len(rtp);
  if (size == 0 || size % NB57_FRAME_BYTES != 0) {
    GST_OBJECT_LOCK(self);
    ++self->invalid;
    GST_OBJECT_UNLOCK(self);
    GST_WARNING_OBJECT(self, "dropped a packet of %u payload bytes (not whole 7-byte frames)", size);
    return NULL;
  }
  /* One buffer a frame, each with its own time, so that the decoder sees
   * every frame where it lies (and a jump only where one is missing). */
  const GstClockTime pts = GST_BUFFER_PTS(rtp->buffer);
  const guint frames = size / NB57_FRAME_BYTES;
  const GstClockTime frame = gst_util_uint64_scale_int(GST_SECOND, NB57_FRAME_SAMPLES, NB57_SAMPLE_RATE);
  for (guint i = 0; i < frames; ++i) {
    GstBuffer* out = gst_rtp_buffer_get_payload_subbuffer(rtp, i * NB57_FRAME_BYTES, NB57_FRAME_BYTES);
    if (out == NULL) return NULL;
    if (GST_CLOCK_TIME_IS_VALID(pts)) GST_BUFFER_PTS(out) = pts + i * frame;
    GST_BUFFER_DURATION(out) = frame;
    if (i == 0 && gst_rtp_buffer_get_marker(rtp)) GST_BUFFER_FLAG_SET(out, GST_BUFFER_FLAG_RESYNC);
    if (gst_rtp_base_depayload_push(base, out) != GST_FLOW_OK) break;
  }
  return NULL;
}

static void gst_rtp_nb57_depay_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  GstRtpNb57Depay* self = GST_RTP_NB57_DEPAY(object);
  switch (id) {
    case PROP_INVALID_PACKETS:
      GST_OBJECT_LOCK(self);
      g_value_set_uint64(value, self->invalid);
      GST_OBJECT_UNLOCK(self);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

static void gst_rtp_nb57_depay_class_init(GstRtpNb57DepayClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GstRTPBaseDepayloadClass* base_class = GST_RTP_BASE_DEPAYLOAD_CLASS(klass);

  object_class->get_property = gst_rtp_nb57_depay_get_property;
  base_class->set_caps = GST_DEBUG_FUNCPTR(gst_rtp_nb57_depay_set_caps);
  base_class->process_rtp_packet = GST_DEBUG_FUNCPTR(gst_rtp_nb57_depay_process);

  g_object_class_install_property(
      object_class, PROP_INVALID_PACKETS,
      g_param_spec_uint64("invalid-packets", "Invalid packets",
                          "Packets dropped because their payload was empty or not whole 7-byte frames", 0,
                          G_MAXUINT64, 0, (GParamFlags)(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));

  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "RTP nb57 depayloader", "Codec/Depayloader/Network/RTP",
                                        "Takes nb57 speech frames out of RTP packets", "nb57 developers");
  GST_DEBUG_CATEGORY_INIT(gst_rtp_nb57_depay_debug, "rtpnb57depay", 0, "nb57 RTP depayloader");
}

static void gst_rtp_nb57_depay_init(GstRtpNb57Depay* self) { self->invalid = 0; }
