/* SPDX-License-Identifier: Apache-2.0 */
/*
 * nb57enc and nb57dec in GStreamer's test harness. The references are the
 * codec library (encoding) and the plug-in's decoding stream driven through
 * the host stand-in, exactly as the nb57 tool decodes (decoding, warp and
 * comfort noise).
 */
#include <gst/audio/audio.h>
#include <gst/check/gstcheck.h>
#include <gst/check/gstharness.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "nb57/codec.h"
#include "nb57/host.h"
#include "nb57/stream_decoder.h"

/* Runs the encoder and decoder elements in a GStreamer harness and compares their output byte for
   byte with references computed outside GStreamer. The encoder is checked against direct codec
   calls, the decoder mostly against a stream opened through a provider that main loads before the
   tests run. A typical test builds the reference, pushes the same input through a harness, sends
   end of stream, then pulls the result and compares sizes and bytes. The provider handle is the
   one piece of shared state, so the tests must run in the process that loaded it. */
#define CODED_CAPS "audio/x-nb57, rate=(int)8000, channels=(int)1, framed=(boolean)true"
/* The encoder's one accepted input format; the refusal test further down changes one field of it
   at a time. */
#define PCM_CAPS "audio/x-raw, format=(string)S16LE, layout=(string)interleaved, rate=(int)8000, channels=(int)1"
/* With 180 samples at 8000 Hz a frame lasts exactly 22,500,000 ns, so f * FRAME_NS gives the start
   of frame f with no rounding error, however large f is. */
#define FRAME_NS (GST_SECOND * NB57_FRAME_SAMPLES / NB57_SAMPLE_RATE)

/* ---- fixtures and references ------------------------------------------ */

typedef struct Bytes {
  /* Heap memory from GLib in most uses, released by the caller with g_free. One test wraps the
     memory of a GByteArray instead and must free it through the array. */
  guint8* data;
  gsize size;
} Bytes;

/* Returns the whole file in memory that the caller frees. A missing or unreadable fixture fails
   the test here rather than giving an empty input that could pass a comparison. */
static Bytes load_file(const char* name) {
  gchar* path = g_build_filename(NB57_TEST_DATA_DIR, name, NULL);
  Bytes b = {NULL, 0};
  GError* error = NULL;
  fail_unless(g_file_get_contents(path, (gchar**)&b.data, &b.size, &error), "cannot read %s", path);
  g_free(path);
  return b;
}

/* N samples -> ceil(N / 180) frames, the last padded with silence. */
static Bytes reference_encode(const Bytes* pcm) {
  CodecHandle* enc = NULL;
  fail_unless(codec_encoder_create(&enc) == CODEC_OK);
  const gsize samples = pcm->size / 2;
  /* Rounds up: 181 samples give (181 + 179) / 180 = 2 frames, 180 give 1 and 0 give 0. */
  const gsize frames = (samples + NB57_FRAME_SAMPLES - 1) / NB57_FRAME_SAMPLES;
  /* The extra byte keeps the allocation non-empty: g_malloc0(0) returns NULL, and an input of no
     samples should still give a valid pointer with size 0. */
  Bytes out = {g_malloc0(frames * NB57_FRAME_BYTES + 1), frames * NB57_FRAME_BYTES};
  for (gsize f = 0; f < frames; ++f) {
    /* Cleared anew for each frame, so when the samples run out inside the last frame the rest of
       it is silence and not the previous frame's samples. */
    int16_t in[NB57_FRAME_SAMPLES] = {0};
    for (gsize i = 0; i < NB57_FRAME_SAMPLES && f * NB57_FRAME_SAMPLES + i < samples; ++i) {
      const gsize at = 2 * (f * NB57_FRAME_SAMPLES + i);
      /* Builds the sample from its low and high byte, so the S16LE fixture reads the same on a
         big-endian host. */
      in[i] = (int16_t)(guint16)(pcm->data[at] | (pcm->data[at + 1] << 8));
    }
    /* Filled by position, so this line depends on the order of the fields in FrameIO. Each frame
       writes directly into its own slot of the output. */
    FrameIO io = {in, 0, out.data + f * NB57_FRAME_BYTES, NB57_FRAME_BYTES, 0, 0, 0, 0};
    fail_unless(codec_encode_frame(enc, &io) == CODEC_OK);
  }
  codec_encoder_destroy(&enc);
  return out;
}

/* A speech fixture's frames, as the codec library encodes it. */
static Bytes coded_fixture(const char* name) {
  Bytes pcm = load_file(name);
  const Bytes coded = reference_encode(&pcm);
  g_free(pcm.data);
  return coded;
}

/* Read position of an in-memory coded file. It borrows the bytes, which must outlive the stream
   that reads through it. */
typedef struct Source {
  const Bytes* bytes;
  gsize pos;
} Source;

/* Hands the stream its input: `user` carries the Source pointer given at open. The offset is
   ignored and bytes are served in sequence, so this works only for a reader that goes straight
   through the file. Near the end it returns fewer bytes than asked, and then 0. */
static HostWord NB57_HOSTCALL source_fetch(HostWord user, HostWord destination, HostWord bytes, HostWord offset) {
  (void)offset;
  Source* s = (Source*)user;
  const gsize n = MIN((gsize)bytes, s->bytes->size - s->pos);
  memcpy((void*)destination, s->bytes->data + s->pos, n);
  s->pos += n;
  return (HostWord)n;
}

/* Set once in main before the suite runs and only read afterwards; both stream references need it. */
static HostWord g_decoding_provider;

/* The decoding stream's output for `coded` at `warp`; after `switch_after`
 * output frames the warp becomes `warp2` and `comfort` comfort-noise frames
 * are asked for (either may be left as it was). */
