// SPDX-License-Identifier: Apache-2.0
// nb57._nb57: the Python bindings. Arguments are checked and converted here
// with the interpreter lock held; the codec work itself runs without it.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame_records.h"
#include "nb57/codec.h"
#include "stream_decoder.h"
#include "stream_encoder.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace nb57::python {
namespace {

// ---- arguments -----------------------------------------------------------

// A checked, C-contiguous, native-order array and the view the encoder reads.
struct Audio {
  py::array array;
  AudioView view;
};

template <typename T>
py::array contiguous(const py::array& a) {
  return py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(a);
}

Audio audio_argument(const py::handle& obj) {
  py::array a;
  if (py::isinstance<py::array>(obj)) {
    a = py::reinterpret_borrow<py::array>(obj);
  } else {
    a = py::module_::import("numpy").attr("asarray")(obj);
  }
  const py::dtype dt = a.dtype();
  const char kind = dt.kind();
  const auto size = dt.itemsize();
  Audio audio;
  if (kind == 'i' && size == 2) {
    audio.array = contiguous<std::int16_t>(a);
    audio.view.type = SampleType::Int16;
  } else if (kind == 'f' && size == 4) {
    audio.array = contiguous<float>(a);
    audio.view.type = SampleType::Float32;
  } else if (kind == 'f' && size == 8) {
    audio.array = contiguous<double>(a);
    audio.view.type = SampleType::Float64;
  } else {
    throw py::value_error("audio must be int16, float32 or float64 samples, not " +
                          py::str(static_cast<const py::object&>(dt)).cast<std::string>());
  }
  if (a.ndim() == 1) {
    audio.view.frames = static_cast<std::size_t>(a.shape(0));
    audio.view.channels = 1;
  } else if (a.ndim() == 2) {
    audio.view.frames = static_cast<std::size_t>(a.shape(0));
    audio.view.channels = static_cast<std::size_t>(a.shape(1));
    if (audio.view.channels == 0) throw py::value_error("audio of shape (frames, channels) must have a channel");
  } else {
    throw py::value_error("audio must be 1-D (samples) or 2-D (frames x channels), not " +
                          std::to_string(a.ndim()) + "-D");
  }
  audio.view.data = audio.array.data();
  if (audio.view.type != SampleType::Int16) {
    const std::size_t n = audio.view.frames * audio.view.channels;
    const bool finite = audio.view.type == SampleType::Float32
                            ? std::all_of(static_cast<const float*>(audio.view.data),
                                          static_cast<const float*>(audio.view.data) + n,
                                          [](float v) { return std::isfinite(v); })
                            : std::all_of(static_cast<const double*>(audio.view.data),
                                          static_cast<const double*>(audio.view.data) + n,
                                          [](double v) { return std::isfinite(v); });
    if (!finite) throw py::value_error("audio contains NaN or infinite samples");
  }
  return audio;
}

// The tool's range for --rate.
constexpr int kMinRate = 1000;
constexpr int kMaxRate = 384000;

int rate_argument(int rate, const char* what) {
  if (rate < kMinRate || rate > kMaxRate) {
    throw py::value_error(std::string(what) + " must be from 1000 to 384000 Hz, not " + std::to_string(rate));
  }
  return rate;
}

float warp_argument(double warp) {
  const auto w = static_cast<float>(warp);
  if (!warp_in_range(w)) {
    throw py::value_error("warp must be a number from 0.2 to 5.0 (2.0 doubles the duration, 0.5 halves it), not " +
                          py::repr(py::float_(warp)).cast<std::string>());
  }
  return w;
}

// The output dtype: int16 or float32.
bool float_output(const py::object& dtype) {
  py::dtype dt;
  try {
    dt = py::dtype::from_args(dtype);
  } catch (const py::error_already_set&) {
    throw py::value_error("dtype must be numpy.int16 or numpy.float32, not " + py::repr(dtype).cast<std::string>());
  }
  if (dt.kind() == 'i' && dt.itemsize() == 2) return false;
  if (dt.kind() == 'f' && dt.itemsize() == 4) return true;
  throw py::value_error("dtype must be numpy.int16 or numpy.float32, not " +
                        py::str(static_cast<const py::object&>(dt)).cast<std::string>());
}

// Coded bytes: any C-contiguous object of one-byte items (bytes, bytearray,
// memoryview, numpy uint8 arrays). The buffer is held until destruction.
class Bytes {
 public:
  explicit Bytes(const py::handle& obj) {
    if (PyUnicode_Check(obj.ptr()) || PyObject_GetBuffer(obj.ptr(), &view_, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0) {
      PyErr_Clear();
      throw py::type_error(std::string("coded data must be a bytes-like object, not ") +
                           Py_TYPE(obj.ptr())->tp_name);
    }
    held_ = true;
    if (view_.itemsize != 1) {
      PyBuffer_Release(&view_);
      held_ = false;
      throw py::value_error("coded data must be bytes (items of one byte), not items of " +
                            std::to_string(view_.itemsize) + " bytes");
    }
  }
  ~Bytes() {
    if (held_) PyBuffer_Release(&view_);
  }
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(view_.buf); }
  std::size_t size() const { return static_cast<std::size_t>(view_.len); }

