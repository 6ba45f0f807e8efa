/* SPDX-License-Identifier: Apache-2.0 */
/*
 * rtpnb57pay, rtpnb57depay and nb57enc's silence suppression in
 * GStreamer's test harness. References are the codec library's own frames
 * and the payload format of doc/rtp.md.
 */
#include <gst/check/gstcheck.h>
#include <gst/check/gstharness.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <string.h>

#include "nb57/codec.h"

/* Serves twice: as the input caps of the payloader harness and as the exact caps the depayloader
   must put out, where gst_caps_is_equal compares every field and its type. */
#define CODED_CAPS "audio/x-nb57, rate=(int)8000, channels=(int)1, framed=(boolean)true"
#define PCM_CAPS "audio/x-raw, format=(string)S16LE, layout=(string)interleaved, rate=(int)8000, channels=(int)1"
/* The payload number has to agree with pt=96 in payloader() and with the type rtp_packet() writes. */
#define RTP_CAPS "application/x-rtp, media=(string)audio, clock-rate=(int)8000, encoding-name=(string)NB57, payload=(int)96"
/* The product is formed before the division, so nothing is lost: 1000000000 * 180 / 8000 =
   22500000 ns exactly, and i * FRAME_NS never drifts from the sample count. */
#define FRAME_NS (GST_SECOND * NB57_FRAME_SAMPLES / NB57_SAMPLE_RATE)

/* The returned buffer belongs to the caller, who frees it with g_free. An unreadable file fails
   the test here, so callers need no check of their own. */
static guint8* load_file(const char* name, gsize* size) {
  gchar* path = g_build_filename(NB57_TEST_DATA_DIR, name, NULL);
  gchar* data = NULL;
  fail_unless(g_file_get_contents(path, &data, size, NULL), "cannot read %s", path);
  g_free(path);
  return (guint8*)data;
}

/* Frame i of a recognisable test stream: every byte says which frame. */
static void test_frame(guint i, guint8* out) {
  /* Frame 1 holds 7, 8, 9 and so on, frame 2 starts at 14. Byte 0 is i * 7, from which
     pull_packets() gets the frame number back, so i must stay below 37 or the byte wraps. */
  for (guint b = 0; b < NB57_FRAME_BYTES; ++b) out[b] = (guint8)(i * 7 + b);
  out[6] &= 0x1F; /* spare bits clear, as the encoder writes them */
}

/* Builds test frame i as one timed buffer. The payloader can see a gap only through the PTS and
   duration set here, so callers model silence by skipping values of pts. The stack array may go
   out of scope because memdup copies it. */
static void push_frame(GstHarness* h, guint i, GstClockTime pts, gboolean marker) {
  guint8 bytes[NB57_FRAME_BYTES];
  test_frame(i, bytes);
  GstBuffer* b = gst_buffer_new_memdup(bytes, sizeof bytes);
  GST_BUFFER_PTS(b) = pts;
  GST_BUFFER_DURATION(b) = FRAME_NS;
  if (marker) GST_BUFFER_FLAG_SET(b, GST_BUFFER_FLAG_MARKER);
  /* The push takes over the reference to b, so there is no unref here. */
  fail_unless_equals_int(gst_harness_push(h, b), GST_FLOW_OK);
}

typedef struct Packet {
  guint32 timestamp;
  gboolean marker;
  guint frames;
  guint first; /* the test frame its payload starts with */
} Packet;

/* Takes every packet the payloader gave and checks each payload is whole
 * test frames in order. */
