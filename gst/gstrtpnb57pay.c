/* SPDX-License-Identifier: Apache-2.0 */
/*
 * rtpnb57pay: packs nb57 frames into RTP packets as doc/rtp.md describes.
 *
 * Each packet carries 1 to N whole 7-byte frames in order, exactly as they
 * lie in a file; its timestamp (8000 Hz clock) is the first sample of its
 * first frame. N comes from the frames-per-packet property, or, when that is
 * 0, from the ptime downstream asks for (22.5 ms a frame), and never exceeds
 * what max-ptime allows. A packet is sent early when the frames stop being
 * contiguous in time (silence suppression left some out) and at the end of
 * the stream, so a packet never spans a gap. The marker bit is set on the
 * first packet of the stream and on the first packet after suppressed
 * silence (a buffer nb57enc flags with GST_BUFFER_FLAG_MARKER).
 */
#include "gstrtpnb57pay.h"

#include <gst/rtp/gstrtpbuffer.h>
#include <string.h>

#include "nb57/codec.h"

GST_DEBUG_CATEGORY_STATIC(gst_rtp_nb57_pay_debug);
#define GST_CAT_DEFAULT gst_rtp_nb57_pay_debug

enum { PROP_0, PROP_FRAMES_PER_PACKET };

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS("audio/x-nb57, rate = (int) 8000, channels = (int) 1"));

static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("application/x-rtp, media = (string) audio, payload = (int) " GST_RTP_PAYLOAD_DYNAMIC_STRING
                    ", clock-rate = (int) 8000, encoding-name = (string) NB57"));

G_DEFINE_TYPE(GstRtpNb57Pay, gst_rtp_nb57_pay, GST_TYPE_RTP_BASE_PAYLOAD)

static GstClockTime frame_ns(void) {
  return gst_util_uint64_scale_int(GST_SECOND, NB57_FRAME_SAMPLES, NB57_SAMPLE_RATE);
}

/* Frames that fit a packet time (at least one, at most the maximum). */
static guint frames_in(guint64 ns) {
  const guint64 n = ns / frame_ns();
  return (guint)CLAMP(n, 1, NB57_RTP_MAX_FRAMES);
}

/* Packet times in SDP are whole milliseconds: 22.5 ms a frame, rounded up. */
static guint ptime_ms(guint frames) { return (frames * 45u + 1u) / 2u; }

static guint choose_frames(GstRtpNb57Pay* self, guint64 peer_ptime_ns, guint64 peer_maxptime_ns) {
  GstRTPBasePayload* base = GST_RTP_BASE_PAYLOAD(self);
  guint n = 1;
  if (self->framesProperty != 0) {
    n = self->framesProperty;
  } else if (peer_ptime_ns != 0) {
    n = frames_in(peer_ptime_ns);
  } else if (base->ptime != 0) {
    n = frames_in(base->ptime);
  }
  if (base->max_ptime > 0) n = MIN(n, frames_in((guint64)base->max_ptime));
  if (peer_maxptime_ns != 0) n = MIN(n, frames_in(peer_maxptime_ns));
  return CLAMP(n, 1, NB57_RTP_MAX_FRAMES);
}