static Bytes stream_decode(const Bytes* coded, float warp, gsize switch_after, float warp2, int comfort) {
  /* Lives on this function's stack while the stream holds its address, so the stream has to be
     closed before the function returns. */
  Source source = {coded, 0};
  const HostWord stream =
      zeph_stream_open(g_decoding_provider, (HostWord)&source, source_fetch, (HostWord)coded->size);
  fail_unless(stream != 0);
  fail_unless(zeph_stream_set_preference(g_decoding_provider, stream, "Warp factor", hostword_from_float(warp), NULL));
  GByteArray* out = g_byte_array_new();
  /* Room for exactly one output frame of 16-bit samples, 360 bytes, so each pass of the loop
     counts as one output frame. */
  guint8 frame[2 * NB57_FRAME_SAMPLES];
  for (gsize f = 0;; ++f) {
    /* Checked before the frame is made: with switch_after 40, frames 0 to 39 use `warp` and frame
       40 is the first with `warp2`. Passing G_MAXSIZE means the switch is not reached. */
    if (f == switch_after) {
      fail_unless(zeph_stream_set_preference(g_decoding_provider, stream, "Warp factor", hostword_from_float(warp2),
                                             NULL));
      if (comfort > 0) {
        fail_unless(zeph_stream_set_preference(g_decoding_provider, stream, "Comfort noise frames",
                                               hostword_from_int(comfort), NULL));
      }
    }
    const HostWord got = zeph_stream_process(g_decoding_provider, stream, frame, sizeof frame);
    g_byte_array_append(out, frame, (guint)got);
    /* A short read marks the end of the stream. Its bytes are appended first so that a partial or
       empty last read is handled alike. */
    if (got < sizeof frame) break;
  }
  zeph_stream_close(g_decoding_provider, stream);
  Bytes b;
  b.size = out->len;
  /* FALSE frees only the array wrapper and hands its memory to the caller, so the length has to be
     read before this call. */
  b.data = g_byte_array_free(out, FALSE);
  return b;
}

/* The decoding stream's output for `coded` at `warp`, with the "Comfort
 * noise frames" preference set to counts[i] when ats[i] output frames are
 * out (ats ascending), as the tool's --comfort-noise AT:COUNT does. */
static Bytes stream_decode_requests(const Bytes* coded, float warp, const guint64* ats, const int* counts, gsize n) {
  Source source = {coded, 0};
  const HostWord stream =
      zeph_stream_open(g_decoding_provider, (HostWord)&source, source_fetch, (HostWord)coded->size);
  fail_unless(stream != 0);
  fail_unless(zeph_stream_set_preference(g_decoding_provider, stream, "Warp factor", hostword_from_float(warp), NULL));
  GByteArray* out = g_byte_array_new();
  guint8 frame[2 * NB57_FRAME_SAMPLES];
  gsize next = 0;
  for (guint64 f = 0;; ++f) {
    /* A loop and not a single test, so that requests due at the same output frame are all made
       before that frame is produced. A request placed beyond the end of the output is not made at
       all. */
    for (; next < n && ats[next] <= f; ++next) {
      fail_unless(zeph_stream_set_preference(g_decoding_provider, stream, "Comfort noise frames",
                                             hostword_from_int(counts[next]), NULL));
    }
    const HostWord got = zeph_stream_process(g_decoding_provider, stream, frame, sizeof frame);
    g_byte_array_append(out, frame, (guint)got);
    if (got < sizeof frame) break;
  }
  zeph_stream_close(g_decoding_provider, stream);
  Bytes b;
  b.size = out->len;
  b.data = g_byte_array_free(out, FALSE);
  return b;
}

/* The first input frame from `from` on after which decoding (with `comfort`
 * comfort-noise frames first) has just given samples, so that no dropped
 * frame lies between the last output and what follows, and the output
 * frames made by then. */
static gsize frame_after_output(const Bytes* coded, float warp, guint64 comfort, gsize from, guint64* output_frames) {
  /* Finds a place to cut the input where the decoder holds no skipped frame. At warp 0.2 about
     five input frames go into one output frame, so many pushes give no samples, and a cut after
     one of those would not line up with an output-frame count. */
  CodecStreamDecoder* d = NULL;
  fail_unless(codec_stream_decoder_create(&d) == CODEC_OK);
  fail_unless(codec_stream_decoder_set_warp(d, warp) == CODEC_OK);
  fail_unless(codec_stream_decoder_conceal(d, comfort, CODEC_CONCEAL_COMFORT, NULL) == CODEC_OK);
  gsize f = 0;
  gboolean gave = FALSE;
  /* Goes on past `from` until a push has given output. The value returned is the number of frames
     pushed, which is also the index of the next one; if no such push comes, it ends at the end of
     the input. */
  for (; f * NB57_FRAME_BYTES < coded->size && (f < from || !gave); ++f) {
    fail_unless(codec_stream_decoder_push(d, coded->data + f * NB57_FRAME_BYTES, NB57_FRAME_BYTES, NULL) == CODEC_OK);
    int16_t pcm[NB57_FRAME_SAMPLES];
    size_t got = 0;
    /* Reset for each push, so the flag tells about the latest frame only. */
    gave = FALSE;
    /* Pulls until nothing is left, so that the samples of one push are not mistaken for those of
       the next and the state read below counts all output so far. */
    do {
      codec_stream_decoder_pull(d, pcm, NB57_FRAME_SAMPLES, &got);
      gave = gave || got > 0;
    } while (got > 0);
  }
  CodecStreamState st;
  codec_stream_decoder_get_state(d, &st);
  *output_frames = st.framesOut;
  codec_stream_decoder_destroy(&d);
  return f;
}