static guint pull_packets(GstHarness* h, Packet* out, guint max) {
  /* Drains what is queued at the moment and does not wait. Callers therefore push EOS first, which
     makes the payloader give out a last packet that is not full. */
  guint n = 0;
  GstBuffer* b;
  while ((b = gst_harness_try_pull(h)) != NULL) {
    /* Must come before the writes to out[n], since max is the size of the caller's array. */
    fail_unless(n < max);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    fail_unless(gst_rtp_buffer_map(b, GST_MAP_READ, &rtp));
    const guint size = gst_rtp_buffer_get_payload_len(&rtp);
    /* An empty payload has to fail here, because p[0] is read below to find the first frame. */
    fail_unless(size > 0 && size % NB57_FRAME_BYTES == 0, "payload of %u bytes", size);
    const guint8* p = gst_rtp_buffer_get_payload(&rtp);
    out[n].timestamp = gst_rtp_buffer_get_timestamp(&rtp);
    out[n].marker = gst_rtp_buffer_get_marker(&rtp);
    out[n].frames = size / NB57_FRAME_BYTES;
    /* Byte 0 of a test frame is its number times 7 and is not masked: a payload starting with 35
       begins with frame 5. The loop below then proves the guess by comparing all the bytes of
       every frame. */
    out[n].first = p[0] / 7u;
    for (guint f = 0; f < out[n].frames; ++f) {
      guint8 want[NB57_FRAME_BYTES];
      test_frame(out[n].first + f, want);
      fail_unless(memcmp(p + f * NB57_FRAME_BYTES, want, NB57_FRAME_BYTES) == 0, "packet %u frame %u", n, f);
    }
    fail_unless_equals_int(gst_rtp_buffer_get_payload_type(&rtp), 96);
    /* p points into the mapped buffer, so the unmap has to wait until the payload has been
       compared. */
    gst_rtp_buffer_unmap(&rtp);
    gst_buffer_unref(b);
    ++n;
  }
  return n;
}

/* Returns a payloader ready for push_frame(); the caller tears it down. A null downstream_caps
   leaves downstream without limits of its own. */
static GstHarness* payloader(const char* properties, const char* downstream_caps) {
  gchar* description = g_strdup_printf("rtpnb57pay pt=96 %s", properties);
  GstHarness* h = gst_harness_new_parse(description);
  g_free(description);
  /* Has to precede the source caps: setting those sends the caps event on which the element
     negotiates, and by then downstream's ptime and maxptime must be visible. */
  if (downstream_caps != NULL) gst_harness_set_sink_caps_str(h, downstream_caps);
  gst_harness_set_src_caps_str(h, CODED_CAPS);
  return h;
}

