/* SPDX-License-Identifier: Apache-2.0 */
/*
 * The receiving end of the RTP network test:
 *   rtp_receiver ADDRESS PORT PACKETS OUT.wav [rtpbin]
 * udpsrc ! rtpjitterbuffer latency=1000 do-lost=true ! rtpnb57depay !
 * nb57dec ! wavenc ! filesink (or the same through an rtpbin session in
 * place of the jitter buffer), ended by an EOS once PACKETS packets have
 * arrived (never after a time). Prints what arrived out of order and what the jitter
 * buffer counted, and fails when the jitter buffer let a packet out of
 * sequence order or the depayloader dropped one as invalid.
 */
#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct Count {
  guint expected;
  guint arrived;
  guint reordered;    /* arrivals below the highest sequence number seen */
  gint highest;       /* highest sequence number seen (unwrapped), -1 before */
  gint lastOut;       /* last sequence number the jitter buffer let out */
  guint outOfOrder;   /* packets it let out below the one before */
  GstElement* source;
} Count;

static gint unwrap(gint previous, guint16 seq) {
  if (previous < 0) return seq;
  gint v = (previous & ~0xFFFF) | seq;
  if (v < previous - 0x8000) v += 0x10000;
  if (v > previous + 0x8000) v -= 0x10000;
  return v;
}

static GstPadProbeReturn on_arrival(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  (void)pad;
  Count* c = data;
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  if (gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) {
    const gint seq = unwrap(c->highest, gst_rtp_buffer_get_seq(&rtp));
    if (c->highest >= 0 && seq < c->highest) ++c->reordered;
    if (seq > c->highest) c->highest = seq;
    gst_rtp_buffer_unmap(&rtp);
  }
  if (++c->arrived == c->expected) {
    /* The last packet goes on; the end of the stream follows it. */
    gst_element_call_async(c->source, (GstElementCallAsyncFunc)(void (*)(void))gst_element_send_event,
                           gst_event_new_eos(), NULL);
  }
  return GST_PAD_PROBE_OK;
}

static GstPadProbeReturn on_leaving(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  (void)pad;
  Count* c = data;
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  if (gst_rtp_buffer_map(GST_PAD_PROBE_INFO_BUFFER(info), GST_MAP_READ, &rtp)) {
    const gint seq = unwrap(c->lastOut, gst_rtp_buffer_get_seq(&rtp));
    if (c->lastOut >= 0 && seq <= c->lastOut) ++c->outOfOrder;
    c->lastOut = seq;
    gst_rtp_buffer_unmap(&rtp);
  }
  return GST_PAD_PROBE_OK;
}

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  if (argc != 5 && !(argc == 6 && strcmp(argv[5], "rtpbin") == 0)) {
    fprintf(stderr, "usage: rtp_receiver ADDRESS PORT PACKETS OUT.wav [rtpbin]\n");
    return 2;
  }
  const gboolean session = argc == 6;
  Count c = {(guint)strtoul(argv[3], NULL, 10), 0, 0, -1, -1, 0, NULL};
  const char* caps =
      "caps=\"application/x-rtp,media=(string)audio,clock-rate=(int)8000,encoding-name=(string)NB57,payload=(int)96\"";
  gchar* description =
      session ? g_strdup_printf("rtpbin name=rb latency=1000 do-lost=true udpsrc name=src address=%s port=%s %s "
                                "! rb.recv_rtp_sink_0 rb. ! rtpnb57depay name=depay ! nb57dec ! wavenc "
                                "! filesink location=\"%s\"",
                                argv[1], argv[2], caps, argv[4])
              : g_strdup_printf("udpsrc name=src address=%s port=%s %s "
                                "! rtpjitterbuffer name=jb latency=1000 do-lost=true ! rtpnb57depay name=depay "
                                "! nb57dec ! wavenc ! filesink location=\"%s\"",
                                argv[1], argv[2], caps, argv[4]);
  GError* error = NULL;
  GstElement* pipeline = gst_parse_launch(description, &error);
  g_free(description);
  if (pipeline == NULL) {
    fprintf(stderr, "rtp_receiver: %s\n", error->message);
    return 1;
  }
  c.source = gst_bin_get_by_name(GST_BIN(pipeline), "src");
  GstElement* jb = session ? NULL : gst_bin_get_by_name(GST_BIN(pipeline), "jb");
  GstElement* depay = gst_bin_get_by_name(GST_BIN(pipeline), "depay");
  GstPad* out = gst_element_get_static_pad(c.source, "src");
  gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_BUFFER, on_arrival, &c, NULL);
  gst_object_unref(out);
  if (jb != NULL) {
    GstPad* jb_out = gst_element_get_static_pad(jb, "src");
    gst_pad_add_probe(jb_out, GST_PAD_PROBE_TYPE_BUFFER, on_leaving, &c, NULL);
    gst_object_unref(jb_out);
  }

  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* msg = gst_bus_timed_pop_filtered(bus, GST_CLOCK_TIME_NONE, GST_MESSAGE_EOS | GST_MESSAGE_ERROR);
  int status = 0;
  if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
    GError* e = NULL;
    gst_message_parse_error(msg, &e, NULL);
    fprintf(stderr, "rtp_receiver: %s\n", e->message);
    g_error_free(e);
    status = 1;
  }
  gst_message_unref(msg);
  GstStructure* stats = NULL;
  if (jb != NULL) g_object_get(jb, "stats", &stats, NULL);
  guint64 pushed = 0, lost = 0, late = 0, invalid = 0;
  if (stats != NULL) {
    gst_structure_get_uint64(stats, "num-pushed", &pushed);
    gst_structure_get_uint64(stats, "num-lost", &lost);
    gst_structure_get_uint64(stats, "num-late", &late);
    gst_structure_free(stats);
  }
  g_object_get(depay, "invalid-packets", &invalid, NULL);
  printf("arrived=%u reordered=%u pushed=%" G_GUINT64_FORMAT " lost=%" G_GUINT64_FORMAT " late=%" G_GUINT64_FORMAT
         " invalid=%" G_GUINT64_FORMAT " out_of_order=%u\n",
         c.arrived, c.reordered, pushed, lost, late, invalid, c.outOfOrder);
  if (c.outOfOrder != 0 || invalid != 0) status = 1;
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(bus);
  gst_object_unref(depay);
  if (jb != NULL) gst_object_unref(jb);
  gst_object_unref(c.source);
  gst_object_unref(pipeline);
  return status;
}