/* Returns a new copy with frames from to from + count - 1 cut out. The range must lie inside
   `coded`, because the sizes are unsigned and would wrap. The caller frees the copy. */
static Bytes without_frames(const Bytes* coded, gsize from, gsize count) {
  Bytes b;
  b.size = coded->size - count * NB57_FRAME_BYTES;
  b.data = g_malloc(b.size);
  memcpy(b.data, coded->data, from * NB57_FRAME_BYTES);
  memcpy(b.data + from * NB57_FRAME_BYTES, coded->data + (from + count) * NB57_FRAME_BYTES,
         coded->size - (from + count) * NB57_FRAME_BYTES);
  return b;
}

/* ---- harness helpers ---------------------------------------------------- */

/* Pulls every buffer; checks that timestamps run on without a gap and that
 * durations add up to the samples. Returns the concatenated bytes. */
static Bytes pull_all_for(GstHarness* h, gboolean pcm, guint64 input_samples) {
  /* Takes what is already queued and does not wait, so the tests push their input and end of
     stream first. With input_samples above 0, that number replaces the count derived from the
     bytes when the durations are checked. */
  GByteArray* all = g_byte_array_new();
  GstClockTime next = GST_CLOCK_TIME_NONE;
  guint64 samples = 0;
  GstClockTime total = 0;
  GstBuffer* b;
  while ((b = gst_harness_try_pull(h)) != NULL) {
    GstMapInfo map;
    fail_unless(gst_buffer_map(b, &map, GST_MAP_READ));
    g_byte_array_append(all, map.data, (guint)map.size);
    const GstClockTime pts = GST_BUFFER_PTS(b);
    const GstClockTime dur = GST_BUFFER_DURATION(b);
    fail_unless(GST_CLOCK_TIME_IS_VALID(pts) && GST_CLOCK_TIME_IS_VALID(dur));
    /* The first buffer has no predecessor, so its timestamp is only required to be valid. */
    if (GST_CLOCK_TIME_IS_VALID(next)) {
      /* within a nanosecond: durations are rounded to whole nanoseconds */
      fail_unless(pts + 1 >= next && pts <= next + 1, "timestamp %" G_GUINT64_FORMAT " after %" G_GUINT64_FORMAT,
                  pts, next);
    }
    next = pts + dur;
    total += dur;
    /* PCM is counted by its 2-byte samples, coded data by whole frames of 180 samples each. */
    samples += pcm ? map.size / 2 : (map.size / NB57_FRAME_BYTES) * NB57_FRAME_SAMPLES;
    gst_buffer_unmap(b, &map);
    gst_buffer_unref(b);
  }
  /* Needed for a padded last frame: 181 input samples encode to 2 frames, which count as 360
     samples by their size, while the durations add up to 181. */
  if (input_samples > 0) samples = input_samples;
  if (samples > 0) {
    const GstClockTime expected = gst_util_uint64_scale_int(samples, GST_SECOND, NB57_SAMPLE_RATE);
    /* The microsecond of slack covers the rounding of each buffer's duration, which can add up
       over many buffers. */
    fail_unless(total + 1000 >= expected && total <= expected + 1000,
                "durations add up to %" G_GUINT64_FORMAT " ns for %" G_GUINT64_FORMAT " samples", total, samples);
  }
  Bytes out;
  out.size = all->len;
  out.data = g_byte_array_free(all, FALSE);
  return out;
}

static Bytes pull_all(GstHarness* h, gboolean pcm) { return pull_all_for(h, pcm, 0); }

/* Copies the data, so the caller keeps its own memory; the harness takes over the buffer itself. A
   test that expects a refusal has to push directly, since this helper insists on GST_FLOW_OK. */
static void push_bytes(GstHarness* h, const guint8* data, gsize size, GstClockTime pts, GstClockTime duration) {
  GstBuffer* b = gst_buffer_new_memdup(data, size);
  GST_BUFFER_PTS(b) = pts;
  GST_BUFFER_DURATION(b) = duration;
  fail_unless_equals_int(gst_harness_push(h, b), GST_FLOW_OK);
}

/* Pushes frames from up to but not including to, one per buffer. Timestamps come from the absolute
   index, so pushing 0 to 40 and then 40 to the end gives one unbroken timeline, and leaving out a
   range makes a jump. */
static void push_frames(GstHarness* h, const Bytes* coded, gsize from, gsize to) {
  for (gsize f = from; f < to; ++f) {
    push_bytes(h, coded->data + f * NB57_FRAME_BYTES, NB57_FRAME_BYTES, f * FRAME_NS, FRAME_NS);
  }
}

/* Sets the warp before any data flows, and uses the framed caps, so each buffer pushed must hold
   one coded frame. */
static GstHarness* decoder_harness(float warp) {
  GstHarness* h = gst_harness_new("nb57dec");
  g_object_set(h->element, "warp", warp, NULL);
  gst_harness_set_src_caps_str(h, CODED_CAPS);
  return h;
}

/* The sizes are compared first; otherwise memcmp could read past the shorter of the two. */
static void expect_same(const Bytes* got, const Bytes* want, const char* what) {
  fail_unless(got->size == want->size, "%s: %" G_GSIZE_FORMAT " bytes, expected %" G_GSIZE_FORMAT, what, got->size,
              want->size);
  fail_unless(memcmp(got->data, want->data, got->size) == 0, "%s: different bytes", what);
}

/* ---- tests -------------------------------------------------------------- */