 private:
  Py_buffer view_{};
  bool held_ = false;
};

py::bytes to_bytes(const std::vector<std::uint8_t>& v) {
  return py::bytes(reinterpret_cast<const char*>(v.data()), v.size());
}

py::array to_samples(const std::vector<std::int16_t>& v, bool as_float) {
  if (as_float) {
    py::array_t<float> a(static_cast<py::ssize_t>(v.size()));
    float* p = a.mutable_data();
    for (std::size_t i = 0; i < v.size(); ++i) p[i] = static_cast<float>(v[i]) / 32768.0f;
    return a;
  }
  py::array_t<std::int16_t> a(static_cast<py::ssize_t>(v.size()));
  if (!v.empty()) std::memcpy(a.mutable_data(), v.data(), v.size() * sizeof(std::int16_t));
  return a;
}

// A whole number (int or numpy integer; TypeError for others), clamped to
// the range of long long.
long long whole_number(const py::handle& value, const char* what) {
  PyObject* index = PyNumber_Index(value.ptr());
  if (index == nullptr) {
    PyErr_Clear();
    throw py::type_error(std::string(what) + " must be a whole number, not " + Py_TYPE(value.ptr())->tp_name);
  }
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(index, &overflow);
  Py_DECREF(index);
  if (overflow != 0) v = overflow > 0 ? std::numeric_limits<long long>::max() : std::numeric_limits<long long>::min();
  return v;
}

std::int32_t comfort_count(const py::handle& count) {
  const long long value = whole_number(count, "a comfort-noise frame count");
  if (value < 0 || value > std::numeric_limits<std::int32_t>::max()) {
    throw py::value_error("a comfort-noise frame count must be from 0 to 2147483647, not " +
                          py::repr(count).cast<std::string>());
  }
  return static_cast<std::int32_t>(value);
}

std::uint64_t comfort_at(const py::handle& at) {
  const long long value = whole_number(at, "a comfort-noise output frame");
  if (value < 0) {
    throw py::value_error("a comfort-noise output frame must not be negative, not " + py::repr(at).cast<std::string>());
  }
  return static_cast<std::uint64_t>(value);
}

// comfort_noise: None, {at: count}, or pairs (at, count).
void add_comfort_requests(StreamDecoder& decoder, const py::object& requests) {
  if (requests.is_none()) return;
  py::object items = requests;
  if (py::isinstance<py::dict>(requests)) items = requests.attr("items")();
  if (!py::isinstance<py::iterable>(items) || py::isinstance<py::str>(items)) {
    throw py::type_error("comfort_noise must be None, a dict {frame: count} or pairs (frame, count)");
  }
  for (const py::handle item : items) {
    py::tuple pair;
    try {
      pair = py::tuple(py::reinterpret_borrow<py::object>(item));
    } catch (const py::error_already_set&) {
      throw py::type_error("comfort_noise pairs must be (frame, count)");
    }
    if (pair.size() != 2) throw py::value_error("comfort_noise pairs must be (frame, count)");
    decoder.request_comfort_noise(comfort_at(pair[0]), comfort_count(pair[1]));
  }
}

void warn_unapplied(const StreamDecoder& decoder) {
  const std::size_t left = decoder.pending_requests();
  if (left == 0) return;
  const std::string text = std::to_string(left) + " comfort-noise request" + (left == 1 ? " was" : "s were") +
                           " not applied: the output has only " + std::to_string(decoder.output_frames()) +
                           " frames";
  if (PyErr_WarnEx(PyExc_RuntimeWarning, text.c_str(), 1) != 0) throw py::error_already_set();
}

// Runs `work` without the interpreter lock; what it throws is translated
// once the lock is back.
template <typename F>
auto without_gil(F&& work) {
  py::gil_scoped_release release;
  return work();
}

// ---- streaming classes -----------------------------------------------------
// An object may be shared by threads: its calls take turns on its mutex,
// which every call takes only after letting the interpreter lock go, so that
// a thread waiting for the object holds nothing the others need.

class Encoder {
 public:
  explicit Encoder(int sample_rate) : encoder_(make(sample_rate)) {}

