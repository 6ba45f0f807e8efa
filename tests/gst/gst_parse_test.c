/* SPDX-License-Identifier: Apache-2.0 */
/*
 * nb57parse and the typefinders in whole pipelines: filesrc ! decodebin and
 * filesrc ! nb57parse ! nb57dec on both file forms, against the codec
 * library's own decoding of the frames; the exact length of a .nb57 file,
 * its duration, tags and seeking, and a damaged header.
 */
#include <gst/audio/audio.h>
#include <gst/base/gsttypefindhelper.h>
#include <gst/check/gstcheck.h>
#include <glib/gstdio.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "nb57/codec.h"
#include "nb57/file.h"

typedef struct Bytes {
  guint8* data;
  gsize size;
} Bytes;

static Bytes load_fixture(const char* name) {
  gchar* path = g_build_filename(NB57_TEST_DATA_DIR, name, NULL);
  Bytes b = {NULL, 0};
  fail_unless(g_file_get_contents(path, (gchar**)&b.data, &b.size, NULL), "cannot read %s", path);
  g_free(path);
  return b;
}

/* The fixture's frames as the codec library encodes it (the last padded). */
static Bytes encode_frames(const Bytes* pcm) {
  CodecHandle* enc = NULL;
  fail_unless(codec_encoder_create(&enc) == CODEC_OK);
  const gsize samples = pcm->size / 2;
  const gsize frames = (samples + NB57_FRAME_SAMPLES - 1) / NB57_FRAME_SAMPLES;
  Bytes out = {g_malloc0(frames * NB57_FRAME_BYTES), frames * NB57_FRAME_BYTES};
  for (gsize f = 0; f < frames; ++f) {
    int16_t in[NB57_FRAME_SAMPLES] = {0};
    for (gsize i = 0; i < NB57_FRAME_SAMPLES && f * NB57_FRAME_SAMPLES + i < samples; ++i) {
      const gsize at = 2 * (f * NB57_FRAME_SAMPLES + i);
      in[i] = (int16_t)(guint16)(pcm->data[at] | (pcm->data[at + 1] << 8));
    }
    FrameIO io = {in, 0, out.data + f * NB57_FRAME_BYTES, NB57_FRAME_BYTES, 0, 0, 0, 0};
    fail_unless(codec_encode_frame(enc, &io) == CODEC_OK);
  }
  codec_encoder_destroy(&enc);
  return out;
}

/* At warp 1 the decoder gives 180 samples for each frame, one call each. */
static Bytes decode_frames(const Bytes* coded) {
  CodecHandle* dec = NULL;
  fail_unless(codec_decoder_create(&dec) == CODEC_OK);
  const gsize frames = coded->size / NB57_FRAME_BYTES;
  Bytes out = {g_malloc0(frames * NB57_FRAME_SAMPLES * 2 + 1), frames * NB57_FRAME_SAMPLES * 2};
  for (gsize f = 0; f < frames; ++f) {
    guint8 bits[NB57_FRAME_BYTES];
    memcpy(bits, coded->data + f * NB57_FRAME_BYTES, NB57_FRAME_BYTES);
    int16_t pcm[NB57_FRAME_SAMPLES];
    FrameIO io = {pcm, 0, bits, NB57_FRAME_BYTES, 0, 0, NB57_FRAME_BYTES - 1, 7};
    fail_unless(codec_decode_frame(dec, &io) == CODEC_OK && io.sampleCount == NB57_FRAME_SAMPLES);
    for (int i = 0; i < NB57_FRAME_SAMPLES; ++i) {
      const guint16 v = (guint16)pcm[i];
      out.data[2 * (f * NB57_FRAME_SAMPLES + (gsize)i)] = (guint8)(v & 0xFF);
      out.data[2 * (f * NB57_FRAME_SAMPLES + (gsize)i) + 1] = (guint8)(v >> 8);
    }
  }
  codec_decoder_destroy(&dec);
  return out;
}

/* A .nb57 file: the header for `samples` with one TITLE, then the frames. */
static Bytes headed_file(const Bytes* coded, guint64 samples) {
  const char* comments[] = {"TITLE=Zw\xC3\xB6lf", "ARTIST=nb57 tests"};
  size_t size = 0;
  codec_file_write_header(samples, comments, 2, NULL, 0, &size);
  Bytes out = {g_malloc0(size + coded->size), size + coded->size};
  fail_unless(codec_file_write_header(samples, comments, 2, out.data, size, &size) == CODEC_OK);
  memcpy(out.data + size, coded->data, coded->size);
  return out;
}