GST_START_TEST(packets_carry_whole_frames_stamped_with_their_first_sample) {
  /* Frames per packet: the property, else downstream's ptime, limited by
   * max-ptime and downstream's maxptime. */
  const struct {
    const char* properties;
    const char* caps;
    /* With 22.5 ms a frame, ptime 90 gives 4 and ptime 45 gives 2. A maxptime of 70 has room for 3
       (67.5 ms), and max-ptime 45000000 ns for 2. The last case allows 10 ms, less than one frame,
       and still expects 1. ptime is tried both as a string and as an unsigned integer. */
    guint frames;
  } cases[] = {
      {"", NULL, 1},
      {"frames-per-packet=4", NULL, 4},
      {"", "application/x-rtp, ptime=(string)90", 4},
      {"", "application/x-rtp, ptime=(uint)45", 2},
      {"frames-per-packet=8", "application/x-rtp, maxptime=(string)70", 3},
      {"frames-per-packet=8 max-ptime=45000000", NULL, 2},
      {"max-ptime=10000000", "application/x-rtp, ptime=(string)180", 1},
  };
  for (gsize k = 0; k < G_N_ELEMENTS(cases); ++k) {
    GstHarness* h = payloader(cases[k].properties, cases[k].caps);
    const guint total = 10;
    for (guint i = 0; i < total; ++i) push_frame(h, i, i * FRAME_NS, FALSE);
    /* Ten frames seldom divide evenly, so the end of the stream has to push out the remainder. */
    fail_unless(gst_harness_push_event(h, gst_event_new_eos()));
    Packet p[16];
    const guint n = pull_packets(h, p, 16);
    const guint per = cases[k].frames;
    fail_unless(n > 0, "case %zu", k);
    /* Rounds up: with 4 frames per packet, (10 + 3) / 4 = 3 packets, holding 4, 4 and 2 frames. */
    fail_unless_equals_int(n, (total + per - 1) / per);
    /* Timestamps are compared as differences from the first packet because an RTP stream may start
       at an arbitrary value. The unsigned subtraction stays right even if the 32-bit timestamp
       wraps between packets. */
    for (guint i = 0; i < n; ++i) {
      fail_unless_equals_int(p[i].first, i * per);
      fail_unless_equals_int(p[i].frames, MIN(per, total - i * per));
      /* 8000 Hz clock: each packet's time is its first frame's first sample. */
      fail_unless_equals_int((gint)(p[i].timestamp - p[0].timestamp), (gint)(i * per * NB57_FRAME_SAMPLES));
      /* No frame was pushed with the marker flag, so the mark on the first packet comes from the
         payloader itself, for the start of the stream. */
      fail_unless_equals_int(p[i].marker, i == 0);
    }
    /* The caps carry the SDP parameters. */
    GstCaps* caps = gst_pad_get_current_caps(h->sinkpad);
    /* The structure belongs to the caps, so the strings read from it are valid only until the
       unref below. */
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    gchar* frames = g_strdup_printf("%u", per);
    fail_unless_equals_string(gst_structure_get_string(s, "encoding-name"), "NB57");
    fail_unless_equals_string(gst_structure_get_string(s, "frames"), frames);
    gint rate = 0;
    fail_unless(gst_structure_get_int(s, "clock-rate", &rate) && rate == 8000);
    g_free(frames);
    gst_caps_unref(caps);
    gst_harness_teardown(h);
  }
}
GST_END_TEST;

GST_START_TEST(a_gap_in_time_ends_the_packet_and_a_talkspurt_sets_the_marker) {
  GstHarness* h = payloader("frames-per-packet=4", NULL);
  /* Frames 0-2, then 3 and 4 left out (silence), frame 5 starts a talkspurt. */
  for (guint i = 0; i < 3; ++i) push_frame(h, i, i * FRAME_NS, FALSE);
  /* Frames 5 to 11 are seven in a row: a full packet of 5-8, then 9-11, which is cut short by the
     jump to frame 20. */
  for (guint i = 5; i < 12; ++i) push_frame(h, i, i * FRAME_NS, i == 5);
  /* Frame 20 follows a gap without the encoder's flag: a packet of its own. */
  push_frame(h, 20, 20 * FRAME_NS, FALSE);
  fail_unless(gst_harness_push_event(h, gst_event_new_eos()));
  Packet p[8];
  const guint n = pull_packets(h, p, 8);
  fail_unless_equals_int(n, 4);
  /* Frame 20 is alone in its packet and leaves only with the EOS; the other short packets are
     ended by a gap. */
  const guint want_first[] = {0, 5, 9, 20}, want_frames[] = {3, 4, 3, 1};
  /* The first mark is the start of the stream and the second is frame 5's flag. Frame 9 merely
     continues a talkspurt, and frame 20 shows that a gap alone sets no marker. */
  const gboolean marker[] = {TRUE, TRUE, FALSE, FALSE};
  for (guint i = 0; i < n; ++i) {
    fail_unless_equals_int(p[i].first, want_first[i]);
    fail_unless_equals_int(p[i].frames, want_frames[i]);
    fail_unless_equals_int(p[i].marker, marker[i]);
    /* The timestamp has to run on through silence: the packets lie 0, 900, 1620 and 3600 ticks
       after the first, not at the count of samples sent. */
    fail_unless_equals_int((gint)(p[i].timestamp - p[0].timestamp), (gint)(want_first[i] * NB57_FRAME_SAMPLES));
  }
  gst_harness_teardown(h);
}
GST_END_TEST;