  py::bytes encode(const py::object& audio_obj) {
    const Audio audio = audio_argument(audio_obj);
    std::vector<std::uint8_t> out;
    without_gil([&] {
      std::lock_guard<std::mutex> hold(mutex_);
      check_open();
      encoder_->encode(audio.view, out);
    });
    return to_bytes(out);
  }

  py::bytes flush() {
    std::vector<std::uint8_t> out;
    without_gil([&] {
      std::lock_guard<std::mutex> hold(mutex_);
      check_open();
      encoder_->finish(out);
      finished_ = true;
    });
    return to_bytes(out);
  }

  int sample_rate() const { return encoder_->sample_rate(); }
  std::uint64_t frames() {
    return without_gil([&] {
      std::lock_guard<std::mutex> hold(mutex_);
      return encoder_->frames();
    });
  }
  bool finished() {
    return without_gil([&] {
      std::lock_guard<std::mutex> hold(mutex_);
      return finished_;
    });
  }

 private:
  static std::unique_ptr<StreamEncoder> make(int sample_rate) {
    try {
      return std::make_unique<StreamEncoder>(rate_argument(sample_rate, "sample_rate"));
    } catch (const std::invalid_argument& e) {
      throw py::value_error(e.what());
    }
  }
  void check_open() const {
    if (finished_) throw std::invalid_argument("the encoder was flushed; make a new Encoder for more audio");
  }

  std::unique_ptr<StreamEncoder> encoder_;
  std::mutex mutex_;
  bool finished_ = false;
};

class Decoder {
 public:
  Decoder(double warp, int sample_rate, const py::object& dtype)
      : decoder_(make(warp, sample_rate)), float_(float_output(dtype)) {}

  py::array decode(const py::object& data) {
    const Bytes bytes(data);
    std::vector<std::int16_t> out;
    without_gil([&] {
      std::lock_guard<std::mutex> hold(mutex_);
      check_open();
      decoder_->decode(bytes.data(), bytes.size(), out);
    });
    return to_samples(out, float_);
  }

  py::array flush() {
    std::vector<std::int16_t> out;
    without_gil([&] {
      std::lock_guard<std::mutex> hold(mutex_);
      check_open();
      decoder_->finish(out);
      finished_ = true;
    });
    warn_unapplied(*decoder_);
    return to_samples(out, float_);
  }

  void comfort_noise(const py::object& count, const py::object& at) {
    const std::int32_t n = comfort_count(count);
    const bool now = at.is_none();
    const std::uint64_t frame = now ? 0 : comfort_at(at);
    without_gil([&] {
      std::lock_guard<std::mutex> hold(mutex_);
      decoder_->request_comfort_noise(now ? decoder_->output_frames() : frame, n);
    });
  }

  std::uint64_t conceal(const py::object& count, const std::string& mode) {
    const long long n = whole_number(count, "a lost-frame count");
    if (n < 0) throw py::value_error("a lost-frame count must not be negative, not " + py::repr(count).cast<std::string>());
    CodecConcealMode m = CODEC_CONCEAL_COMFORT;
    if (mode == "repeat") {
      m = CODEC_CONCEAL_REPEAT;
    } else if (mode != "comfort") {
      throw py::value_error("mode must be 'comfort' or 'repeat', not " + py::repr(py::str(mode)).cast<std::string>());
    }
    return without_gil([&] {
      std::lock_guard<std::mutex> hold(mutex_);
      check_open();
      return decoder_->conceal(static_cast<std::uint64_t>(n), m);
    });
  }