static gchar* write_temp(const Bytes* b, const char* suffix) {
  gchar* name = g_strdup_printf("nb57-parse-XXXXXX%s", suffix);
  GError* error = NULL;
  gchar* path = NULL;
  const gint fd = g_file_open_tmp(name, &path, &error);
  fail_unless(fd >= 0, "cannot make a temporary file");
  fail_unless(write(fd, b->data, b->size) == (gssize)b->size);
  close(fd);
  g_free(name);
  return path;
}

/* ---- a pipeline that ends in a fakesink collecting the samples ---------- */

typedef struct Run {
  GByteArray* pcm;
  GstClockTime firstPts;
  gchar* title;
  gchar* error;
  gint64 duration;
} Run;

static void on_handoff(GstElement* sink, GstBuffer* buffer, GstPad* pad, gpointer user) {
  (void)sink;
  (void)pad;
  Run* run = user;
  if (!GST_CLOCK_TIME_IS_VALID(run->firstPts)) run->firstPts = GST_BUFFER_PTS(buffer);
  GstMapInfo map;
  if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    g_byte_array_append(run->pcm, map.data, (guint)map.size);
    gst_buffer_unmap(buffer, &map);
  }
}

/* Waits for EOS, an error or (when `until` is set) that message type; keeps tags and errors. */
static GstMessageType wait_bus(GstElement* pipeline, Run* run, GstMessageType until) {
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessageType seen = GST_MESSAGE_UNKNOWN;
  for (;;) {
    GstMessage* msg = gst_bus_timed_pop_filtered(
        bus, 20 * GST_SECOND, GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_TAG | until);
    if (msg == NULL) break;
    seen = GST_MESSAGE_TYPE(msg);
    if (seen == GST_MESSAGE_TAG) {
      GstTagList* tags = NULL;
      gst_message_parse_tag(msg, &tags);
      gchar* title = NULL;
      if (gst_tag_list_get_string(tags, GST_TAG_TITLE, &title)) {
        g_free(run->title);
        run->title = title;
      }
      gst_tag_list_unref(tags);
    } else if (seen == GST_MESSAGE_ERROR) {
      GError* error = NULL;
      gchar* debug = NULL;
      gst_message_parse_error(msg, &error, &debug);
      run->error = g_strdup_printf("%s: %s", error->message, debug ? debug : "");
      g_error_free(error);
      g_free(debug);
    }
    gst_message_unref(msg);
    if (seen == GST_MESSAGE_EOS || seen == GST_MESSAGE_ERROR || (until != 0 && seen == until)) break;
  }
  gst_object_unref(bus);
  return seen;
}

/* Runs "filesrc location=PATH ! MIDDLE ! fakesink" to its end; with
 * seek_to set, pauses, reads the duration, seeks there and plays on. */