/* Makes a packet by hand, so that sizes the payloader would not produce can be tried. The returned
   buffer is handed to gst_harness_push, which takes it over. */
static GstBuffer* rtp_packet(guint16 seq, guint32 timestamp, const guint8* payload, guint size, gboolean marker) {
  GstBuffer* b = gst_rtp_buffer_new_allocate(size, 0, 0);
  GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
  fail_unless(gst_rtp_buffer_map(b, GST_MAP_WRITE, &rtp));
  gst_rtp_buffer_set_payload_type(&rtp, 96);
  gst_rtp_buffer_set_seq(&rtp, seq);
  gst_rtp_buffer_set_timestamp(&rtp, timestamp);
  gst_rtp_buffer_set_marker(&rtp, marker);
  /* With no payload there is nothing to copy and possibly no address to copy to. */
  if (size != 0) memcpy(gst_rtp_buffer_get_payload(&rtp), payload, size);
  gst_rtp_buffer_unmap(&rtp);
  /* Ticks become nanoseconds at 8000 Hz: timestamp 540 gives 67500000 ns, three frames after the
     start. */
  GST_BUFFER_PTS(b) = gst_util_uint64_scale_int(timestamp, GST_SECOND, NB57_SAMPLE_RATE);
  return b;
}

GST_START_TEST(the_depayloader_gives_each_frame_and_drops_odd_payloads) {
  GstHarness* h = gst_harness_new("rtpnb57depay");
  gst_harness_set_src_caps_str(h, RTP_CAPS);
  guint8 payload[3 * NB57_FRAME_BYTES];
  for (guint f = 0; f < 3; ++f) test_frame(f, payload + f * NB57_FRAME_BYTES);
  /* Three frames; then a payload one byte short, an empty one and one of
   * 2.5 frames, each dropped; then one frame. */
  fail_unless_equals_int(gst_harness_push(h, rtp_packet(1, 0, payload, 21, TRUE)), GST_FLOW_OK);
  /* A bad payload is not a stream error: the push still returns GST_FLOW_OK and the packets after
     it must get through. */
  fail_unless_equals_int(gst_harness_push(h, rtp_packet(2, 540, payload, 20, FALSE)), GST_FLOW_OK);
  fail_unless_equals_int(gst_harness_push(h, rtp_packet(3, 1080, payload, 0, FALSE)), GST_FLOW_OK);
  fail_unless_equals_int(gst_harness_push(h, rtp_packet(4, 1620, payload, 17, FALSE)), GST_FLOW_OK);
  /* Offset 14 is the third test frame, which is why the last entry of frames[] is 2 and not 0. */
  fail_unless_equals_int(gst_harness_push(h, rtp_packet(5, 2160, payload + 14, 7, FALSE)), GST_FLOW_OK);
  /* The three frames of the first packet share one RTP timestamp, so the depayloader must space
     them itself, 180 ticks or 22.5 ms apart. */
  const guint32 times[] = {0, 180, 360, 2160};
  const guint frames[] = {0, 1, 2, 2};
  for (guint i = 0; i < 4; ++i) {
    GstBuffer* b = gst_harness_pull(h);
    fail_unless(b != NULL);
    fail_unless_equals_int(gst_buffer_get_size(b), NB57_FRAME_BYTES);
    guint8 want[NB57_FRAME_BYTES], got[NB57_FRAME_BYTES];
    test_frame(frames[i], want);
    gst_buffer_extract(b, 0, got, sizeof got);
    fail_unless(memcmp(got, want, sizeof got) == 0, "frame %u", i);
    fail_unless_equals_uint64(GST_BUFFER_PTS(b), gst_util_uint64_scale_int(times[i], GST_SECOND, 8000));
    fail_unless_equals_uint64(GST_BUFFER_DURATION(b), FRAME_NS);
    gst_buffer_unref(b);
  }
  /* A fifth buffer would mean that part of a dropped payload got out. */
  fail_unless(gst_harness_try_pull(h) == NULL);
  /* g_object_get writes through this pointer with the property's own width, so the variable has to
     be a 64-bit one. */
  guint64 invalid = 0;
  g_object_get(h->element, "invalid-packets", &invalid, NULL);
  fail_unless_equals_uint64(invalid, 3);
  GstCaps* caps = gst_pad_get_current_caps(h->sinkpad);
  GstCaps* coded = gst_caps_from_string(CODED_CAPS);
  fail_unless(gst_caps_is_equal(caps, coded));
  gst_caps_unref(coded);
  gst_caps_unref(caps);
  gst_harness_teardown(h);
}
GST_END_TEST;