GST_START_TEST(encoder_gives_the_codec_frames_in_any_chunking) {
  const char* fixtures[] = {"speech_low.raw", "speech_high.raw"};
  for (gsize k = 0; k < G_N_ELEMENTS(fixtures); ++k) {
    Bytes pcm = load_file(fixtures[k]);
    pcm.size -= 2 * 37; /* not a whole number of frames: the last is padded */
    const Bytes want = reference_encode(&pcm);
    GstHarness* h = gst_harness_new("nb57enc");
    gst_harness_set_src_caps_str(h, PCM_CAPS);
    /* A fixed seed for each fixture, so the chunk sizes are the same on each run. */
    GRand* rand = g_rand_new_with_seed(57 + (guint32)k);
    gsize at = 0;
    guint64 sample = 0;
    while (at < pcm.size) {
      /* Between 1 and 699 samples, so a chunk may be shorter than a frame or cover nearly four.
         Doubling keeps the byte count even, so a 16-bit sample is not split over two buffers. */
      const gsize step = 2 * (gsize)g_rand_int_range(rand, 1, 700); /* not inside MIN: it evaluates twice */
      const gsize n = MIN(pcm.size - at, step);
      /* Timestamps are computed from the running sample count, not by adding up durations, so
         rounding does not build up from chunk to chunk. */
      push_bytes(h, pcm.data + at, n, gst_util_uint64_scale_int(sample, GST_SECOND, NB57_SAMPLE_RATE),
                 gst_util_uint64_scale_int(n / 2, GST_SECOND, NB57_SAMPLE_RATE));
      at += n;
      sample += n / 2;
    }
    /* End of stream makes the encoder pad and send the samples still waiting for a full frame;
       without it the last frame would be missing from the output. */
    fail_unless(gst_harness_push_event(h, gst_event_new_eos()));
    /* The padded last frame lasts as long as the samples it codes. */
    Bytes got = pull_all_for(h, FALSE, pcm.size / 2);
    expect_same(&got, &want, fixtures[k]);
    /* Latency: one frame. */
    GstClockTime min = 0, max = 0;
    gst_audio_encoder_get_latency(GST_AUDIO_ENCODER(h->element), &min, &max);
    fail_unless_equals_uint64(min, FRAME_NS);
    g_rand_free(rand);
    gst_harness_teardown(h);
    g_free(got.data);
    g_free(want.data);
    g_free(pcm.data);
  }
}
GST_END_TEST;

GST_START_TEST(decoder_gives_the_stream_samples_at_each_warp) {
  const Bytes coded = coded_fixture("speech_high.raw");
  const float warps[] = {1.0f, 0.5f, 2.0f, 0.3f, 4.0f};
  for (gsize k = 0; k < G_N_ELEMENTS(warps); ++k) {
    /* The switch point is out of reach, so the whole stream plays at one warp. */
    const Bytes want = stream_decode(&coded, warps[k], G_MAXSIZE, warps[k], 0);
    GstHarness* h = decoder_harness(warps[k]);
    push_frames(h, &coded, 0, coded.size / NB57_FRAME_BYTES);
    /* Has to come before the pull, so that output the decoder still holds is counted. */
    fail_unless(gst_harness_push_event(h, gst_event_new_eos()));
    Bytes got = pull_all(h, TRUE);
    char what[32];
    snprintf(what, sizeof what, "warp %.1f", (double)warps[k]);
    expect_same(&got, &want, what);
    gst_harness_teardown(h);
    g_free(got.data);
    g_free(want.data);
  }
  g_free(coded.data);
}
GST_END_TEST;

GST_START_TEST(decoder_reads_an_unframed_byte_stream) {
  /* As from filesrc: buffers of any size, cut into frames by the element;
   * a trailing piece that is not a whole frame is not decoded. */
  Bytes coded = coded_fixture("speech_low.raw");
  const Bytes want = stream_decode(&coded, 1.0f, G_MAXSIZE, 1.0f, 0);
  GstHarness* h = gst_harness_new("nb57dec");
  /* These caps leave out the framed field, so buffer boundaries mean nothing and the element has
     to find the 7-byte frames itself. */
  gst_harness_set_src_caps_str(h, "audio/x-nb57, rate=(int)8000, channels=(int)1");
  /* Shorter than a 7-byte frame; the expected output is computed without it. */
  const guint8 tail[3] = {1, 2, 3};
  GByteArray* all = g_byte_array_new();
  g_byte_array_append(all, coded.data, (guint)coded.size);
  g_byte_array_append(all, tail, sizeof tail);
  /* 1000 is 142 * 7 + 6, so the first buffer ends one byte short of a frame boundary and the
     element must carry the remainder into the next buffer. */
  for (gsize at = 0; at < all->len; at += 1000) {
    push_bytes(h, all->data + at, MIN(1000u, all->len - at), GST_CLOCK_TIME_NONE, GST_CLOCK_TIME_NONE);
  }
  fail_unless(gst_harness_push_event(h, gst_event_new_eos()));
  Bytes got = pull_all(h, TRUE);
  expect_same(&got, &want, "byte stream");
  gst_harness_teardown(h);
  g_byte_array_unref(all);
  g_free(got.data);
  g_free(want.data);
  g_free(coded.data);
}
GST_END_TEST;