static gboolean gst_rtp_nb57_pay_set_caps(GstRTPBasePayload* base, GstCaps* caps) {
  (void)caps; /* the template admits one format only */
  GstRtpNb57Pay* self = GST_RTP_NB57_PAY(base);
  /* ptime and maxptime (ms, as in SDP) from what downstream accepts. */
  guint64 peer_ptime = 0, peer_maxptime = 0;
  GstCaps* peer = gst_pad_peer_query_caps(GST_RTP_BASE_PAYLOAD_SRCPAD(base), NULL);
  if (peer != NULL) {
    if (!gst_caps_is_empty(peer) && !gst_caps_is_any(peer)) {
      const GstStructure* s = gst_caps_get_structure(peer, 0);
      guint ms = 0;
      const gchar* text = NULL;
      if (gst_structure_get_uint(s, "ptime", &ms)) peer_ptime = (guint64)ms * GST_MSECOND;
      else if ((text = gst_structure_get_string(s, "ptime")) != NULL) peer_ptime = g_ascii_strtoull(text, NULL, 10) * GST_MSECOND;
      if (gst_structure_get_uint(s, "maxptime", &ms)) peer_maxptime = (guint64)ms * GST_MSECOND;
      else if ((text = gst_structure_get_string(s, "maxptime")) != NULL) peer_maxptime = g_ascii_strtoull(text, NULL, 10) * GST_MSECOND;
    }
    gst_caps_unref(peer);
  }
  self->frames = choose_frames(self, peer_ptime, peer_maxptime);
  gst_rtp_base_payload_set_options(base, "audio", TRUE, "NB57", NB57_SAMPLE_RATE);
  /* The SDP parameters: frames per packet, and the packet time unless
   * downstream has set its own. */
  gchar* frames = g_strdup_printf("%u", self->frames);
  gchar* ptime = g_strdup_printf("%u", ptime_ms(self->frames));
  const gboolean ok = peer_ptime != 0
                          ? gst_rtp_base_payload_set_outcaps(base, "frames", G_TYPE_STRING, frames, NULL)
                          : gst_rtp_base_payload_set_outcaps(base, "frames", G_TYPE_STRING, frames, "ptime",
                                                             G_TYPE_STRING, ptime, NULL);
  g_free(frames);
  g_free(ptime);
  GST_DEBUG_OBJECT(self, "%u frames per packet", self->frames);
  return ok;
}

/* Sends the waiting frames as one packet. */
static GstFlowReturn flush_packet(GstRtpNb57Pay* self) {
  const gsize bytes = gst_adapter_available(self->adapter);
  const guint count = (guint)(bytes / NB57_FRAME_BYTES);
  if (count == 0) return GST_FLOW_OK;
  const gsize payload = (gsize)count * NB57_FRAME_BYTES;
  GstBuffer* out = gst_rtp_base_payload_allocate_output_buffer(GST_RTP_BASE_PAYLOAD(self), (guint)payload, 0, 0);
  if (out == NULL) return GST_FLOW_ERROR;
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  if (!gst_rtp_buffer_map(out, GST_MAP_WRITE, &rtp)) {
    gst_buffer_unref(out);
    return GST_FLOW_ERROR;
  }
  gst_adapter_copy(self->adapter, gst_rtp_buffer_get_payload(&rtp), 0, payload);
  gst_rtp_buffer_set_marker(&rtp, self->marker || !self->started);
  gst_rtp_buffer_unmap(&rtp);
  gst_adapter_flush(self->adapter, payload);
  GST_BUFFER_PTS(out) = self->firstPts;
  GST_BUFFER_DURATION(out) = count * frame_ns();
  self->marker = FALSE;
  self->started = TRUE;
  if (GST_CLOCK_TIME_IS_VALID(self->firstPts)) self->firstPts += count * frame_ns();
  return gst_rtp_base_payload_push(GST_RTP_BASE_PAYLOAD(self), out);
}

static GstFlowReturn gst_rtp_nb57_pay_handle_buffer(GstRTPBasePayload* base, GstBuffer* buffer) {
  GstRtpNb57Pay* self = GST_RTP_NB57_PAY(base);
  const GstClockTime frame = frame_ns();
  const GstClockTime pts = GST_BUFFER_PTS(buffer);
  GstFlowReturn ret = GST_FLOW_OK;

  /* Frames that do not follow on from the waiting ones go in a packet of
   * their own: a packet's frames are contiguous in time. */
  const gboolean talkspurt = GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_MARKER);
  const gboolean jump = GST_CLOCK_TIME_IS_VALID(pts) && GST_CLOCK_TIME_IS_VALID(self->nextPts) &&
                        (pts > self->nextPts + frame / 2 || pts + frame / 2 < self->nextPts);
  if (talkspurt || jump || GST_BUFFER_IS_DISCONT(buffer)) ret = flush_packet(self);
  if (gst_adapter_available(self->adapter) < NB57_FRAME_BYTES) {
    self->firstPts = pts;
    if (talkspurt) self->marker = TRUE;
  }
  const gsize size = gst_buffer_get_size(buffer);
  if (GST_CLOCK_TIME_IS_VALID(pts)) self->nextPts = pts + (size / NB57_FRAME_BYTES) * frame;
  gst_adapter_push(self->adapter, buffer);

  while (ret == GST_FLOW_OK && gst_adapter_available(self->adapter) >= (gsize)self->frames * NB57_FRAME_BYTES) {
    ret = flush_packet(self);
    /* A trailing piece shorter than a frame stays until its rest comes. */
  }
  return ret;
}