/* Encodes PCM through nb57enc with the given properties; returns the frames
 * with the time of each (in frames from the start). */
static guint encode_through(const guint8* pcm, gsize size, const char* properties, guint8* frames, guint* at,
                            guint max, guint* markers) {
  /* Runs one complete encode in a harness of its own, so two calls with different properties share
     no encoder state. frames must hold max frames and at must hold max entries. */
  gchar* description = g_strdup_printf("nb57enc %s", properties);
  GstHarness* h = gst_harness_new_parse(description);
  g_free(description);
  gst_harness_set_src_caps_str(h, PCM_CAPS);
  /* The whole signal goes in as a single buffer, which leaves the cutting into frames and their
     time stamps to the encoder. */
  GstBuffer* in = gst_buffer_new_memdup(pcm, size);
  GST_BUFFER_PTS(in) = 0;
  GST_BUFFER_DURATION(in) = gst_util_uint64_scale_int(size / 2, GST_SECOND, NB57_SAMPLE_RATE);
  fail_unless_equals_int(gst_harness_push(h, in), GST_FLOW_OK);
  fail_unless(gst_harness_push_event(h, gst_event_new_eos()));
  guint n = 0;
  *markers = 0;
  GstBuffer* b;
  while ((b = gst_harness_try_pull(h)) != NULL) {
    fail_unless(n < max);
    fail_unless_equals_int(gst_buffer_get_size(b), NB57_FRAME_BYTES);
    gst_buffer_extract(b, 0, frames + n * NB57_FRAME_BYTES, NB57_FRAME_BYTES);
    /* Half a frame is added to round to the nearest one: a PTS of 44999999 ns gives frame 2, where
       plain division would give 1. */
    at[n] = (guint)((GST_BUFFER_PTS(b) + FRAME_NS / 2) / FRAME_NS);
    if (GST_BUFFER_FLAG_IS_SET(b, GST_BUFFER_FLAG_MARKER)) ++*markers;
    gst_buffer_unref(b);
    ++n;
  }
  gst_harness_teardown(h);
  return n;
}