  double warp() {
    return without_gil([&] {
      std::lock_guard<std::mutex> hold(mutex_);
      return static_cast<double>(decoder_->warp());
    });
  }
  void set_warp(double warp) {
    const float w = warp_argument(warp);
    without_gil([&] {
      std::lock_guard<std::mutex> hold(mutex_);
      decoder_->set_warp(w);
    });
  }
  int sample_rate() const { return decoder_->sample_rate(); }
  py::dtype dtype() const { return float_ ? py::dtype::of<float>() : py::dtype::of<std::int16_t>(); }
  // The counters are read under the lock: another thread may be decoding.
  std::uint64_t output_frames() {
    return without_gil([&] {
      std::lock_guard<std::mutex> hold(mutex_);
      return decoder_->output_frames();
    });
  }
  std::uint64_t input_frames() {
    return without_gil([&] {
      std::lock_guard<std::mutex> hold(mutex_);
      return decoder_->input_frames();
    });
  }
  bool finished() {
    return without_gil([&] {
      std::lock_guard<std::mutex> hold(mutex_);
      return finished_;
    });
  }

  StreamDecoder& core() { return *decoder_; }

 private:
  static std::unique_ptr<StreamDecoder> make(double warp, int sample_rate) {
    const float w = warp_argument(warp);
    try {
      return std::make_unique<StreamDecoder>(w, rate_argument(sample_rate, "sample_rate"));
    } catch (const std::invalid_argument& e) {
      throw py::value_error(e.what());
    }
  }
  void check_open() const {
    if (finished_) throw std::invalid_argument("the decoder was flushed; make a new Decoder for more data");
  }

  std::unique_ptr<StreamDecoder> decoder_;
  std::mutex mutex_;
  bool float_;
  bool finished_ = false;
};

// ---- one-shot functions ----------------------------------------------------

py::bytes encode(const py::object& audio_obj, int sample_rate) {
  StreamEncoder core(rate_argument(sample_rate, "sample_rate"));
  const Audio audio = audio_argument(audio_obj);
  std::vector<std::uint8_t> out;
  without_gil([&] {
    core.encode(audio.view, out);
    core.finish(out);
  });
  return to_bytes(out);
}

py::array decode(const py::object& data, double warp, const py::object& comfort_noise, int sample_rate,
                 const py::object& dtype) {
  Decoder decoder(warp, sample_rate, dtype);
  add_comfort_requests(decoder.core(), comfort_noise);
  const Bytes bytes(data);
  std::vector<std::int16_t> out;
  without_gil([&] {
    decoder.core().decode(bytes.data(), bytes.size(), out);
    decoder.core().finish(out);
  });
  warn_unapplied(decoder.core());
  return to_samples(out, decoder.dtype().kind() == 'f');
}

py::array to_rows(const std::vector<FrameRow>& rows) {
  py::array_t<FrameRow> a(static_cast<py::ssize_t>(rows.size()));
  if (!rows.empty()) std::memcpy(a.mutable_data(), rows.data(), rows.size() * sizeof(FrameRow));
  return a;
}

py::array frames(const py::object& data) {
  const Bytes bytes(data);
  std::vector<FrameRow> rows;
  without_gil([&] { rows_of_frames(bytes.data(), bytes.size(), rows); });
  return to_rows(rows);
}

py::array analyze(const py::object& audio_obj, int sample_rate) {
  StreamEncoder core(rate_argument(sample_rate, "sample_rate"));
  const Audio audio = audio_argument(audio_obj);
  std::vector<std::uint8_t> out;
  std::vector<FrameRow> rows;
  core.record_frames(&rows);
  without_gil([&] {
    core.encode(audio.view, out);
    core.finish(out);
  });
  return to_rows(rows);
}

std::string codec_version() {
  CodecInfo info{};
  codec_get_info(&info);
  return info.version;
}

}  // namespace
}  // namespace nb57::python