GST_START_TEST(a_warp_change_while_playing_takes_effect_on_the_next_frame) {
  const Bytes coded = coded_fixture("speech_low.raw");
  const gsize frames = coded.size / NB57_FRAME_BYTES;
  /* At warp 1.0 each input frame gives one output frame, so a switch after 40 output frames in the
     reference matches a switch after 40 pushed frames below. */
  const Bytes want = stream_decode(&coded, 1.0f, 40, 2.0f, 0);
  GstHarness* h = decoder_harness(1.0f);
  push_frames(h, &coded, 0, 40);
  /* Set between two pushes from the same thread, so it falls exactly between frames 39 and 40. */
  g_object_set(h->element, "warp", 2.0f, NULL);
  push_frames(h, &coded, 40, frames);
  fail_unless(gst_harness_push_event(h, gst_event_new_eos()));
  Bytes got = pull_all(h, TRUE);
  expect_same(&got, &want, "warp 1.0 then 2.0");
  /* Twice as long after the change, to within a frame. */
  const gsize after = got.size / 2 - 40 * NB57_FRAME_SAMPLES;
  /* The bounds run from three frames under to one frame over double length. If 100 frames followed
     the change, 197 to 201 output frames would pass. */
  fail_unless(after + NB57_FRAME_SAMPLES >= 2 * (frames - 40) * NB57_FRAME_SAMPLES - 2 * NB57_FRAME_SAMPLES &&
              after <= 2 * (frames - 40) * NB57_FRAME_SAMPLES + NB57_FRAME_SAMPLES);
  gst_harness_teardown(h);
  g_free(got.data);
  g_free(want.data);
  g_free(coded.data);
}
GST_END_TEST;

GST_START_TEST(gaps_are_concealed_with_comfort_noise_like_the_stream_preference) {
  const Bytes coded = coded_fixture("speech_low.raw");
  const gsize frames = coded.size / NB57_FRAME_BYTES;
  /* The comfort noise is inserted, not substituted: no coded frame is left out, so the output is
     three frames longer than the input. */
  const Bytes want = stream_decode(&coded, 1.0f, 30, 1.0f, 3);
  struct {
    const char* how;
    int kind; /* 0: GAP event, 1: missing timestamps, 2: action signal */
  } cases[] = {{"gap event", 0}, {"timestamp jump", 1}, {"action signal", 2}};
  for (gsize k = 0; k < G_N_ELEMENTS(cases); ++k) {
    GstHarness* h = decoder_harness(1.0f);
    push_frames(h, &coded, 0, 30);
    if (cases[k].kind == 0) {
      /* Starts at 675 ms and lasts 67.5 ms. The frames that follow keep their unshifted
         timestamps, which begin inside the gap, and must not cause a second concealment. */
      fail_unless(gst_harness_push_event(h, gst_event_new_gap(30 * FRAME_NS, 3 * FRAME_NS)));
    } else if (cases[k].kind == 2) {
      /* The count passes through variable arguments, so its type has to be right at the call:
         hence 3u here and the guint casts elsewhere. */
      g_signal_emit_by_name(h->element, "request-comfort-noise", 3u);
    }
    /* After a timestamp jump the rest arrives three frames late. */
    const GstClockTime shift = cases[k].kind == 1 ? 3 * FRAME_NS : 0;
    for (gsize f = 30; f < frames; ++f) {
      /* In the timestamp case frame 30 arrives stamped 742.5 ms where 675 ms was due, and that
         difference of three frames is the only sign of the loss. */
      push_bytes(h, coded.data + f * NB57_FRAME_BYTES, NB57_FRAME_BYTES, f * FRAME_NS + shift, FRAME_NS);
    }
    fail_unless(gst_harness_push_event(h, gst_event_new_eos()));
    Bytes got = pull_all(h, TRUE);
    expect_same(&got, &want, cases[k].how);
    gst_harness_teardown(h);
    g_free(got.data);
  }
  g_free(want.data);
  g_free(coded.data);
}
GST_END_TEST;

/* Comfort noise before the first frame and lost frames in the middle (a
 * GAP event, a timestamp jump or the action signal), the input in random
 * pieces: the stream's samples at warps 0.2, 1 and 5. */
/* conceal=repeat: the streaming decoder's repeat concealment of the frames
 * a GAP event or a timestamp jump leaves out; the lost frames are not in the
 * input, and the output keeps the length of the whole stream. */
GST_START_TEST(lost_frames_are_repeated_with_conceal_repeat) {
  const Bytes coded = coded_fixture("speech_low.raw");
  const gsize frames = coded.size / NB57_FRAME_BYTES;
  CodecStreamDecoder* d = NULL;
  fail_unless(codec_stream_decoder_create(&d) == CODEC_OK);
  GByteArray* ref = g_byte_array_new();
  for (gsize f = 0; f < frames; ++f) {
    /* The concealment is requested at the point of the loss, before frame 33 is pushed, so the
       repeats are built from the state left by frame 29. */
    if (f == 30) fail_unless(codec_stream_decoder_conceal(d, 3, CODEC_CONCEAL_REPEAT, NULL) == CODEC_OK);
    if (f >= 30 && f < 33) continue;
    fail_unless(codec_stream_decoder_push(d, coded.data + f * NB57_FRAME_BYTES, NB57_FRAME_BYTES, NULL) == CODEC_OK);
    int16_t pcm[NB57_FRAME_SAMPLES];
    size_t got = 0;
    do {
      codec_stream_decoder_pull(d, pcm, NB57_FRAME_SAMPLES, &got);
      for (size_t i = 0; i < got; ++i) {
        /* The element's output is S16LE, so the reference is stored in that byte order whatever
           the host uses. */
        const guint16 le = GUINT16_TO_LE((guint16)pcm[i]);
        g_byte_array_append(ref, (const guint8*)&le, 2);
      }
    } while (got > 0);
  }
  codec_stream_decoder_destroy(&d);
  /* Borrows the array's memory, so it is released with `ref` at the end and must not be passed to
     g_free. */
  Bytes want = {ref->data, ref->len};
  /* 30 frames before the loss, 3 repeated and frames - 33 after it add up to the full length. */
  fail_unless_equals_uint64(want.size, frames * NB57_FRAME_SAMPLES * 2);
  const Bytes comfort = stream_decode(&coded, 1.0f, 30, 1.0f, 3);
  for (int kind = 0; kind < 2; ++kind) {
    GstHarness* h = decoder_harness(1.0f);
    gst_util_set_object_arg(G_OBJECT(h->element), "conceal", "repeat");
    push_frames(h, &coded, 0, 30);
    /* For the other kind nothing is sent: the step from frame 29 to frame 33 in the timestamps is
       the whole signal. */
    if (kind == 0) fail_unless(gst_harness_push_event(h, gst_event_new_gap(30 * FRAME_NS, 3 * FRAME_NS)));
    for (gsize f = 33; f < frames; ++f) {
      push_bytes(h, coded.data + f * NB57_FRAME_BYTES, NB57_FRAME_BYTES, f * FRAME_NS, FRAME_NS);
    }
    fail_unless(gst_harness_push_event(h, gst_event_new_eos()));
    Bytes got = pull_all(h, TRUE);
    expect_same(&got, &want, kind == 0 ? "gap event, repeat" : "timestamp jump, repeat");
    fail_if(got.size == comfort.size && memcmp(got.data, comfort.data, got.size) == 0);
    gst_harness_teardown(h);
    g_free(got.data);
  }
  g_byte_array_free(ref, TRUE);
  g_free(comfort.data);
  g_free(coded.data);
}
GST_END_TEST;