GST_START_TEST(silence_suppression_leaves_out_inactive_frames_only) {
  /* Speech, then 4 s of digital silence (178 frames), then the speech again. */
  gsize speech_size = 0;
  guint8* speech = load_file("speech_low.raw", &speech_size);
  /* Cuts the speech to whole frames of 360 bytes. The silence and the second copy then start on
     frame boundaries, and total is exact. */
  speech_size -= speech_size % (2 * NB57_FRAME_SAMPLES);
  const gsize silence = 2 * NB57_FRAME_SAMPLES * 178;
  const gsize size = 2 * speech_size + silence;
  /* The zero fill is the silence itself; only the two ends are overwritten with speech. */
  guint8* pcm = g_malloc0(size);
  memcpy(pcm, speech, speech_size);
  memcpy(pcm + speech_size + silence, speech, speech_size);
  const guint total = (guint)(size / (2 * NB57_FRAME_SAMPLES));

  guint8* all = g_malloc(total * NB57_FRAME_BYTES);
  guint8* kept = g_malloc(total * NB57_FRAME_BYTES);
  guint* at_all = g_new(guint, total);
  guint* at_kept = g_new(guint, total);
  guint markers = 0;
  /* Without suppression each input frame gives one output frame, so position k in all is the frame
     at time k. The comparison below relies on this. */
  fail_unless_equals_int(encode_through(pcm, size, "", all, at_all, total, &markers), total);
  fail_unless_equals_int(markers, 0);
  const guint sent = encode_through(pcm, size, "dtx=true dtx-hangover=4 dtx-interval=8", kept, at_kept, total, &markers);

  /* Every frame sent is the frame the encoder writes without suppression
   * (no new frame type, spare bits 0), at its own time. */
  for (guint i = 0; i < sent; ++i) {
    /* at_kept[i] is a time in frames and serves as the index into the full encoding. Equality also
       shows that the encoder's state runs on through the frames it leaves out. */
    fail_unless(memcmp(kept + i * NB57_FRAME_BYTES, all + at_kept[i] * NB57_FRAME_BYTES, NB57_FRAME_BYTES) == 0,
                "frame at %u", at_kept[i]);
    fail_unless_equals_int(kept[i * NB57_FRAME_BYTES + 6] >> 5, 0);
  }
  /* In the silence the frames left out lie in runs of 7 between updates
   * (8 frames apart), after 4 frames of hangover; each talkspurt after a
   * run is marked. */
  const guint silent_first = (guint)(speech_size / (2 * NB57_FRAME_SAMPLES));
  const guint silent_frames = (guint)(silence / (2 * NB57_FRAME_SAMPLES));
  guint in_silence = 0;
  for (guint i = 0; i < sent; ++i) {
    /* The first 20 silent frames are skipped to let the activity decision and the hangover settle
       before the spacing is checked. */
    if (at_kept[i] >= silent_first + 20 && at_kept[i] < silent_first + silent_frames) {
      ++in_silence;
      /* Checked only if the previous frame sent also lies past the settling time; the step from
         before it may have another length. */
      if (i > 0 && at_kept[i - 1] >= silent_first + 20) fail_unless_equals_int(at_kept[i] - at_kept[i - 1], 8);
    }
  }
  /* 178 - 20 leaves 158 frames and 158 / 8 = 19, so 18 to 20 updates pass, as the phase of the
     updates within the window is not fixed. */
  fail_unless(in_silence >= (silent_frames - 20) / 8 - 1 && in_silence <= (silent_frames - 20) / 8 + 1,
              "%u updates in %u silent frames", in_silence, silent_frames - 20);
  fail_unless(markers >= 1);
  /* 178 * 3 / 4 = 133 in integers, so more than 133 frames must have been left out of the whole
     signal. */
  fail_unless(sent < total - silent_frames * 3 / 4, "%u of %u sent", sent, total);
  g_free(at_all);
  g_free(at_kept);
  g_free(all);
  g_free(kept);
  g_free(pcm);
  g_free(speech);
}
GST_END_TEST;

static Suite* rtp_suite(void) {
  Suite* s = suite_create("nb57 RTP");
  TCase* tc = tcase_create("rtp");
  /* No time limit (0): a loaded machine is slow, not wrong. */
  tcase_set_timeout(tc, 0);
  suite_add_tcase(s, tc);
  tcase_add_test(tc, packets_carry_whole_frames_stamped_with_their_first_sample);
  tcase_add_test(tc, a_gap_in_time_ends_the_packet_and_a_talkspurt_sets_the_marker);
  tcase_add_test(tc, the_depayloader_gives_each_frame_and_drops_odd_payloads);
  tcase_add_test(tc, silence_suppression_leaves_out_inactive_frames_only);
  return s;
}

/* Expands to a main() that runs rtp_suite(); the argument has to match the first part of that
   function's name. */
GST_CHECK_MAIN(rtp);