static Run run_pipeline(const gchar* path, const char* middle, GstClockTime seek_to) {
  gchar* description = g_strdup_printf(
      "filesrc location=\"%s\" ! %s ! audio/x-raw,format=S16LE ! fakesink name=out signal-handoffs=true sync=false",
      path, middle);
  GError* error = NULL;
  GstElement* pipeline = gst_parse_launch(description, &error);
  fail_unless(pipeline != NULL && error == NULL, "%s", description);
  g_free(description);
  Run run = {g_byte_array_new(), GST_CLOCK_TIME_NONE, NULL, NULL, -1};
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  g_signal_connect(sink, "handoff", G_CALLBACK(on_handoff), &run);
  gst_element_set_state(pipeline, GST_STATE_PAUSED);
  if (wait_bus(pipeline, &run, GST_MESSAGE_ASYNC_DONE) == GST_MESSAGE_ASYNC_DONE) {
    gst_element_query_duration(pipeline, GST_FORMAT_TIME, &run.duration);
    if (GST_CLOCK_TIME_IS_VALID(seek_to)) {
      g_byte_array_set_size(run.pcm, 0);
      run.firstPts = GST_CLOCK_TIME_NONE;
      fail_unless(gst_element_seek_simple(pipeline, GST_FORMAT_TIME,
                                          GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE, (gint64)seek_to));
      wait_bus(pipeline, &run, GST_MESSAGE_ASYNC_DONE);
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    wait_bus(pipeline, &run, 0);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  return run;
}

static void run_clear(Run* run) {
  g_byte_array_unref(run->pcm);
  g_free(run->title);
  g_free(run->error);
}

/* The fixture as the codec library codes and decodes it, and both files. */
typedef struct Fixture {
  guint64 samples;
  Bytes coded;
  Bytes decoded; /* every frame's 180 samples */
  gchar* raw;    /* .n57 */
  gchar* headed; /* .nb57 */
} Fixture;

static Fixture make_fixture(void) {
  Fixture f;
  Bytes pcm = load_fixture("speech_low.raw");
  f.samples = pcm.size / 2;
  fail_unless(f.samples % NB57_FRAME_SAMPLES != 0, "the fixture should end in a part-filled frame");
  f.coded = encode_frames(&pcm);
  f.decoded = decode_frames(&f.coded);
  Bytes headed = headed_file(&f.coded, f.samples);
  f.raw = write_temp(&f.coded, ".n57");
  f.headed = write_temp(&headed, ".nb57");
  g_free(pcm.data);
  g_free(headed.data);
  return f;
}

static void fixture_clear(Fixture* f) {
  g_unlink(f->raw);
  g_unlink(f->headed);
  g_free(f->raw);
  g_free(f->headed);
  g_free(f->coded.data);
  g_free(f->decoded.data);
}

GST_START_TEST(typefinders_tell_the_forms_apart) {
  Fixture f = make_fixture();
  Bytes headed = headed_file(&f.coded, f.samples);
  GstCaps* caps = gst_type_find_helper_for_data(NULL, headed.data, headed.size, NULL);
  fail_unless(caps != NULL && gst_structure_has_name(gst_caps_get_structure(caps, 0), "application/x-nb57"));
  gst_caps_unref(caps);
  caps = gst_type_find_helper_for_extension(NULL, "n57");
  fail_unless(caps != NULL && gst_structure_has_name(gst_caps_get_structure(caps, 0), "audio/x-nb57"));
  gst_caps_unref(caps);
  g_free(headed.data);
  fixture_clear(&f);
}
GST_END_TEST

/* decodebin and nb57parse ! nb57dec on both forms: the raw form gives every
 * frame's samples, the headed one exactly the samples encoded, with its
 * duration and title. */
GST_START_TEST(both_forms_decode_through_decodebin_and_the_parser) {
  Fixture f = make_fixture();
  const struct {
    const gchar* path;
    const char* middle;
    gboolean headed;
  } cases[] = {
      {f.headed, "decodebin", TRUE},
      {f.headed, "nb57parse ! nb57dec", TRUE},
      {f.raw, "decodebin", FALSE},
      {f.raw, "nb57parse ! nb57dec", FALSE},
  };
  for (gsize i = 0; i < G_N_ELEMENTS(cases); ++i) {
    Run run = run_pipeline(cases[i].path, cases[i].middle, GST_CLOCK_TIME_NONE);
    fail_unless(run.error == NULL, "%s: %s", cases[i].middle, run.error);
    const gsize want = cases[i].headed ? f.samples * 2 : f.decoded.size;
    fail_unless(run.pcm->len == want, "%s (%s): %u bytes, not %zu", cases[i].middle,
                cases[i].headed ? "nb57" : "n57", run.pcm->len, want);
    fail_unless(memcmp(run.pcm->data, f.decoded.data, want) == 0, "%s: other samples", cases[i].middle);
    const GstClockTime duration = cases[i].headed ? gst_util_uint64_scale_int(f.samples, GST_SECOND, 8000)
                                                  : gst_util_uint64_scale_int(f.coded.size / 7 * 180, GST_SECOND, 8000);
    fail_unless(run.duration == (gint64)duration, "%s: duration %" G_GINT64_FORMAT, cases[i].middle, run.duration);
    if (cases[i].headed) fail_unless(g_strcmp0(run.title, "Zw\xC3\xB6lf") == 0, "title %s", run.title);
    run_clear(&run);
  }
  fixture_clear(&f);
}
GST_END_TEST

/* Above warp 1 the cut scales with it: the headed form gives the raw
 * form's samples less the padding times the warp. (Below 1 the decoder may
 * drop the last frame, whose output is then empty: nothing is cut.) */
GST_START_TEST(the_cut_scales_with_the_warp) {
  Fixture f = make_fixture();
  const guint64 padding = (f.coded.size / NB57_FRAME_BYTES) * NB57_FRAME_SAMPLES - f.samples;
  const struct {
    const char* middle;
    double warp;
  } cases[] = {{"nb57parse ! nb57dec warp=2.0", 2.0}, {"nb57parse ! nb57dec warp=3.3", 3.3}};
  for (gsize i = 0; i < G_N_ELEMENTS(cases); ++i) {
    Run raw = run_pipeline(f.raw, cases[i].middle, GST_CLOCK_TIME_NONE);
    Run headed = run_pipeline(f.headed, cases[i].middle, GST_CLOCK_TIME_NONE);
    fail_unless(raw.error == NULL && headed.error == NULL, "%s", cases[i].middle);
    const guint64 cut = codec_file_tail_cut(f.samples, (float)cases[i].warp);
    fail_unless(cut == (guint64)(padding * cases[i].warp + 0.5), "the cut of %" G_GUINT64_FORMAT, cut);
    fail_unless(headed.pcm->len + 2 * cut == raw.pcm->len, "%s: %u bytes, raw %u, cut %" G_GUINT64_FORMAT,
                cases[i].middle, headed.pcm->len, raw.pcm->len, cut);
    fail_unless(memcmp(headed.pcm->data, raw.pcm->data, headed.pcm->len) == 0, "%s: other samples", cases[i].middle);
    run_clear(&raw);
    run_clear(&headed);
  }
  fixture_clear(&f);
}
GST_END_TEST

/* A seek lands on the frame that holds the time asked for: the decoder
 * starts afresh there, and what follows is the library's decoding of the
 * frames from there (less the samples before the time). */
GST_START_TEST(seeking_lands_on_a_frame) {
  Fixture f = make_fixture();
  const guint64 frame = 80;
  const guint64 into = 60;
  const GstClockTime at = gst_util_uint64_scale_int(frame * NB57_FRAME_SAMPLES + into, GST_SECOND, NB57_SAMPLE_RATE);
  Bytes tail = {f.coded.data + frame * NB57_FRAME_BYTES, f.coded.size - frame * NB57_FRAME_BYTES};
  Bytes fresh = decode_frames(&tail);
  for (int form = 0; form < 2; ++form) {
    Run run = run_pipeline(form ? f.headed : f.raw, "nb57parse ! nb57dec", at);
    fail_unless(run.error == NULL, "%s", run.error);
    const gsize skip = into * 2;
    const gsize want = form ? (f.samples - frame * NB57_FRAME_SAMPLES) * 2 - skip : fresh.size - skip;
    fail_unless(run.pcm->len == want, "form %d: %u bytes after the seek, not %zu", form, run.pcm->len, want);
    fail_unless(memcmp(run.pcm->data, fresh.data + skip, want) == 0, "form %d: other samples after the seek", form);
    run_clear(&run);
  }
  g_free(fresh.data);
  fixture_clear(&f);
}
GST_END_TEST

GST_START_TEST(a_damaged_header_is_an_error) {
  Fixture f = make_fixture();
  Bytes headed = headed_file(&f.coded, f.samples);
  headed.data[8] = 2; /* a version this library does not read */
  gchar* path = write_temp(&headed, ".nb57");
  Run run = run_pipeline(path, "nb57parse ! nb57dec", GST_CLOCK_TIME_NONE);
  fail_unless(run.error != NULL && strstr(run.error, "header") != NULL, "no error: %s", run.error);
  fail_unless(run.pcm->len == 0);
  run_clear(&run);
  g_unlink(path);
  g_free(path);
  g_free(headed.data);
  fixture_clear(&f);
}
GST_END_TEST

static Suite* parse_suite(void) {
  Suite* s = suite_create("nb57 parser");
  TCase* tc = tcase_create("files");
  tcase_set_timeout(tc, 60);
  suite_add_tcase(s, tc);
  tcase_add_test(tc, typefinders_tell_the_forms_apart);
  tcase_add_test(tc, both_forms_decode_through_decodebin_and_the_parser);
  tcase_add_test(tc, the_cut_scales_with_the_warp);
  tcase_add_test(tc, seeking_lands_on_a_frame);
  tcase_add_test(tc, a_damaged_header_is_an_error);
  return s;
}

GST_CHECK_MAIN(parse);