GST_START_TEST(concealment_gives_the_stream_samples_at_every_warp) {
  const Bytes coded = coded_fixture("speech_low.raw");
  const char* forced = g_getenv("NB57_TEST_SEED");
  /* A new seed on each run widens what is covered over time. It is printed before any check so
     that a failing run can be repeated. */
  const guint32 seed = forced != NULL ? (guint32)g_ascii_strtoull(forced, NULL, 10) : g_random_int();
  g_print("concealment_gives_the_stream_samples_at_every_warp: seed %u (set NB57_TEST_SEED to reproduce)\n", seed);
  GRand* rand = g_rand_new_with_seed(seed);
  const float warps[] = {0.2f, 1.0f, 5.0f};
  const gsize lost = 3;
  for (gsize w = 0; w < G_N_ELEMENTS(warps); ++w) {
    guint64 at = 0;
    /* Looks from frame 60 on for a clean cut, with the same three comfort-noise frames at the
       start as in the runs below, so that `at` counts them too. */
    const gsize gap = frame_after_output(&coded, warps[w], 3, 60, &at);
    const Bytes kept = without_frames(&coded, gap, lost);
    const gsize frames = kept.size / NB57_FRAME_BYTES;
    /* Two requests of three frames: one before any output and one where the lost frames would have
       been. */
    const guint64 ats[] = {0, at};
    const int counts[] = {3, (int)lost};
    const Bytes want = stream_decode_requests(&kept, warps[w], ats, counts, 2);
    for (int kind = 0; kind < 3; ++kind) { /* 0: GAP event, 1: timestamp jump, 2: action signal */
      GstHarness* h = gst_harness_new("nb57dec");
      g_object_set(h->element, "warp", warps[w], NULL);
      /* Only the timestamp case declares framed input; the other two are pushed in pieces that
         ignore frame boundaries. */
      gst_harness_set_src_caps_str(h, kind == 1 ? CODED_CAPS : "audio/x-nb57, rate=(int)8000, channels=(int)1");
      g_signal_emit_by_name(h->element, "request-comfort-noise", 3u);
      if (kind == 1) {
        /* Timestamps need framed input: one frame a buffer. */
        for (gsize f = 0; f < frames; ++f) {
          /* Kept frames after the cut get their original place in time. With a cut at 60, kept
             frame 60 is stamped as frame 63, which leaves a hole of three frames. */
          const gsize t = f < gap ? f : f + lost;
          push_bytes(h, kept.data + f * NB57_FRAME_BYTES, NB57_FRAME_BYTES, t * FRAME_NS, FRAME_NS);
        }
      } else {
        /* Random pieces, cut at the gap. */
        const gsize ends[] = {gap * NB57_FRAME_BYTES, kept.size};
        gsize at_byte = 0;
        for (gsize part = 0; part < 2; ++part) {
          while (at_byte < ends[part]) {
            /* From 1 to 59 bytes: anything from part of a 7-byte frame to more than eight of them. */
            const gsize step = (gsize)g_rand_int_range(rand, 1, 60); /* not inside MIN: it evaluates twice */
            const gsize n = MIN(ends[part] - at_byte, step);
            push_bytes(h, kept.data + at_byte, n, GST_CLOCK_TIME_NONE, GST_CLOCK_TIME_NONE);
            at_byte += n;
          }
          if (part == 0 && kind == 0) {
            fail_unless(gst_harness_push_event(h, gst_event_new_gap(gap * FRAME_NS, lost * FRAME_NS)));
          } else if (part == 0) {
            g_signal_emit_by_name(h->element, "request-comfort-noise", (guint)lost);
          }
        }
      }
      fail_unless(gst_harness_push_event(h, gst_event_new_eos()));
      Bytes got = pull_all(h, TRUE);
      char what[64];
      snprintf(what, sizeof what, "warp %.1f, kind %d, seed %u", (double)warps[w], kind, seed);
      expect_same(&got, &want, what);
      gst_harness_teardown(h);
      g_free(got.data);
    }
    g_free(want.data);
    g_free(kept.data);
  }
  g_rand_free(rand);
  g_free(coded.data);
}
GST_END_TEST;