PYBIND11_MODULE(_nb57, m) {
  using namespace nb57::python;
  PYBIND11_NUMPY_DTYPE(FrameRow, time, voiced, pv, pitch, pitch_hz, res_energy, level_dbfs, lsf, voicing_index,
                       pitch_index, energy_index, lsf_index);
  m.doc() = "The nb57 codec's compiled core; use the nb57 package.";

  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const std::invalid_argument& e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    }
  });

  m.attr("SAMPLE_RATE") = NB57_SAMPLE_RATE;
  m.attr("FRAME_SAMPLES") = NB57_FRAME_SAMPLES;
  m.attr("FRAME_BYTES") = NB57_FRAME_BYTES;
  m.attr("WARP_MIN") = static_cast<double>(NB57_WARP_MIN);
  m.attr("WARP_MAX") = static_cast<double>(NB57_WARP_MAX);
  m.attr("MAX_CONCEALED_FRAMES") = NB57_MAX_CONCEALED_FRAMES;
  m.attr("codec_version") = codec_version();

  m.def("encode", &encode, "audio"_a, "sample_rate"_a = NB57_SAMPLE_RATE, R"(Encode audio to coded frames.

audio: samples as a numpy array (or anything numpy.asarray takes) of int16,
    float32 or float64 (floats at full scale 1.0; beyond it they clip);
    shape (n,) for mono or (n, channels), which is mixed down to mono by
    averaging the channels.
sample_rate: of the audio, 1000 to 384000 Hz; other than 8000 it is resampled to
    8000 Hz (libsoxr, high quality, as the nb57 tool does).

Returns bytes: 7 bytes per frame of 180 samples at 8000 Hz (22.5 ms),
ceil(n8k / 180) frames for n8k samples at 8000 Hz, the last frame padded with
silence. The same bytes as `nb57 encode` writes for the same audio.

Raises ValueError for another dtype, a shape that is not 1-D or 2-D, NaN or
infinite samples, or a sample rate outside 1000..384000 Hz.)");

  m.def("decode", &decode, "data"_a, "warp"_a = 1.0, "comfort_noise"_a = py::none(),
        "sample_rate"_a = NB57_SAMPLE_RATE, "dtype"_a = py::dtype::of<std::int16_t>(),
        R"(Decode coded frames to audio.

data: coded bytes (bytes, bytearray, memoryview or a uint8 array); a trailing
    piece shorter than a frame (7 bytes) is not decoded.
warp: time warp factor from 0.2 to 5.0: output duration over input duration
    (2.0 is twice as long at the same pitch).
comfort_noise: None, a dict {frame: count} or pairs (frame, count): at output
    frame `frame` (180 samples at 8000 Hz each, counted from 0) the last
    frame is repeated `count` times, then a comfort-noise frame replaces the
    next input frame (as `nb57 decode --comfort-noise frame:count`). Requests
    beyond the end of the output are not applied (RuntimeWarning).
sample_rate: of the output, 1000 to 384000 Hz; other than 8000 it is resampled.
dtype: numpy.int16, or numpy.float32 for the same samples divided by 32768.

Returns a 1-D array: 180 samples per output frame at 8000 Hz (about
warp x 180 per input frame), resampled to sample_rate. The same samples as
`nb57 decode` writes.

Raises ValueError for a warp outside 0.2..5.0 or NaN, a bad dtype, a sample
rate outside 1000..384000 Hz, a negative frame or count, data whose items
are not bytes; TypeError when data is not bytes-like.)");

  m.attr("FRAME_DTYPE") = py::dtype::of<FrameRow>();

  m.def("frames", &frames, "data"_a, R"(The parameters each coded frame carries, as the decoder reads them.

data: coded bytes (bytes-like); a trailing piece shorter than 7 bytes is
    left out.

Returns a structured array of FRAME_DTYPE, one record per frame:
    time        float64  start of the frame in s (frame x 0.0225)
    voiced      bool     pv > 0
    pv          float32  voicing probability, 0..1
    pitch       float32  pitch period in samples at 8000 Hz (16..125)
    pitch_hz    float32  8000 / pitch
    res_energy  float32  LPC residual energy per sample (16-bit units squared)
    level_dbfs  float32  10 log10(max(res_energy, 1e-10) / 32768^2)
    lsf         float32 (10,)  line spectral frequencies in Hz, ascending
    voicing_index, pitch_index, energy_index  uint8
    lsf_index   uint8 (10,)
The values `nb57 inspect` prints for a .n57 file. Raises TypeError when data
is not bytes-like.)");

  m.def("analyze", &analyze, "audio"_a, "sample_rate"_a = NB57_SAMPLE_RATE,
        R"(The encoder's analysis of each frame of audio, with the indices it codes.

audio, sample_rate: as for encode() (one record per frame that encode()
    would write).

Returns a structured array of FRAME_DTYPE (see frames()): pv, pitch and
res_energy as the encoder measured them before quantization (pitch 125 in
unvoiced frames), the LSFs as coded, and the frame's indices; the values
`nb57 inspect` prints for the same audio. Raises ValueError as encode() does.)");

  py::class_<Encoder>(m, "Encoder", R"(Streaming encoder: audio in pieces of any size, coded bytes out.

Encoder(sample_rate=8000): sample_rate of the audio to come, in Hz.
Each encode() returns the frames completed so far (7 bytes per 180 samples at
8000 Hz); flush() ends the stream and returns the rest, the last partial
frame padded with silence. Pieces joined give the bytes of nb57.encode on the
whole audio.)")
      .def(py::init<int>(), "sample_rate"_a = NB57_SAMPLE_RATE)
      .def("encode", &Encoder::encode, "audio"_a, R"(Encode more audio; returns the bytes of the frames it completes.

audio: int16, float32 or float64 samples, shape (n,) or (n, channels), at the
encoder's sample_rate. Raises ValueError as nb57.encode does, and after
flush().)")
      .def("flush", &Encoder::flush, "End the input; returns the last frames' bytes. Raises ValueError if flushed before.")
      .def_property_readonly("sample_rate", &Encoder::sample_rate, "Sample rate of the input, Hz.")
      .def_property_readonly("frames", &Encoder::frames, "Frames coded so far (7 bytes, 180 samples at 8000 Hz each).")
      .def_property_readonly("finished", &Encoder::finished, "True after flush().");

  py::class_<Decoder>(m, "Decoder", R"(Streaming decoder: coded bytes in pieces of any size, audio out.

Decoder(warp=1.0, sample_rate=8000, dtype=numpy.int16): warp factor 0.2..5.0
(settable at any time through the warp property; it applies from the next
frame), output sample rate in Hz, output dtype int16 or float32 (/32768).
Each decode() returns every sample that can be made before more bytes are
needed; flush() ends the stream. Pieces joined give the samples of
nb57.decode on all the bytes.)")
      .def(py::init<double, int, const py::object&>(), "warp"_a = 1.0, "sample_rate"_a = NB57_SAMPLE_RATE,
           "dtype"_a = py::dtype::of<std::int16_t>())
      .def("decode", &Decoder::decode, "data"_a, R"(Decode more bytes; returns a 1-D array of the new samples.

Bytes short of a frame are held for the next call. Raises TypeError when
data is not bytes-like, ValueError after flush().)")
      .def("flush", &Decoder::flush, R"(End the input; returns the last samples (the resampler's tail).

Bytes short of a frame are dropped. Requests not applied give a
RuntimeWarning. Raises ValueError if flushed before.)")
      .def("comfort_noise", &Decoder::comfort_noise, "count"_a, "at"_a = py::none(),
           R"(Ask for comfort noise: at output frame `at` (default: the next frame to come;
frames of 180 samples at 8000 Hz, from 0) repeat the last frame `count` times,
then play a comfort-noise frame in place of the next input frame. A later
request replaces what is left of an earlier one; at most MAX_CONCEALED_FRAMES
(2666, 60 s) are pending at once. Raises ValueError for a negative frame or a
count outside 0..2147483647.)")
      .def("conceal", &Decoder::conceal, "count"_a, "mode"_a = "comfort",
           R"(Report `count` frames lost before the next input: from the next frame to
come, each is concealed in `mode`: "comfort" (the default) with comfort noise
as comfort_noise() makes it; "repeat" decodes the last frame that arrived
again in place of each, 3 dB lower each time, with comfort noise from the
fifth lost frame in a row, and swallows no frame that arrives. Added
to what is pending, up to MAX_CONCEALED_FRAMES (2666, 60 s) in all; a longer
gap is a discontinuity, whose frames past the bound are not concealed.
Returns the frames that will be concealed. The samples come from the next
decode() or flush(). Raises ValueError for a negative count or after flush().)")
      .def_property("warp", &Decoder::warp, &Decoder::set_warp,
                    "Time warp factor 0.2..5.0 (held in single precision); ValueError outside it.")
      .def_property_readonly("sample_rate", &Decoder::sample_rate, "Sample rate of the output, Hz.")
      .def_property_readonly("dtype", &Decoder::dtype, "dtype of the output arrays.")
      .def_property_readonly("output_frames", &Decoder::output_frames,
                             "Output frames made so far (180 samples at 8000 Hz each).")
      .def_property_readonly("input_frames", &Decoder::input_frames, "Input frames (7 bytes each) taken so far.")
      .def_property_readonly("finished", &Decoder::finished, "True after flush().");
}