static gboolean gst_rtp_nb57_pay_sink_event(GstRTPBasePayload* base, GstEvent* event) {
  GstRtpNb57Pay* self = GST_RTP_NB57_PAY(base);
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_EOS:
      flush_packet(self);
      break;
    case GST_EVENT_FLUSH_STOP:
      gst_adapter_clear(self->adapter);
      self->nextPts = GST_CLOCK_TIME_NONE;
      self->marker = FALSE;
      self->started = FALSE;
      break;
    default:
      break;
  }
  return GST_RTP_BASE_PAYLOAD_CLASS(gst_rtp_nb57_pay_parent_class)->sink_event(base, event);
}

static GstStateChangeReturn gst_rtp_nb57_pay_change_state(GstElement* element, GstStateChange transition) {
  GstRtpNb57Pay* self = GST_RTP_NB57_PAY(element);
  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
    gst_adapter_clear(self->adapter);
    self->firstPts = GST_CLOCK_TIME_NONE;
    self->nextPts = GST_CLOCK_TIME_NONE;
    self->marker = FALSE;
    self->started = FALSE;
  }
  return GST_ELEMENT_CLASS(gst_rtp_nb57_pay_parent_class)->change_state(element, transition);
}

static void gst_rtp_nb57_pay_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  GstRtpNb57Pay* self = GST_RTP_NB57_PAY(object);
  switch (id) {
    case PROP_FRAMES_PER_PACKET:
      self->framesProperty = g_value_get_uint(value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

static void gst_rtp_nb57_pay_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  GstRtpNb57Pay* self = GST_RTP_NB57_PAY(object);
  switch (id) {
    case PROP_FRAMES_PER_PACKET:
      g_value_set_uint(value, self->framesProperty);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

static void gst_rtp_nb57_pay_finalize(GObject* object) {
  GstRtpNb57Pay* self = GST_RTP_NB57_PAY(object);
  g_object_unref(self->adapter);
  G_OBJECT_CLASS(gst_rtp_nb57_pay_parent_class)->finalize(object);
}

static void gst_rtp_nb57_pay_class_init(GstRtpNb57PayClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GstRTPBasePayloadClass* base_class = GST_RTP_BASE_PAYLOAD_CLASS(klass);

  object_class->set_property = gst_rtp_nb57_pay_set_property;
  object_class->get_property = gst_rtp_nb57_pay_get_property;
  object_class->finalize = gst_rtp_nb57_pay_finalize;
  element_class->change_state = GST_DEBUG_FUNCPTR(gst_rtp_nb57_pay_change_state);
  base_class->set_caps = GST_DEBUG_FUNCPTR(gst_rtp_nb57_pay_set_caps);
  base_class->handle_buffer = GST_DEBUG_FUNCPTR(gst_rtp_nb57_pay_handle_buffer);
  base_class->sink_event = GST_DEBUG_FUNCPTR(gst_rtp_nb57_pay_sink_event);

  g_object_class_install_property(
      object_class, PROP_FRAMES_PER_PACKET,
      g_param_spec_uint("frames-per-packet", "Frames per packet",
                        "nb57 frames (22.5 ms each) in one RTP packet; 0 takes them from the ptime downstream "
                        "asks for (1 when none); max-ptime limits either",
                        0, NB57_RTP_MAX_FRAMES, 0, (GParamFlags)(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));

  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "RTP nb57 payloader", "Codec/Payloader/Network/RTP",
                                        "Packs nb57 speech frames into RTP packets (1 to 32 frames each)",
                                        "nb57 developers");
  GST_DEBUG_CATEGORY_INIT(gst_rtp_nb57_pay_debug, "rtpnb57pay", 0, "nb57 RTP payloader");
}

static void gst_rtp_nb57_pay_init(GstRtpNb57Pay* self) {
  self->adapter = gst_adapter_new();
  self->firstPts = GST_CLOCK_TIME_NONE;
  self->nextPts = GST_CLOCK_TIME_NONE;
  self->marker = FALSE;
  self->started = FALSE;
  self->framesProperty = 0;
  self->frames = 1;
}