GST_START_TEST(comfort_noise_before_the_first_frame_is_played) {
  const Bytes coded = coded_fixture("speech_low.raw");
  const gsize frames = coded.size / NB57_FRAME_BYTES;
  const guint64 ats[] = {0};
  const int counts[] = {3};
  const Bytes want = stream_decode_requests(&coded, 1.0f, ats, counts, 1);
  /* At warp 1.0 each coded frame gives one output frame, and the three noise frames come on top. */
  fail_unless_equals_uint64(want.size, (frames + 3) * 2 * NB57_FRAME_SAMPLES);
  GstHarness* h = decoder_harness(1.0f);
  /* Emitted before any buffer, so the element has to remember the request until decoding starts. */
  g_signal_emit_by_name(h->element, "request-comfort-noise", 3u);
  push_frames(h, &coded, 0, frames);
  fail_unless(gst_harness_push_event(h, gst_event_new_eos()));
  Bytes got = pull_all(h, TRUE);
  expect_same(&got, &want, "3 comfort-noise frames first");
  gst_harness_teardown(h);
  g_free(got.data);
  g_free(want.data);
  g_free(coded.data);
}
GST_END_TEST;

/* Pulls every buffer, none longer than a frame; returns the samples. */
static guint64 pull_frame_sized(GstHarness* h) {
  guint64 samples = 0;
  GstBuffer* b;
  while ((b = gst_harness_try_pull(h)) != NULL) {
    const gsize size = gst_buffer_get_size(b);
    fail_unless(size <= 2 * NB57_FRAME_SAMPLES, "a buffer of %" G_GSIZE_FORMAT " bytes", size);
    samples += size / 2;
    gst_buffer_unref(b);
  }
  return samples;
}

/* A gap of 10^16 ns, a timestamp jump to 2^62 ns and a request for 2^31-1
 * frames: each concealed with NB57_MAX_CONCEALED_FRAMES frames, pushed a
 * frame at a time; the rest is a discontinuity. */
GST_START_TEST(long_gaps_are_concealed_up_to_the_bound_in_frame_sized_buffers) {
  const Bytes coded = coded_fixture("speech_low.raw");
  for (int kind = 0; kind < 3; ++kind) {
    GstHarness* h = decoder_harness(1.0f);
    push_frames(h, &coded, 0, 10);
    GstClockTime resume = 10 * FRAME_NS;
    if (kind == 0) {
      const GstClockTime gap = (GstClockTime)10000000000000000ull;
      fail_unless(gst_harness_push_event(h, gst_event_new_gap(10 * FRAME_NS, gap)));
      /* Rounds the gap to the nearest whole frame: 10^16 / 22,500,000 is about 444,444,444.4, so
         the input resumes 444,444,444 frames later, in step with where the gap ends. */
      resume += (gap + FRAME_NS / 2) / FRAME_NS * FRAME_NS;
    } else if (kind == 1) {
      resume = (GstClockTime)1 << 62;
    } else {
      g_signal_emit_by_name(h->element, "request-comfort-noise", (guint)G_MAXINT);
    }
    for (gsize f = 10; f < 20; ++f) {
      push_bytes(h, coded.data + f * NB57_FRAME_BYTES, NB57_FRAME_BYTES, resume + (f - 10) * FRAME_NS, FRAME_NS);
    }
    fail_unless(gst_harness_push_event(h, gst_event_new_eos()));
    /* The 20 coded frames play in full at warp 1.0, and whatever the size of the gap, exactly the
       maximum number of concealed frames is added. */
    fail_unless_equals_uint64(pull_frame_sized(h), (guint64)(20 + NB57_MAX_CONCEALED_FRAMES) * NB57_FRAME_SAMPLES);
    gst_harness_teardown(h);
  }
  g_free(coded.data);
}
GST_END_TEST;

/* Input without caps (filesrc straight into the element): the output
 * format is set at start, and the samples are the stream's. */
GST_START_TEST(input_without_caps_is_decoded) {
  const Bytes coded = coded_fixture("speech_low.raw");
  const Bytes want = stream_decode(&coded, 1.0f, G_MAXSIZE, 1.0f, 0);
  GstHarness* h = gst_harness_new("nb57dec");
  /* What filesrc sends: a stream start and a byte segment, no caps. */
  fail_unless(gst_harness_push_event(h, gst_event_new_stream_start("nb57")));
  GstSegment bytes;
  gst_segment_init(&bytes, GST_FORMAT_BYTES);
  fail_unless(gst_harness_push_event(h, gst_event_new_segment(&bytes)));
  /* 500 is 71 * 7 + 3, so frames are split between buffers here as well. */
  for (gsize at = 0; at < coded.size; at += 500) {
    push_bytes(h, coded.data + at, MIN(500u, coded.size - at), GST_CLOCK_TIME_NONE, GST_CLOCK_TIME_NONE);
  }
  fail_unless(gst_harness_push_event(h, gst_event_new_eos()));
  Bytes got = pull_all(h, TRUE);
  expect_same(&got, &want, "no caps");
  gst_harness_teardown(h);
  g_free(got.data);
  g_free(want.data);
  g_free(coded.data);
}
GST_END_TEST;

GST_START_TEST(other_formats_are_refused_at_negotiation) {
  /* Each entry differs from the accepted format in one field only: the rate, the channel count,
     then the sample format. A refusal therefore points to that field. */
  const char* enc_caps[] = {"audio/x-raw, format=(string)S16LE, layout=(string)interleaved, rate=(int)16000, "
                            "channels=(int)1",
                            "audio/x-raw, format=(string)S16LE, layout=(string)interleaved, rate=(int)8000, "
                            "channels=(int)2",
                            "audio/x-raw, format=(string)F32LE, layout=(string)interleaved, rate=(int)8000, "
                            "channels=(int)1"};
  for (gsize k = 0; k < G_N_ELEMENTS(enc_caps); ++k) {
    GstHarness* h = gst_harness_new("nb57enc");
    gst_harness_set_src_caps_str(h, enc_caps[k]);
    /* Enough for two frames of 16-bit mono and one frame of stereo or 32-bit float, so the result
       cannot come from too little data. */
    guint8 zeros[720] = {0};
    GstBuffer* b = gst_buffer_new_memdup(zeros, sizeof zeros);
    /* Setting the caps reports nothing to the test; the refusal shows in the result of the first
       push. */
    fail_unless_equals_int(gst_harness_push(h, b), GST_FLOW_NOT_NEGOTIATED);
    gst_harness_teardown(h);
  }
  GstHarness* h = gst_harness_new("nb57dec");
  gst_harness_set_src_caps_str(h, "audio/x-nb57, rate=(int)16000, channels=(int)1");
  guint8 frame[NB57_FRAME_BYTES] = {0};
  fail_unless_equals_int(gst_harness_push(h, gst_buffer_new_memdup(frame, sizeof frame)), GST_FLOW_NOT_NEGOTIATED);
  gst_harness_teardown(h);
}
GST_END_TEST;

GST_START_TEST(random_bytes_never_crash_the_decoder) {
  /* Fixed, so the junk, the sizes and the warps are the same on each run and a failure can be
     repeated. */
  const guint32 seed = 20261224;
  GRand* rand = g_rand_new_with_seed(seed);
  for (int round = 0; round < 6; ++round) {
    GstHarness* h = gst_harness_new("nb57dec");
    g_object_set(h->element, "warp", (float)g_rand_double_range(rand, 0.2, 5.0), NULL);
    /* Alternates framed and unframed input, so the junk goes through both ways of reading. In the
       framed rounds most buffers have a size that is not one frame. */
    gst_harness_set_src_caps_str(h, round % 2 ? CODED_CAPS : "audio/x-nb57, rate=(int)8000, channels=(int)1");
    gsize pushed = 0;
    for (int i = 0; i < 200; ++i) {
      guint8 junk[64];
      /* From 0 to 63 bytes; a size of 0 gives an empty buffer, which the element must also accept. */
      const gsize n = (gsize)g_rand_int_range(rand, 0, sizeof junk);
      for (gsize j = 0; j < n; ++j) junk[j] = (guint8)g_rand_int(rand);
      GstBuffer* b = n == 0 ? gst_buffer_new() : gst_buffer_new_memdup(junk, n);
      fail_unless_equals_int(gst_harness_push(h, b), GST_FLOW_OK);
      pushed += n;
      /* Happens at i = 7, 57, 107 and 157: four gaps of unknown length in each round. The result
         is ignored, as only survival and the output size matter here. */
      if (i % 50 == 7) gst_harness_push_event(h, gst_event_new_gap((GstClockTime)i * FRAME_NS, GST_CLOCK_TIME_NONE));
    }
    fail_unless(gst_harness_push_event(h, gst_event_new_eos()));
    Bytes got = pull_all(h, TRUE);
    /* At most five times the input's frames, plus the concealed ones. */
    fail_unless(got.size <= (pushed / NB57_FRAME_BYTES * 5 + 8) * 2 * NB57_FRAME_SAMPLES, "seed %u", seed);
    gst_harness_teardown(h);
    g_free(got.data);
  }
  g_rand_free(rand);
}
GST_END_TEST;

/* A test runs only if it is added here; defining it with GST_START_TEST is not enough. */
static Suite* nb57_suite(void) {
  Suite* s = suite_create("nb57 elements");
  TCase* tc = tcase_create("elements");
  /* No time limit (0): a loaded machine is slow, not wrong. */
  tcase_set_timeout(tc, 0);
  suite_add_tcase(s, tc);
  tcase_add_test(tc, encoder_gives_the_codec_frames_in_any_chunking);
  tcase_add_test(tc, decoder_gives_the_stream_samples_at_each_warp);
  tcase_add_test(tc, decoder_reads_an_unframed_byte_stream);
  tcase_add_test(tc, a_warp_change_while_playing_takes_effect_on_the_next_frame);
  tcase_add_test(tc, gaps_are_concealed_with_comfort_noise_like_the_stream_preference);
  tcase_add_test(tc, lost_frames_are_repeated_with_conceal_repeat);
  tcase_add_test(tc, concealment_gives_the_stream_samples_at_every_warp);
  tcase_add_test(tc, comfort_noise_before_the_first_frame_is_played);
  tcase_add_test(tc, long_gaps_are_concealed_up_to_the_bound_in_frame_sized_buffers);
  tcase_add_test(tc, input_without_caps_is_decoded);
  tcase_add_test(tc, other_formats_are_refused_at_negotiation);
  tcase_add_test(tc, random_bytes_never_crash_the_decoder);
  return s;
}

int main(int argc, char** argv) {
  /* Loaded before the tests, since the decoding references cannot be made without it. If loading
     fails the program exits with 1 and no test is run. */
  const HostWord library = zeph_load_library(NB57_PROVIDER_PLUGIN);
  if (library == 0) {
    fprintf(stderr, "cannot load %s: %s\n", NB57_PROVIDER_PLUGIN, zeph_last_error());
    return 1;
  }
  /* The provider is chosen by the file name's extension; the file itself is not opened by this
     program and need not exist. */
  g_decoding_provider = zeph_find_provider_for_file("Input file types", "x.n57");
  if (g_decoding_provider == 0) return 1;
  gst_check_init(&argc, &argv);
  Suite* s = nb57_suite();
  SRunner* runner = srunner_create(s);
  /* No fork: the plug-in loaded above stays usable in the tests. */
  srunner_set_fork_status(runner, CK_NOFORK);
  srunner_run_all(runner, CK_NORMAL);
  const int failed = srunner_ntests_failed(runner);
  srunner_free(runner);
  /* Comes last, because the provider handle used by the tests belongs to this library. */
  zeph_unload_library(library);
  return failed == 0 ? 0 : 1;
}
